// The quadsalt engine's structure selection. The general path takes the Watson-Crick fold
// (fast DP or reference folder) with wobble zipping and the salt term against a G-quadruplex.
// The strict path for primer-flanked SELEX constructs takes one terminal stem closing a single
// large loop (optionally with a few short internal stacks), competing with the fallback
// dynamic program, a reference-folder seed and a G-quadruplex, all scored by the engine's own
// heuristic model.
#include "coilwork/quadsalt/selection.hpp"

#include <algorithm>
#include <cmath>

#include "coilwork/g4/gquad_motifs.hpp"
#include "coilwork/quadsalt/g4_model.hpp"
#include "coilwork/quadsalt/scoring.hpp"

namespace coilwork::quadsalt {

namespace {

// A Watson-Crick fold above this energy (kcal/mol) means "no structure" (the folders report
// impossible structures with huge energies).
constexpr double MAX_PLAUSIBLE_NN_KCAL = 50.0;

WcFold open_chain_fold(std::size_t n) { return {std::string(n, '.'), 0.0, {}}; }

// The helix that starts at (i, j): (i, j), (i + 1, j - 1), ... while present.
PairList helix_from(int i, int j, const PairSet& set) {
  PairList helix;
  while (i < j && set.count({i, j})) helix.emplace_back(i++, j--);
  return helix;
}

bool is_helix_start(const IndexPair& p, const PairSet& set) {
  return !set.count({p.first - 1, p.second + 1});
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string pair_text(std::string_view seq, const IndexPair& p) {
  return {seq[p.first], seq[p.second]};
}

// Scores compare as tuples, highest first.
bool better_score(const ClusterScore& a, const ClusterScore& b) { return a > b; }

}  // namespace

PairList terminal_scaffold_pairs(const IonAwareParams& p, std::string_view sequence) {
  PairList pairs;
  int left = 0;
  int right = static_cast<int>(sequence.size()) - 1;
  while (right - left - 1 >= p.min_hairpin_loop && can_pair(p, sequence, left, right)) {
    pairs.emplace_back(left, right);
    ++left;
    --right;
  }
  return pairs;
}

bool is_aptamer_scaffold(const IonAwareParams& p, std::string_view sequence) {
  const bool primed = std::any_of(
      p.terminal_scaffold_primer_prefixes.begin(), p.terminal_scaffold_primer_prefixes.end(),
      [&](const std::string& prefix) { return sequence.substr(0, prefix.size()) == prefix; });
  return primed && static_cast<int>(terminal_scaffold_pairs(p, sequence).size()) >=
                       p.terminal_scaffold_min_pairs;
}

std::optional<WcFold> general_wc_fold(const IonAwareModel& m, const std::string& sequence,
                                      const IonConditions& c) {
  // The fast DP has DNA parameters only: an RNA request takes the reference folder whatever
  // the switch says.
  std::optional<WcFold> raw;
  if (m.fast_backend && m.nucleic_type == "dna") {
    raw = fast_fold(sequence, c.temp_c);
    if (raw) raw->fast_dp = true;
  }
  if (!raw) raw = reference_fold(sequence, c.temp_c, m.nucleic_type);
  if (!raw) return std::nullopt;

  const std::size_t n = sequence.size();
  WcFold open = open_chain_fold(n);
  open.fast_dp = raw->fast_dp;
  if (raw->dot_bracket.size() != n || !std::isfinite(raw->energy)) return open;
  if (raw->energy > MAX_PLAUSIBLE_NN_KCAL) return open;
  const auto parsed = pairs_from_dot_bracket(raw->dot_bracket);
  if (!parsed || parsed->empty()) return open;

  auto [zipped, wobbles] = zip_wobble_pairs(m.params, sequence, raw->dot_bracket, *parsed);
  const SaltFunction salt = salt_ddg_fn(m.params, sequence, c);
  zipped.energy =
      raw->energy + salt(zipped.dot_bracket) + wobbles * m.params.wobble_pair_bonus_kcal;
  zipped.fast_dp = raw->fast_dp;
  // A structure above the open chain (heat, no salt) is not a fold: the open chain at 0.
  if (zipped.energy > 0.0) return open;
  return zipped;
}

Selection best_general_structure(const IonAwareModel& m, const std::string& sequence,
                                 const IonConditions& c, const PairSet& forbidden) {
  const double threshold = -m.params.open_chain_threshold_kcal;
  WcFold wc;
  if (auto general = general_wc_fold(m, sequence, c)) {
    wc = std::move(*general);
  } else {
    wc = solve(m.params, sequence, c, forbidden);
    if (wc.energy > threshold) wc = open_chain_fold(sequence.size());
  }
  const auto motifs = find_g4_motifs(sequence);
  const auto g4 = best_g4_candidate(m, sequence, motifs, c, "confident");
  if (g4 && g4->energy < wc.energy && g4->energy <= threshold)
    return {g4->dot_bracket, g4->energy, {}, g4->cation_correction, true, wc.fast_dp};
  return {std::move(wc.dot_bracket), wc.energy, std::move(wc.pairs), 0.0, false, wc.fast_dp};
}

Selection best_structure(const IonAwareModel& m, const std::string& sequence,
                         const IonConditions& c, const PairSet& forbidden) {
  if (m.loose_scaffold || !is_aptamer_scaffold(m.params, sequence))
    return best_general_structure(m, sequence, c, forbidden);
  return best_scaffold_structure(m, sequence, c, forbidden);
}

// ---- Shape tests ----

int terminal_stem_length(const PairList& pairs, int n) {
  const PairSet set(pairs.begin(), pairs.end());
  int k = 0;
  while (k < n - 1 - k && set.count({k, n - 1 - k})) ++k;
  return k;
}

bool is_single_large_loop(const IonAwareParams& p, const PairList& pairs) {
  if (static_cast<int>(pairs.size()) < p.single_large_loop_min_pairs) return false;
  const PairSet set(pairs.begin(), pairs.end());
  int starts = 0;
  IndexPair first{};
  for (const auto& p : pairs) {
    if (is_helix_start(p, set)) {
      ++starts;
      first = p;
    }
  }
  if (starts != 1) return false;
  const PairList helix = helix_from(first.first, first.second, set);
  const auto& inner = helix.back();
  return inner.second - inner.first - 1 >= p.single_large_loop_min_loop_nt;
}

bool is_terminal_scaffold_loop(const IonAwareParams& p, const PairList& pairs, int n) {
  if (static_cast<int>(pairs.size()) < p.single_large_loop_min_pairs) return false;
  const int stem = terminal_stem_length(pairs, n);
  return stem >= p.terminal_scaffold_min_pairs && n - 2 * stem >= p.single_large_loop_min_loop_nt;
}

bool is_bare_terminal_scaffold(const IonAwareParams& p, const PairList& pairs, int n) {
  const int stem = terminal_stem_length(pairs, n);
  return stem >= p.terminal_scaffold_min_pairs && static_cast<int>(pairs.size()) == stem;
}

bool is_end_anchored(const PairList& seed_pairs, int n) {
  return std::any_of(seed_pairs.begin(), seed_pairs.end(), [n](const IndexPair& p) {
    return (p.first == 0 && p.second != n - 1) || (p.second == n - 1 && p.first != 0);
  });
}

bool has_explicit_terminal_scaffold_ends(const IonAwareParams& p, std::string_view sequence,
                                         const PairList& pairs) {
  const auto& prefixes = p.terminal_scaffold_primer_prefixes;
  const auto& suffixes = p.terminal_scaffold_primer_suffixes;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return starts_with(sequence, p); }) &&
         std::any_of(suffixes.begin(), suffixes.end(),
                     [&](const std::string& s) { return ends_with(sequence, s); }) &&
         is_terminal_scaffold_loop(p, pairs, static_cast<int>(sequence.size()));
}

std::vector<PairList> terminal_internal_clusters(const PairList& pairs, int n,
                                                 const std::optional<PairSet>& terminal_pair_set) {
  PairSet terminal;
  if (terminal_pair_set) {
    terminal = *terminal_pair_set;
  } else {
    const int stem = terminal_stem_length(pairs, n);
    for (const auto& p : pairs)
      if (p.first < stem && p.second >= n - stem) terminal.insert(p);
  }
  PairList internal;
  for (const auto& p : pairs)
    if (!terminal.count(p)) internal.push_back(p);
  const PairSet internal_set(internal.begin(), internal.end());
  PairSet used;
  std::vector<PairList> clusters;
  for (const auto& p : internal) {
    if (used.count(p) || internal_set.count({p.first - 1, p.second + 1})) continue;
    PairList cluster = helix_from(p.first, p.second, internal_set);
    used.insert(cluster.begin(), cluster.end());
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

std::vector<int> internal_cluster_lengths_from_dot(std::string_view dot, int n) {
  const auto pairs = pairs_from_dot_bracket(dot);
  if (!pairs) return {};
  std::vector<int> lengths;
  for (const auto& cluster : terminal_internal_clusters(*pairs, n))
    lengths.push_back(static_cast<int>(cluster.size()));
  return lengths;
}

// ---- Penalties and scores ----

double terminal_scaffold_bulge_penalty(const IonAwareParams& p, PairList pairs) {
  if (pairs.size() < 2) return 0.0;
  std::sort(pairs.begin(), pairs.end());
  double penalty = 0.0;
  for (std::size_t k = 1; k < pairs.size(); ++k) {
    const auto& [pi, pj] = pairs[k - 1];
    const auto& [i, j] = pairs[k];
    if (i <= pi || j >= pj) continue;
    penalty += p.terminal_scaffold_bulge_penalty_kcal *
               (std::max(0, i - pi - 1) + std::max(0, pj - j - 1));
  }
  return penalty;
}

double fragmentation_penalty(const PairList& pairs) {
  if (pairs.empty()) return 0.0;
  const PairSet set(pairs.begin(), pairs.end());
  int starts = 0;
  int isolated = 0;
  for (const auto& [i, j] : pairs) {
    const bool outer = set.count({i - 1, j + 1}) > 0;
    const bool inner = set.count({i + 1, j - 1}) > 0;
    if (!outer) ++starts;
    if (!outer && !inner) ++isolated;
  }
  return std::max(0, starts - 1) + 1.5 * isolated;
}

std::optional<double> score_terminal_scaffold_topology(const IonAwareParams& p,
                                                       std::string_view sequence,
                                                       const PairList& pairs,
                                                       const IonConditions& c,
                                                       std::optional<int> min_internal_stack) {
  const int min_stack = min_internal_stack.value_or(p.terminal_scaffold_internal_min_stack);
  auto score = score_pair_topology(p, sequence, pairs, c);
  if (!score) return std::nullopt;
  const PairSet set(pairs.begin(), pairs.end());
  PairSet terminal;
  for (const auto& p : terminal_scaffold_pairs(p, sequence))
    if (set.count(p)) terminal.insert(p);
  double energy =
      *score + terminal_scaffold_bulge_penalty(p, PairList(terminal.begin(), terminal.end()));
  const int n = static_cast<int>(sequence.size());
  for (const auto& cluster : terminal_internal_clusters(pairs, n, terminal)) {
    const int length = static_cast<int>(cluster.size());
    if (length < min_stack || length > p.terminal_scaffold_internal_max_stack) return std::nullopt;
    const PairSet cluster_set(cluster.begin(), cluster.end());
    const auto& [first_i, first_j] = cluster.front();
    const int loop = innermost_loop_size(first_i, first_j, cluster_set);
    energy += p.terminal_internal_loop_base_penalty_kcal +
              p.terminal_internal_loop_penalty_kcal_per_nt * loop;
  }
  return energy;
}

// ---- Internal stack clusters ----

bool internal_stack_candidate_allowed(const IonAwareParams& p, std::string_view loop,
                                      const PairList& cluster) {
  bool all_gc = true;
  for (const auto& p : cluster) {
    const std::string text = pair_text(loop, p);
    if (text != "CG" && text != "GC") all_gc = false;
    if (text != "AT" && text != "CG" && text != "GC" && text != "TA") return false;
  }
  if (all_gc) return true;
  const auto& [i, j] = cluster.back();
  const auto inside = loop.substr(i + 1, j - i - 1);
  const auto gc =
      std::count_if(inside.begin(), inside.end(), [](char ch) { return ch == 'C' || ch == 'G'; });
  return gc >= p.terminal_internal_mixed_stem_min_loop_gc;
}

ClusterScore internal_stack_candidate_score(std::string_view loop, const PairList& cluster) {
  double orientation = 0.0;
  for (const auto& p : cluster) {
    const std::string text = pair_text(loop, p);
    if (text == "CG") {
      orientation += 4.0;
    } else if (text == "GC") {
      orientation += 2.0;
    } else if (text == "AT" || text == "TA") {
      orientation += 0.8;
    } else {
      orientation -= 1.0;
    }
  }
  const PairSet set(cluster.begin(), cluster.end());
  const int size = innermost_loop_size(cluster.front().first, cluster.front().second, set);
  return {orientation - 0.25 * std::abs(size - 5), -size, -cluster.front().first};
}

std::vector<std::pair<ClusterScore, PairList>> stack_run_candidates(const IonAwareParams& p,
                                                                    std::string_view loop,
                                                                    const PairSet& forbidden) {
  const int length = static_cast<int>(loop.size());
  const int min_stack = p.terminal_scaffold_internal_min_stack;
  std::vector<std::pair<ClusterScore, PairList>> candidates;
  for (int i = 0; i < length; ++i) {
    for (int j = i + p.min_hairpin_loop + 1; j < length; ++j) {
      PairList run;
      for (int a = i, b = j;
           b - a - 1 >= p.min_hairpin_loop && !forbidden.count({a, b}) && can_pair(p, loop, a, b);
           ++a, --b)
        run.emplace_back(a, b);
      const int run_length = static_cast<int>(run.size());
      if (run_length < min_stack) continue;
      for (int take = std::min(run_length, p.terminal_scaffold_internal_max_stack);
           take >= min_stack; --take) {
        PairList cluster(run.begin(), run.begin() + take);
        if (internal_stack_candidate_allowed(p, loop, cluster))
          candidates.emplace_back(internal_stack_candidate_score(loop, cluster),
                                  std::move(cluster));
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return better_score(a.first, b.first); });
  return candidates;
}

PairList place_internal_clusters(const IonAwareParams& p, std::string_view loop,
                                 const PairSet& forbidden) {
  std::vector<PairList> kept;
  std::vector<char> used(loop.size(), 0);
  for (auto& [score, cluster] : stack_run_candidates(p, loop, forbidden)) {
    if (static_cast<int>(kept.size()) >= p.terminal_scaffold_internal_max_clusters) break;
    if (std::get<0>(score) < p.terminal_internal_mfe_min_score) continue;
    const bool clash = std::any_of(cluster.begin(), cluster.end(), [&](const IndexPair& p) {
      return used[p.first] || used[p.second];
    });
    if (clash) continue;
    // Kept clusters sit side by side: their outer intervals may neither overlap nor nest.
    const auto [a, b] = cluster.front();
    const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const PairList& other) {
      const auto [oa, ob] = other.front();
      return a <= ob && oa <= b;
    });
    if (overlaps) continue;
    for (const auto& [i, j] : cluster) used[i] = used[j] = 1;
    kept.push_back(std::move(cluster));
  }
  PairList pairs;
  for (const auto& cluster : kept) pairs.insert(pairs.end(), cluster.begin(), cluster.end());
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

PairList terminal_internal_loop_pairs(const IonAwareParams& p, std::string_view sequence,
                                      int terminal_stem_len, const PairSet& forbidden) {
  const int n = static_cast<int>(sequence.size());
  const int first = terminal_stem_len;
  const int last = n - terminal_stem_len - 1;
  const int loop_length = last - first + 1;
  if (terminal_stem_len < p.terminal_scaffold_internal_min_terminal_pairs ||
      loop_length < p.single_large_loop_min_loop_nt)
    return {};
  PairSet local;
  for (const auto& [i, j] : forbidden)
    if (i >= first && j <= last) local.insert({i - first, j - first});
  PairList pairs = place_internal_clusters(p, sequence.substr(first, loop_length), local);
  for (auto& [i, j] : pairs) {
    i += first;
    j += first;
  }
  return pairs;
}

// ---- Candidates ----

std::pair<std::string, PairList> prefer_single_large_loop(const IonAwareParams& p,
                                                          std::string_view sequence,
                                                          const std::string& dot,
                                                          const PairList& pairs) {
  (void)sequence;
  if (static_cast<int>(pairs.size()) < p.single_large_loop_min_pairs) return {dot, pairs};
  const PairSet set(pairs.begin(), pairs.end());
  PairList best;
  int best_loop = -1;
  for (const auto& pair : pairs) {
    if (!is_helix_start(pair, set)) continue;
    PairList helix = helix_from(pair.first, pair.second, set);
    if (static_cast<int>(helix.size()) < p.single_large_loop_min_pairs) continue;
    const int loop = helix.back().second - helix.back().first - 1;
    if (loop < p.single_large_loop_min_loop_nt) continue;
    if (helix.size() > best.size() || (helix.size() == best.size() && loop > best_loop)) {
      best = std::move(helix);
      best_loop = loop;
    }
  }
  if (best.empty() || best.size() == pairs.size()) return {dot, pairs};
  return {dot_from_pairs(static_cast<int>(dot.size()), best), best};
}

std::optional<WcFold> reference_seed(const IonAwareModel& m, const std::string& sequence,
                                     const IonConditions& c) {
  const auto raw = reference_fold(sequence, c.temp_c, m.nucleic_type);
  if (!raw || raw->dot_bracket.size() != sequence.size()) return std::nullopt;
  const auto parsed = pairs_from_dot_bracket(raw->dot_bracket);
  if (!parsed) return std::nullopt;
  const int n = static_cast<int>(sequence.size());
  PairList pairs;
  for (const auto& [i, j] : *parsed)
    if (can_pair(m.params, sequence, i, j)) pairs.emplace_back(i, j);
  std::string dot = dot_from_pairs(n, pairs);
  // Only reached for a scaffold with the loose switch off, so always collapse.
  std::tie(dot, pairs) = prefer_single_large_loop(m.params, sequence, dot, pairs);
  if (pairs.empty()) return open_chain_fold(sequence.size());
  const auto energy = score_pair_topology(m.params, sequence, pairs, c);
  if (!energy) return std::nullopt;
  if (*energy > -m.params.open_chain_threshold_kcal) return open_chain_fold(sequence.size());
  return WcFold{std::move(dot), *energy, std::move(pairs)};
}

std::optional<WcFold> terminal_scaffold_seed(const IonAwareParams& p, const std::string& sequence,
                                             const IonConditions& c, const PairSet& forbidden) {
  const PairList terminal = terminal_scaffold_pairs(p, sequence);
  if (terminal.empty() || static_cast<int>(terminal.size()) < p.terminal_scaffold_min_pairs)
    return std::nullopt;
  const auto& inner = terminal.back();
  if (inner.second - inner.first - 1 < p.single_large_loop_min_loop_nt) return std::nullopt;
  for (const auto& p : terminal)
    if (forbidden.count(p)) return std::nullopt;
  PairList pairs = terminal;
  const PairList internal =
      terminal_internal_loop_pairs(p, sequence, static_cast<int>(terminal.size()), forbidden);
  pairs.insert(pairs.end(), internal.begin(), internal.end());
  std::sort(pairs.begin(), pairs.end());
  const auto score = score_terminal_scaffold_topology(p, sequence, pairs, c);
  if (!score || *score > -p.open_chain_threshold_kcal) return std::nullopt;
  return WcFold{dot_from_pairs(static_cast<int>(sequence.size()), pairs), *score, pairs};
}

// ---- Strict selection ----

Selection best_scaffold_structure(const IonAwareModel& m, const std::string& sequence,
                                  const IonConditions& c, const PairSet& forbidden) {
  const int n = static_cast<int>(sequence.size());
  const double margin = m.params.topology_seed_margin_kcal;
  const double gap = m.params.topology_seed_fragmentation_gap;
  const double threshold = -m.params.open_chain_threshold_kcal;

  const auto reference = reference_seed(m, sequence, c);
  WcFold current = solve(m.params, sequence, c, forbidden);

  if (const auto seed = terminal_scaffold_seed(m.params, sequence, c, forbidden)) {
    const double fc = fragmentation_penalty(current.pairs);
    const double fs = fragmentation_penalty(seed->pairs);
    if ((seed->energy <= current.energy + margin || fc >= fs + gap) &&
        (seed->energy < current.energy || fs < fc))
      current = *seed;
  }

  const bool reference_allowed =
      reference && std::none_of(reference->pairs.begin(), reference->pairs.end(),
                                [&](const IndexPair& p) { return forbidden.count(p) > 0; });
  if (reference_allowed) {
    const double fc = fragmentation_penalty(current.pairs);
    const double fs = fragmentation_penalty(reference->pairs);
    const bool within_margin = reference->energy <= current.energy + margin;
    const bool already_terminal = is_terminal_scaffold_loop(m.params, current.pairs, n);
    // The loop entropy is far softer than a real hairpin-loop penalty, so an empty primer
    // stem can outscore a better local fold; when the reference folder pairs an end of the
    // sequence elsewhere, its topology wins.
    const bool bare_override = already_terminal &&
                               is_bare_terminal_scaffold(m.params, current.pairs, n) &&
                               is_end_anchored(reference->pairs, n);
    if (bare_override || (!already_terminal && (within_margin || fc >= fs + gap) &&
                          (reference->energy < current.energy || fs < fc)))
      current = *reference;
  }

  auto watson_crick = [&]() -> Selection {
    if (current.energy > threshold) return {std::string(n, '.'), 0.0, {}, 0.0, false};
    return {current.dot_bracket, current.energy, current.pairs, 0.0, false};
  };

  const auto g4 = best_g4_candidate(m, sequence, find_g4_motifs(sequence), c, "confident");
  if (!g4) return watson_crick();
  if (has_explicit_terminal_scaffold_ends(m.params, sequence, current.pairs) &&
      g4->energy >= current.energy - m.params.g4_terminal_scaffold_margin_kcal)
    return watson_crick();
  if (g4->energy < current.energy) {
    if (g4->energy > threshold) return {std::string(n, '.'), 0.0, {}, 0.0, false};
    return {g4->dot_bracket, g4->energy, {}, g4->cation_correction, true};
  }
  return watson_crick();
}

}  // namespace coilwork::quadsalt
