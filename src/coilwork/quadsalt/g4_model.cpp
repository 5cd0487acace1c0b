// The quadsalt engine's G-quadruplex model: confidence gates, "+"/"~" dot-brackets with short
// flanking stems, a cation term coupled to the topology, and the candidate lists.
#include "coilwork/quadsalt/g4_model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/quadsalt/scoring.hpp"

namespace coilwork::quadsalt {

namespace {

// The stricter bounds a permissive (two-tetrad) motif must meet with the loose switch off.
constexpr int CONFIDENT_PERMISSIVE_MAX_LOOP_NT = 4;

constexpr int CONFIDENT_PERMISSIVE_MAX_SPAN_NT = 18;

constexpr double G4_REFERENCE_TEMP_C = 25.0;

int longest_loop(const G4Motif& motif) {
  return *std::max_element(motif.loop_lengths.begin(), motif.loop_lengths.end());
}

bool has_g4_mark(std::string_view dot) { return dot.find_first_of("+~") != std::string_view::npos; }

}  // namespace

bool g4_motif_passes_qgrs_bounds(const G4Motif& motif) {
  return longest_loop(motif) <= LOOSE_G4_MAX_LOOP_NT &&
         motif.end - motif.start <= LOOSE_G4_MAX_SPAN_NT;
}

bool g4_motif_is_confident(const IonAwareModel& m, const G4Motif& motif) {
  if (motif.tier == "strong") return true;
  if (m.loose_scaffold) return g4_motif_passes_qgrs_bounds(motif);
  return longest_loop(motif) <= CONFIDENT_PERMISSIVE_MAX_LOOP_NT &&
         motif.end - motif.start <= CONFIDENT_PERMISSIVE_MAX_SPAN_NT;
}

std::vector<IndexPair> g_runs_in_span(std::string_view sequence, int start, int end, int min_len) {
  std::vector<IndexPair> runs;
  end = std::min(end, static_cast<int>(sequence.size()));
  int k = std::max(start, 0);
  while (k < end) {
    if (sequence[k] != 'G') {
      ++k;
      continue;
    }
    const int first = k;
    while (k < end && sequence[k] == 'G') ++k;
    if (k - first >= min_len) runs.emplace_back(first, k);
  }
  return runs;
}

std::pair<std::string, double> g4_dot_bracket(const IonAwareParams& p, std::string_view sequence,
                                              const G4Motif& motif, const IonConditions& c) {
  const int n = static_cast<int>(sequence.size());
  const int q = motif.quartet_count;
  std::string dot(n, '.');
  const auto runs = g_runs_in_span(sequence, motif.start, motif.end, q);
  if (runs.size() < 4 || q <= 0) return {dot, 0.0};
  int last = -1;
  for (std::size_t r = 0; r < 4; ++r) {
    for (int k = runs[r].first; k < runs[r].first + q; ++k) {
      dot[k] = '+';
      last = std::max(last, k);
    }
  }
  dot[last] = '~';

  double flanking = 0.0;
  int left = 0;
  int right = n - 1;
  for (int added = 0; left < motif.start && right >= motif.end && added < p.g4_max_flanking_pairs;
       ++added, ++left, --right) {
    if (!pair_thermo(sequence[left], sequence[right])) break;
    dot[left] = '(';
    dot[right] = ')';
    flanking += p.g4_flanking_pair_scale * pair_energy(p, sequence, left, right, c, false);
  }
  return {dot, flanking};
}

double g4_cation_correction(const IonAwareParams& p, const std::vector<G4Motif>& motifs,
                            double na_m, double k_m, double mg_m, double ca_m) {
  const auto context = dominant_cation(na_m, k_m, mg_m, ca_m);
  const double r = p.g4_ref_m;
  double total = 0.0;
  for (const auto& motif : motifs) {
    const int sites = std::max(motif.quartet_count - 1, 0);
    if (sites == 0) continue;
    const auto topology =
        classify_topology(motif.loop_lengths,
                          {.g_run_lengths = std::vector<int>(motif.g_run_lengths.begin(),
                                                             motif.g_run_lengths.end()),
                           .cation_context = context})
            .first;
    double k_mult = p.g4_k_topology_mult_hybrid;
    double na_mult = p.g4_na_topology_mult_hybrid;
    if (topology == "parallel") {
      k_mult = p.g4_k_topology_mult_parallel;
      na_mult = p.g4_na_topology_mult_parallel;
    } else if (topology == "antiparallel") {
      k_mult = p.g4_k_topology_mult_antiparallel;
      na_mult = p.g4_na_topology_mult_antiparallel;
    }
    if (k_m > 0) total -= sites * p.g4_k_site_kcal * k_mult * std::log10(1.0 + k_m / r);
    if (na_m > 0) total -= sites * p.g4_na_site_kcal * na_mult * std::log10(1.0 + na_m / r);
    if (mg_m > 0) total -= sites * p.g4_mg_site_kcal * std::log10(1.0 + mg_m / r);
    if (ca_m > 0) total += sites * p.g4_ca_site_kcal * std::log10(1.0 + ca_m / r);
  }
  return total;
}

std::vector<G4Candidate> iter_g4_candidates(const IonAwareModel& m, std::string_view sequence,
                                            const std::vector<G4Motif>& motifs,
                                            const IonConditions& c, std::string_view gate) {
  if (gate != "qgrs" && gate != "confident")
    throw std::invalid_argument("unknown gate: '" + std::string(gate) + "'");
  std::vector<G4Candidate> candidates;
  for (const auto& motif : motifs) {
    const bool passes =
        gate == "qgrs" ? g4_motif_passes_qgrs_bounds(motif) : g4_motif_is_confident(m, motif);
    if (!passes) continue;
    auto [dot, flanking] = g4_dot_bracket(m.params, sequence, motif, c);
    if (!has_g4_mark(dot)) continue;
    const double cation = g4_cation_correction(m.params, {motif}, c.na_m, c.k_m, c.mg_m, c.ca_m);
    const bool strong = motif.tier == "strong";
    const double per_tetrad =
        strong ? m.params.g4_strong_tetrad_kcal : m.params.g4_permissive_tetrad_kcal;
    const double slope = strong ? m.params.g4_strong_temp_kcal_per_c_tetrad
                                : m.params.g4_permissive_temp_kcal_per_c_tetrad;
    const int q = motif.quartet_count;
    const double warming = std::max(0.0, c.temp_c - G4_REFERENCE_TEMP_C);
    const double energy = -per_tetrad * q + warming * slope * q + cation + flanking;
    candidates.push_back({G4Fold{std::move(dot), energy, cation}, motif});
  }
  return candidates;
}

std::optional<G4Fold> best_g4_candidate(const IonAwareModel& m, std::string_view sequence,
                                        const std::vector<G4Motif>& motifs, const IonConditions& c,
                                        std::string_view gate) {
  std::optional<G4Fold> best;
  for (auto& candidate : iter_g4_candidates(m, sequence, motifs, c, gate))
    if (!best || candidate.fold.energy < best->energy) best = std::move(candidate.fold);
  return best;
}

std::set<int> g4_marked_positions(std::string_view dot) {
  std::set<int> marks;
  for (int k = 0; k < static_cast<int>(dot.size()); ++k)
    if (is_g4_mark(dot[k])) marks.insert(k);
  return marks;
}

double g4_position_overlap(const std::set<int>& a, const std::set<int>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t shared = 0;
  for (int k : a) shared += b.count(k);
  const std::size_t united = a.size() + b.size() - shared;
  return static_cast<double>(shared) / static_cast<double>(united);
}

}  // namespace coilwork::quadsalt
