// The quadsalt engine's suboptimal band (the reference folder's band re-scored with the salt
// term, or a constrained-refold search over the engine's own selection for aptamer
// scaffolds), the hairpin-only band, seeded scaffold variants and motif-biased folding.
#include "coilwork/quadsalt/band.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <set>
#include <stdexcept>

#include "coilwork/cancel.hpp"
#include "coilwork/nn/seqfold_engine.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/quadsalt/scoring.hpp"
#include "coilwork/quadsalt/selection.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork::quadsalt {

namespace {

constexpr double TOLERANCE = 1e-9;

// The general band asks the reference folder for a wider, longer band than requested, since
// the salt term re-orders its structures.
constexpr double GENERAL_BAND_EXTRA_KCAL = 5.0;

constexpr int GENERAL_BAND_MIN_LIMIT = 24;

// Soft motif re-rank: a small band, and an easy case that skips it.
constexpr double SOFT_BAND_KCAL = 5.0;

constexpr int SOFT_BAND_LIMIT = 10;

constexpr int SOFT_BAND_BUDGET = 30;

constexpr int SOFT_BAND_MAX_FORBIDDEN = 1;

constexpr double EASY_CASE_UNPAIRED_FRACTION = 0.8;

using thermo::KELVIN_OFFSET;

constexpr const char* METHOD = "quadsalt_constrained_refold";

bool has_g4_mark(const std::string& dot) { return dot.find_first_of("+~") != std::string::npos; }

// Energies are sums of rounded terms, so equal energies can differ in the last bits; rank
// them at a micro-kcal/mol resolution so that real ties fall to the structure text.
double ranking_key(double energy) { return std::nearbyint(energy * 1e6); }

bool ranked_before(const std::pair<std::string, double>& a,
                   const std::pair<std::string, double>& b) {
  const double ka = ranking_key(a.second);
  const double kb = ranking_key(b.second);
  if (ka != kb) return ka < kb;
  return a.first < b.first;
}

SuboptimalSearch search_record(double max_delta, int limit, bool exhaustive, long long total) {
  return SuboptimalSearch({.method = METHOD,
                           .max_delta_kcal_mol = max_delta,
                           .requested_limit = limit,
                           .exhaustive = exhaustive,
                           .total_in_band = total});
}

// Keeps the lower energy per dot-bracket (the first on a tie).
void keep_lowest(std::map<std::string, double>& found, const std::string& dot, double energy) {
  auto [it, inserted] = found.emplace(dot, energy);
  if (!inserted && energy < it->second) it->second = energy;
}

}  // namespace

// ---- General band ----

namespace {

// The whole general band before the limit cut: (dot-bracket, energy) within max_delta_kcal of
// its own minimum, ranked.
std::vector<RankedStructure> general_band(
    const IonAwareModel& m, const std::string& sequence, const IonConditions& c,
    double max_delta_kcal, int limit,
    const std::function<void(long long, long long)>& on_progress) {
  std::vector<SuboptimalFold> raw;
  try {
    SeqfoldSuboptimalSettings settings;
    settings.on_progress = on_progress;
    settings.max_delta_kcal = max_delta_kcal + GENERAL_BAND_EXTRA_KCAL;
    settings.limit = std::max(4 * limit, GENERAL_BAND_MIN_LIMIT);
    settings.table = nnfold::table_of_type(m.nucleic_type);
    raw = enumerate_seqfold_suboptimals(sequence, c.temp_c, settings).first;
  } catch (const std::exception&) {
    raw.clear();
  }
  const SaltFunction salt = salt_ddg_fn(m.params, sequence, c);
  const int n = static_cast<int>(sequence.size());
  std::map<std::string, double> found;
  for (const auto& fold : raw) {
    const auto pairs = pairs_from_dot_bracket(fold.structure);
    if (!pairs) continue;
    if (pairs->empty()) {
      keep_lowest(found, std::string(n, '.'), 0.0);
    } else {
      keep_lowest(found, fold.structure, fold.dg_kcal_mol + salt(fold.structure));
    }
  }
  if (found.empty()) {
    if (auto general = general_wc_fold(m, sequence, c)) {
      found.emplace(general->dot_bracket, general->energy);
    } else {
      found.emplace(std::string(n, '.'), 0.0);
    }
  }
  std::vector<std::pair<std::string, double>> ranked(found.begin(), found.end());
  std::sort(ranked.begin(), ranked.end(), ranked_before);
  const double minimum = ranked.front().second;
  std::vector<RankedStructure> band;
  for (const auto& entry : ranked)
    if (entry.second <= minimum + max_delta_kcal + TOLERANCE) band.push_back(entry);
  return band;
}

}  // namespace

std::pair<std::vector<SuboptimalFold>, SuboptimalSearch> enumerate_general_suboptimals(
    const IonAwareModel& m, const std::string& sequence, const IonConditions& c,
    double max_delta_kcal, int limit,
    const std::function<void(long long, long long)>& on_progress) {
  const std::vector<RankedStructure> band =
      general_band(m, sequence, c, max_delta_kcal, limit, on_progress);
  const double minimum = band.front().second;
  std::vector<SuboptimalFold> folds;
  for (std::size_t k = 0; k < band.size() && static_cast<int>(k) < limit; ++k)
    folds.emplace_back(band[k].first, band[k].second, std::max(0.0, band[k].second - minimum));
  return {std::move(folds),
          search_record(max_delta_kcal, limit, false, static_cast<long long>(band.size()))};
}

// ---- Terminal diversity ----

std::size_t terminal_diversity_replacement_index(const std::vector<RankedStructure>& selected,
                                                 int n) {
  std::vector<std::size_t> singles;
  for (std::size_t k = 0; k < selected.size(); ++k)
    if (internal_cluster_lengths_from_dot(selected[k].first, n) == std::vector<int>{3})
      singles.push_back(k);
  // Index 0 is never replaced; nor is the last 3-pair single when there are several.
  const std::size_t protected_single = singles.size() > 1 ? singles.back() : 0;
  for (std::size_t k = selected.size() - 1; k >= 1; --k) {
    if (k == protected_single) continue;
    if (std::find(singles.begin(), singles.end(), k) != singles.end()) return k;
  }
  return selected.size() - 1;
}

std::vector<RankedStructure> ensure_terminal_suboptimal_diversity(
    const std::vector<RankedStructure>& ranked, int n, int limit) {
  if (static_cast<int>(ranked.size()) <= limit) return ranked;
  std::vector<RankedStructure> selected(ranked.begin(), ranked.begin() + limit);
  std::set<int> lengths;
  for (const auto& s : selected)
    for (int len : internal_cluster_lengths_from_dot(s.first, n)) lengths.insert(len);
  for (int wanted : {2, 1}) {
    if (lengths.count(wanted)) continue;
    const RankedStructure* pick = nullptr;
    for (std::size_t k = static_cast<std::size_t>(limit); k < ranked.size() && !pick; ++k) {
      const auto lens = internal_cluster_lengths_from_dot(ranked[k].first, n);
      if (std::find(lens.begin(), lens.end(), wanted) != lens.end()) pick = &ranked[k];
    }
    if (!pick || std::find(selected.begin(), selected.end(), *pick) != selected.end()) continue;
    selected[terminal_diversity_replacement_index(selected, n)] = *pick;
    std::sort(selected.begin(), selected.end(), ranked_before);
    lengths.insert(wanted);
  }
  return selected;
}

// ---- Seeded variants ----

std::vector<PairList> internal_stack_length_variants(const PairList& pairs, int n) {
  const int stem = terminal_stem_length(pairs, n);
  PairSet terminal;
  for (const auto& p : pairs)
    if (p.first < stem && p.second >= n - stem) terminal.insert(p);
  const auto clusters = terminal_internal_clusters(pairs, n, terminal);
  std::vector<PairList> variants;
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    const int length = static_cast<int>(clusters[c].size());
    for (int kept = length - 1; kept >= 1; --kept) {
      for (int offset = 0; offset <= length - kept; ++offset) {
        PairList variant(terminal.begin(), terminal.end());
        for (std::size_t o = 0; o < clusters.size(); ++o)
          if (o != c) variant.insert(variant.end(), clusters[o].begin(), clusters[o].end());
        variant.insert(variant.end(), clusters[c].begin() + offset,
                       clusters[c].begin() + offset + kept);
        std::sort(variant.begin(), variant.end());
        variants.push_back(std::move(variant));
      }
    }
  }
  return variants;
}

void add_seeded_variant(const IonAwareParams& p, std::map<std::string, double>& variants,
                        std::string_view sequence, const PairList& pairs, const IonConditions& c) {
  const int n = static_cast<int>(sequence.size());
  if (!is_terminal_scaffold_loop(p, pairs, n)) return;
  const auto energy = score_terminal_scaffold_topology(
      p, sequence, pairs, c, p.terminal_scaffold_internal_suboptimal_min_stack);
  if (!energy) return;
  variants[dot_from_pairs(n, pairs)] = *energy;
}

std::map<std::string, double> seeded_pair_drop_variants(const IonAwareParams& p,
                                                        std::string_view sequence,
                                                        const PairList& pairs,
                                                        const IonConditions& c) {
  const int n = static_cast<int>(sequence.size());
  std::map<std::string, double> variants;
  if (!is_terminal_scaffold_loop(p, pairs, n)) return variants;
  const int stem = terminal_stem_length(pairs, n);
  PairList terminal;
  PairList internal;
  for (const auto& p : pairs) {
    if (p.first < stem && p.second >= n - stem) {
      terminal.push_back(p);
    } else {
      internal.push_back(p);
    }
  }
  std::sort(terminal.begin(), terminal.end());  // outermost first
  for (int keep = stem - 1; keep >= p.terminal_scaffold_min_pairs; --keep) {
    PairList variant(terminal.begin(), terminal.begin() + keep);
    variant.insert(variant.end(), internal.begin(), internal.end());
    std::sort(variant.begin(), variant.end());
    add_seeded_variant(p, variants, sequence, variant, c);
  }
  for (const auto& dropped : internal) {
    PairList variant;
    for (const auto& p : pairs)
      if (p != dropped) variant.push_back(p);
    add_seeded_variant(p, variants, sequence, variant, c);
  }
  for (const auto& variant : internal_stack_length_variants(pairs, n))
    add_seeded_variant(p, variants, sequence, variant, c);
  return variants;
}

// ---- Motif-biased folding ----

MotifBiasOutcome apply_motif_bias(const IonAwareModel& m, const std::string& sequence,
                                  const IonConditions& c, Selection& selection,
                                  const std::vector<long long>& positions, double bonus_kcal,
                                  const std::string& mode, double safety_threshold) {
  MotifBiasOutcome outcome;
  const int n = static_cast<int>(sequence.size());
  std::set<int> motif;  // 0-based
  for (long long p : positions)
    if (p >= 1 && p <= n) motif.insert(static_cast<int>(p - 1));
  if (motif.empty()) return outcome;
  outcome.position_count = motif.size();
  outcome.bonus_kcal = bonus_kcal;
  outcome.threshold = safety_threshold;

  std::string effective = mode;
  if (effective == "hard" && safety_threshold <= 1.0) {
    std::vector<long long> one_based;
    for (int p : motif) one_based.push_back(p + 1);
    const double fraction = intra_motif_paired_fraction(selection.dot_bracket, one_based);
    outcome.intra_fraction = fraction;
    if (fraction >= safety_threshold) {
      effective = "soft";
      outcome.downgraded = true;
    }
  }

  if (effective == "hard") {
    try {
      nnfold::ForbiddenPairs forbidden;
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
          if (motif.count(i) || motif.count(j)) forbidden.emplace_back(i, j);
      const auto refold = cached_refold(sequence, c.temp_c + KELVIN_OFFSET,
                                        nnfold::table_of_type(m.nucleic_type), forbidden);
      if (std::isfinite(refold.dg_kcal_mol) && static_cast<int>(refold.dot_bracket.size()) == n) {
        const SaltFunction salt = salt_ddg_fn(m.params, sequence, c);
        selection = {refold.dot_bracket, refold.dg_kcal_mol + salt(refold.dot_bracket),
                     pairs_from_dot_bracket(refold.dot_bracket).value_or(PairList{}), 0.0, false};
        outcome.applied = true;
        outcome.mode_used = "hard";
      } else {
        outcome.mode_used = "hard_infeasible_falling_back_to_soft";
      }
    } catch (const std::exception&) {
      outcome.mode_used = "hard_error_falling_back_to_soft";
    }
  }

  if (outcome.applied || !(bonus_kcal > 0.0)) return outcome;

  auto unpaired_motif = [&](const std::string& dot) {
    int count = 0;
    for (int p : motif)
      if (dot[p] == '.') ++count;
    return count;
  };
  const int motif_count = static_cast<int>(motif.size());
  if (unpaired_motif(selection.dot_bracket) >= EASY_CASE_UNPAIRED_FRACTION * motif_count) {
    outcome.applied = true;
    outcome.mode_used = "soft_easy_case_skip";
    return outcome;
  }

  // Soft re-rank: the unbiased structure against a small band, each favoured by the bonus
  // for every motif position it leaves unpaired.
  std::vector<std::pair<std::string, double>> candidates{{selection.dot_bracket, selection.energy}};
  try {
    SeqfoldSuboptimalSettings settings;
    settings.max_delta_kcal = SOFT_BAND_KCAL;
    settings.limit = SOFT_BAND_LIMIT;
    settings.fold_budget = SOFT_BAND_BUDGET;
    settings.max_forbidden = SOFT_BAND_MAX_FORBIDDEN;
    settings.table = nnfold::table_of_type(m.nucleic_type);
    const auto band = enumerate_seqfold_suboptimals(sequence, c.temp_c, settings);
    const SaltFunction salt = salt_ddg_fn(m.params, sequence, c);
    for (const auto& fold : band.first) {
      const bool seen = std::any_of(candidates.begin(), candidates.end(),
                                    [&](const auto& cand) { return cand.first == fold.structure; });
      if (!seen && static_cast<int>(fold.structure.size()) == n)
        candidates.emplace_back(fold.structure, fold.dg_kcal_mol + salt(fold.structure));
    }
  } catch (const std::exception&) {
    // A failing band leaves the unbiased structure.
  }
  const auto biased = [&](const std::pair<std::string, double>& cand) {
    return cand.second - bonus_kcal * unpaired_motif(cand.first);
  };
  const auto* winner = &candidates.front();
  for (const auto& cand : candidates) {
    const double a = biased(cand);
    const double b = biased(*winner);
    if (a < b || (a == b && cand.first < winner->first)) winner = &cand;
  }
  if (winner->first != selection.dot_bracket) {
    const bool g4 = has_g4_mark(winner->first);
    selection = {winner->first, winner->second,
                 pairs_from_dot_bracket(winner->first).value_or(PairList{}),
                 g4 ? selection.g4_cation_correction : 0.0, g4};
  }
  outcome.applied = true;
  outcome.mode_used = "soft";
  return outcome;
}

}  // namespace coilwork::quadsalt

// ---- The engine's band operations ----

namespace coilwork {

using namespace quadsalt;

// ---- Public band operations ----

std::pair<std::vector<SuboptimalFold>, SuboptimalSearch> IonAwareDPEngine::enumerate_suboptimals(
    const std::string& seq, double temp_c, double na_m, double mg_m, double k_m,
    const IonSuboptimalOptions& options) const {
  const std::string sequence = validate_inputs(model_, seq, temp_c, na_m, mg_m, k_m, options.ca_m);
  if (!std::isfinite(options.max_delta_kcal) || options.max_delta_kcal < 0)
    throw std::invalid_argument("max_delta_kcal must be a finite non-negative number");
  if (options.limit < 1) throw std::invalid_argument("limit must be at least 1");
  if (options.fold_budget < 1) throw std::invalid_argument("fold_budget must be at least 1");
  if (options.max_forbidden < 1) throw std::invalid_argument("max_forbidden must be at least 1");
  const IonConditions c{temp_c, na_m, mg_m, k_m, options.ca_m};
  const int n = static_cast<int>(sequence.size());
  const double delta = options.max_delta_kcal;
  // Bands are scored with the reference folder, whatever the fast-DP switch says.
  const IonAwareModel model = band_model();

  const Selection reference = best_structure(model, sequence, c);
  if (delta == 0.0 || options.limit == 1) {
    return {{SuboptimalFold(reference.dot_bracket, reference.energy, 0.0)},
            search_record(delta, options.limit, true, 1)};
  }

  if (!is_aptamer_scaffold(model.params, sequence)) {
    // The band's energies are measured against the lowest structure found: the selection
    // (which may be a G4 that the refold enumeration cannot see) or a band structure below
    // it. That structure heads the band, and only the structures within delta of it stay in.
    const std::vector<RankedStructure> general =
        general_band(model, sequence, c, delta, options.limit, options.on_progress);
    double floor = reference.energy;
    // The selection's own band entry may differ from it in the last bits; it does not count.
    for (const auto& entry : general)
      if (entry.first != reference.dot_bracket) floor = std::min(floor, entry.second);
    std::vector<RankedStructure> ranked;
    bool selection_listed = false;
    for (const auto& entry : general) {
      const bool is_selection = entry.first == reference.dot_bracket;
      selection_listed = selection_listed || is_selection;
      const double energy = is_selection ? reference.energy : entry.second;
      if (energy - floor <= delta + TOLERANCE) ranked.emplace_back(entry.first, energy);
    }
    if (!selection_listed && reference.energy - floor <= delta + TOLERANCE)
      ranked.emplace_back(reference.dot_bracket, reference.energy);
    std::sort(ranked.begin(), ranked.end(), ranked_before);
    const long long total = static_cast<long long>(ranked.size());
    std::vector<SuboptimalFold> measured;
    for (std::size_t k = 0; k < ranked.size() && static_cast<int>(k) < options.limit; ++k)
      measured.emplace_back(ranked[k].first, ranked[k].second,
                            std::max(0.0, ranked[k].second - floor));
    return {std::move(measured), search_record(delta, options.limit, false, total)};
  }

  // Constrained-refold search over the engine's own selection.
  const double e_ref = reference.energy;
  const double ceiling = e_ref + delta;
  const bool single_filter = is_single_large_loop(model.params, reference.pairs);
  const bool terminal_filter = is_terminal_scaffold_loop(model.params, reference.pairs, n);
  std::map<std::string, double> found{{reference.dot_bracket, e_ref}};
  std::set<PairSet> queued{PairSet{}};
  std::deque<PairSet> queue;
  for (const auto& p : reference.pairs) {
    PairSet single{p};
    if (queued.insert(single).second) queue.push_back(std::move(single));
  }
  // On the general path with a working Watson-Crick folder, forbidden pairs never reach the
  // fold, so every step would recompute the reference selection: reuse it.
  const bool forbidden_blind =
      model.loose_scaffold && general_wc_fold(model, sequence, c).has_value();
  int selections = 1;
  const auto report = [&] {
    if (options.on_progress) options.on_progress(selections, options.fold_budget);
  };
  while (!queue.empty() && selections < options.fold_budget) {
    report();
    throw_if_stop_requested();
    const PairSet forbidden = std::move(queue.front());
    queue.pop_front();
    const Selection result =
        forbidden_blind ? reference : best_structure(model, sequence, c, forbidden);
    ++selections;
    if (single_filter && !is_single_large_loop(model.params, result.pairs)) continue;
    if (terminal_filter && !is_terminal_scaffold_loop(model.params, result.pairs, n)) continue;
    if (result.energy < e_ref - TOLERANCE) continue;
    if (result.energy <= ceiling + TOLERANCE) keep_lowest(found, result.dot_bracket, result.energy);
    if (static_cast<int>(forbidden.size()) < options.max_forbidden) {
      for (const auto& p : result.pairs) {
        PairSet extended = forbidden;
        extended.insert(p);
        if (queued.insert(extended).second) queue.push_back(std::move(extended));
      }
    }
  }
  selections = options.fold_budget;  // the search is over, however early it ran dry
  report();
  for (const auto& [dot, energy] :
       seeded_pair_drop_variants(model.params, sequence, reference.pairs, c))
    if (energy <= ceiling + TOLERANCE) keep_lowest(found, dot, energy);

  std::vector<RankedStructure> ranked(found.begin(), found.end());
  std::sort(ranked.begin(), ranked.end(), ranked_before);
  const long long total = static_cast<long long>(ranked.size());
  if (terminal_filter) ranked = ensure_terminal_suboptimal_diversity(ranked, n, options.limit);
  // With the loose switch on, a seeded variant below the selection is the lowest structure
  // found and the deltas count from it; with it off, the scaffold selection is the fold's own
  // structure and the deltas count from the selection.
  double floor = e_ref;
  if (model.loose_scaffold)
    for (const auto& r : ranked) floor = std::min(floor, r.second);
  std::vector<SuboptimalFold> folds;
  for (std::size_t k = 0; k < ranked.size() && static_cast<int>(k) < options.limit; ++k)
    folds.emplace_back(ranked[k].first, ranked[k].second, std::max(0.0, ranked[k].second - floor));
  return {std::move(folds), search_record(delta, options.limit, false, total)};
}

SuboptimalBand IonAwareDPEngine::enumerate_own_suboptimals(
    const std::string& sequence, const Buffer& b, double max_delta_kcal, int limit,
    const ProgressCallback& on_progress) const {
  return enumerate_suboptimals(sequence, b.temp_c, b.na_m, b.mg_m, b.k_m,
                               {.ca_m = b.ca_m,
                                .max_delta_kcal = max_delta_kcal,
                                .limit = limit,
                                .on_progress = on_progress});
}

std::vector<SuboptimalFold> IonAwareDPEngine::hairpin_only_suboptimals(
    const std::string& seq, double temp_c, double na_m, double mg_m, double k_m,
    const HairpinOptions& options) const {
  const std::string sequence = validate_inputs(model_, seq, temp_c, na_m, mg_m, k_m, options.ca_m);
  if (!std::isfinite(options.max_delta_kcal) || options.max_delta_kcal < 0)
    throw std::invalid_argument("max_delta_kcal must be a finite non-negative number");
  if (options.limit < 1) throw std::invalid_argument("limit must be at least 1");
  const IonConditions c{temp_c, na_m, mg_m, k_m, options.ca_m};
  auto folds = enumerate_general_suboptimals(band_model(), sequence, c, options.max_delta_kcal,
                                             options.limit)
                   .first;
  std::erase_if(folds, [](const SuboptimalFold& f) { return has_g4_mark(f.structure); });
  return folds;
}

}  // namespace coilwork
