// The quadsalt engine's G-quadruplex candidates: confidence gates, the register of each motif,
// "+"/"~" dot-brackets with short flanking stems, the free energy of coilwork/g4/g4_energy (its
// topology from the register's loops and the buffer's dominant cation), and the candidate lists.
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

int longest_loop(const G4Motif& motif) {
  return *std::max_element(motif.loop_lengths.begin(), motif.loop_lengths.end());
}

Buffer to_buffer(const IonConditions& c) {
  return {.temp_c = c.temp_c, .na_m = c.na_m, .mg_m = c.mg_m, .k_m = c.k_m, .ca_m = c.ca_m};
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

namespace {

G4Placement place(const IonAwareParams& p, int q, const std::array<G4Span, 4>& tracts,
                  const std::array<int, 3>& loops, const Buffer& buffer) {
  G4Placement placement;
  placement.tracts = tracts;
  placement.loop_lengths = loops;
  placement.topology =
      classify_topology(loops, {.g_run_lengths = {q, q, q, q},
                                .cation_context = dominant_cation(buffer, p.g4_energy.sites)})
          .first;
  placement.energy = g4_energy(q, loops, placement.topology, buffer, p.g4_energy);
  return placement;
}

}  // namespace

std::optional<G4Placement> g4_placement(const IonAwareParams& p, std::string_view sequence,
                                        const G4Motif& motif, const Buffer& buffer) {
  const auto tracts = g4_register(sequence, motif.start, motif.end, motif.quartet_count);
  if (!tracts) return std::nullopt;
  return place(p, motif.quartet_count, *tracts, register_loop_lengths(*tracts), buffer);
}

std::pair<std::string, double> g4_dot_bracket(const IonAwareParams& p, std::string_view sequence,
                                              const G4Motif& motif, const IonConditions& c) {
  const int n = static_cast<int>(sequence.size());
  std::string dot(n, '.');
  const auto placement = g4_placement(p, sequence, motif, to_buffer(c));
  if (!placement || motif.quartet_count <= 0) return {dot, 0.0};
  int last = -1;
  for (const auto& [first, second] : placement->tracts) {
    for (int k = first; k < second && k < n; ++k) {
      dot[k] = '+';
      last = std::max(last, k);
    }
  }
  if (last < 0) return {dot, 0.0};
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
                            const Buffer& buffer) {
  double total = 0.0;
  for (const auto& motif : motifs) {
    // The motif's own text gives its register; a motif without it keeps its recorded loops.
    const std::string& text = motif.matched_sequence;
    G4Motif local = motif;
    local.start = 0;
    local.end = static_cast<int>(text.size());
    const auto placement = text.empty()
                               ? std::optional<G4Placement>(
                                     place(p, motif.quartet_count, {}, motif.loop_lengths, buffer))
                               : g4_placement(p, text, local, buffer);
    if (placement) total += placement->energy.cation_dg;
  }
  return total;
}

std::vector<G4Candidate> iter_g4_candidates(const IonAwareModel& m, std::string_view sequence,
                                            const std::vector<G4Motif>& motifs,
                                            const IonConditions& c, std::string_view gate) {
  if (gate != "qgrs" && gate != "confident")
    throw std::invalid_argument("unknown gate: '" + std::string(gate) + "'");
  const Buffer buffer = to_buffer(c);
  std::vector<G4Candidate> candidates;
  for (const auto& motif : motifs) {
    const bool passes =
        gate == "qgrs" ? g4_motif_passes_qgrs_bounds(motif) : g4_motif_is_confident(m, motif);
    if (!passes) continue;
    const auto placement = g4_placement(m.params, sequence, motif, buffer);
    if (!placement) continue;
    auto [dot, flanking] = g4_dot_bracket(m.params, sequence, motif, c);
    if (!has_g4_mark(dot)) continue;
    const double energy = placement->energy.dg + flanking;
    candidates.push_back({G4Fold{std::move(dot), energy, placement->energy.cation_dg}, motif});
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
