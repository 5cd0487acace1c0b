// The strict selection for primer-flanked SELEX constructs: one terminal stem closing a single
// large loop (optionally with a few short internal stacks), competing with the fallback
// dynamic program, a reference-folder seed and a G-quadruplex, all scored by the engine's own
// heuristic model.
#include <algorithm>
#include <cmath>

#include "coilwork/g4/gquad_motifs.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"

namespace coilwork {
namespace {

WcFold open_chain(std::size_t n) { return {std::string(n, '.'), 0.0, {}}; }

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
bool better_score(const IonAwareDPEngine::ClusterScore& a,
                  const IonAwareDPEngine::ClusterScore& b) {
  return a > b;
}

}  // namespace

// ---- Shape tests ----

int IonAwareDPEngine::_terminal_stem_length(const PairList& pairs, int n) {
  const PairSet set(pairs.begin(), pairs.end());
  int k = 0;
  while (k < n - 1 - k && set.count({k, n - 1 - k})) ++k;
  return k;
}

bool IonAwareDPEngine::_is_single_large_loop(const PairList& pairs) const {
  if (static_cast<int>(pairs.size()) < params_.single_large_loop_min_pairs) return false;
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
  return inner.second - inner.first - 1 >= params_.single_large_loop_min_loop_nt;
}

bool IonAwareDPEngine::_is_terminal_scaffold_loop(const PairList& pairs, int n) const {
  if (static_cast<int>(pairs.size()) < params_.single_large_loop_min_pairs) return false;
  const int stem = _terminal_stem_length(pairs, n);
  return stem >= params_.terminal_scaffold_min_pairs &&
         n - 2 * stem >= params_.single_large_loop_min_loop_nt;
}

bool IonAwareDPEngine::_is_bare_terminal_scaffold(const PairList& pairs, int n) const {
  const int stem = _terminal_stem_length(pairs, n);
  return stem >= params_.terminal_scaffold_min_pairs && static_cast<int>(pairs.size()) == stem;
}

bool IonAwareDPEngine::_is_end_anchored(const PairList& seed_pairs, int n) {
  return std::any_of(seed_pairs.begin(), seed_pairs.end(), [n](const IndexPair& p) {
    return (p.first == 0 && p.second != n - 1) || (p.second == n - 1 && p.first != 0);
  });
}

bool IonAwareDPEngine::_has_explicit_terminal_scaffold_ends(std::string_view sequence,
                                                            const PairList& pairs) const {
  const auto& prefixes = params_.terminal_scaffold_primer_prefixes;
  const auto& suffixes = params_.terminal_scaffold_primer_suffixes;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return starts_with(sequence, p); }) &&
         std::any_of(suffixes.begin(), suffixes.end(),
                     [&](const std::string& s) { return ends_with(sequence, s); }) &&
         _is_terminal_scaffold_loop(pairs, static_cast<int>(sequence.size()));
}

std::vector<PairList> IonAwareDPEngine::_terminal_internal_clusters(
    const PairList& pairs, int n, const std::optional<PairSet>& terminal_pair_set) {
  PairSet terminal;
  if (terminal_pair_set) {
    terminal = *terminal_pair_set;
  } else {
    const int stem = _terminal_stem_length(pairs, n);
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

std::vector<int> IonAwareDPEngine::_internal_cluster_lengths_from_dot(std::string_view dot, int n) {
  const auto pairs = _pairs_from_dot_bracket(dot);
  if (!pairs) return {};
  std::vector<int> lengths;
  for (const auto& cluster : _terminal_internal_clusters(*pairs, n))
    lengths.push_back(static_cast<int>(cluster.size()));
  return lengths;
}

// ---- Penalties and scores ----

double IonAwareDPEngine::_terminal_scaffold_bulge_penalty(PairList pairs) const {
  if (pairs.size() < 2) return 0.0;
  std::sort(pairs.begin(), pairs.end());
  double penalty = 0.0;
  for (std::size_t k = 1; k < pairs.size(); ++k) {
    const auto& [pi, pj] = pairs[k - 1];
    const auto& [i, j] = pairs[k];
    if (i <= pi || j >= pj) continue;
    penalty += params_.terminal_scaffold_bulge_penalty_kcal *
               (std::max(0, i - pi - 1) + std::max(0, pj - j - 1));
  }
  return penalty;
}

double IonAwareDPEngine::_fragmentation_penalty(const PairList& pairs) {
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

std::optional<double> IonAwareDPEngine::_score_terminal_scaffold_topology(
    std::string_view sequence, const PairList& pairs, const IonConditions& c,
    std::optional<int> min_internal_stack) const {
  const int min_stack = min_internal_stack.value_or(params_.terminal_scaffold_internal_min_stack);
  auto score = _score_pair_topology(sequence, pairs, c);
  if (!score) return std::nullopt;
  const PairSet set(pairs.begin(), pairs.end());
  PairSet terminal;
  for (const auto& p : _terminal_scaffold_pairs(sequence))
    if (set.count(p)) terminal.insert(p);
  double energy =
      *score + _terminal_scaffold_bulge_penalty(PairList(terminal.begin(), terminal.end()));
  const int n = static_cast<int>(sequence.size());
  for (const auto& cluster : _terminal_internal_clusters(pairs, n, terminal)) {
    const int length = static_cast<int>(cluster.size());
    if (length < min_stack || length > params_.terminal_scaffold_internal_max_stack)
      return std::nullopt;
    const PairSet cluster_set(cluster.begin(), cluster.end());
    const auto& [first_i, first_j] = cluster.front();
    const int loop = _innermost_loop_size(first_i, first_j, cluster_set);
    energy += params_.terminal_internal_loop_base_penalty_kcal +
              params_.terminal_internal_loop_penalty_kcal_per_nt * loop;
  }
  return energy;
}

// ---- Internal stack clusters ----

bool IonAwareDPEngine::_internal_stack_candidate_allowed(std::string_view loop,
                                                         const PairList& cluster) const {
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
  return gc >= params_.terminal_internal_mixed_stem_min_loop_gc;
}

IonAwareDPEngine::ClusterScore IonAwareDPEngine::_internal_stack_candidate_score(
    std::string_view loop, const PairList& cluster) {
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
  const int size = _innermost_loop_size(cluster.front().first, cluster.front().second, set);
  return {orientation - 0.25 * std::abs(size - 5), -size, -cluster.front().first};
}

std::vector<std::pair<IonAwareDPEngine::ClusterScore, PairList>>
IonAwareDPEngine::_stack_run_candidates(std::string_view loop, const PairSet& forbidden) const {
  const int length = static_cast<int>(loop.size());
  const int min_stack = params_.terminal_scaffold_internal_min_stack;
  std::vector<std::pair<ClusterScore, PairList>> candidates;
  for (int i = 0; i < length; ++i) {
    for (int j = i + params_.min_hairpin_loop + 1; j < length; ++j) {
      PairList run;
      for (int a = i, b = j; b - a - 1 >= params_.min_hairpin_loop && !forbidden.count({a, b}) &&
                             _can_pair(loop, a, b);
           ++a, --b)
        run.emplace_back(a, b);
      const int run_length = static_cast<int>(run.size());
      if (run_length < min_stack) continue;
      for (int take = std::min(run_length, params_.terminal_scaffold_internal_max_stack);
           take >= min_stack; --take) {
        PairList cluster(run.begin(), run.begin() + take);
        if (_internal_stack_candidate_allowed(loop, cluster))
          candidates.emplace_back(_internal_stack_candidate_score(loop, cluster),
                                  std::move(cluster));
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return better_score(a.first, b.first); });
  return candidates;
}

PairList IonAwareDPEngine::_place_internal_clusters(std::string_view loop,
                                                    const PairSet& forbidden) const {
  std::vector<PairList> kept;
  std::vector<char> used(loop.size(), 0);
  for (auto& [score, cluster] : _stack_run_candidates(loop, forbidden)) {
    if (static_cast<int>(kept.size()) >= params_.terminal_scaffold_internal_max_clusters) break;
    if (std::get<0>(score) < params_.terminal_internal_mfe_min_score) continue;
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

PairList IonAwareDPEngine::_terminal_internal_loop_pairs(std::string_view sequence,
                                                         int terminal_stem_len,
                                                         const PairSet& forbidden) const {
  const int n = static_cast<int>(sequence.size());
  const int first = terminal_stem_len;
  const int last = n - terminal_stem_len - 1;
  const int loop_length = last - first + 1;
  if (terminal_stem_len < params_.terminal_scaffold_internal_min_terminal_pairs ||
      loop_length < params_.single_large_loop_min_loop_nt)
    return {};
  PairSet local;
  for (const auto& [i, j] : forbidden)
    if (i >= first && j <= last) local.insert({i - first, j - first});
  PairList pairs = _place_internal_clusters(sequence.substr(first, loop_length), local);
  for (auto& [i, j] : pairs) {
    i += first;
    j += first;
  }
  return pairs;
}

// ---- Candidates ----

std::pair<std::string, PairList> IonAwareDPEngine::_prefer_single_large_loop(
    std::string_view sequence, const std::string& dot, const PairList& pairs) const {
  (void)sequence;
  if (static_cast<int>(pairs.size()) < params_.single_large_loop_min_pairs) return {dot, pairs};
  const PairSet set(pairs.begin(), pairs.end());
  PairList best;
  int best_loop = -1;
  for (const auto& p : pairs) {
    if (!is_helix_start(p, set)) continue;
    PairList helix = helix_from(p.first, p.second, set);
    if (static_cast<int>(helix.size()) < params_.single_large_loop_min_pairs) continue;
    const int loop = helix.back().second - helix.back().first - 1;
    if (loop < params_.single_large_loop_min_loop_nt) continue;
    if (helix.size() > best.size() || (helix.size() == best.size() && loop > best_loop)) {
      best = std::move(helix);
      best_loop = loop;
    }
  }
  if (best.empty() || best.size() == pairs.size()) return {dot, pairs};
  return {_dot_from_pairs(static_cast<int>(dot.size()), best), best};
}

std::optional<WcFold> IonAwareDPEngine::_reference_seed(const std::string& sequence,
                                                        const IonConditions& c) const {
  const auto raw = reference_fold(sequence, c.temp_c);
  if (!raw || raw->dot_bracket.size() != sequence.size()) return std::nullopt;
  const auto parsed = _pairs_from_dot_bracket(raw->dot_bracket);
  if (!parsed) return std::nullopt;
  const int n = static_cast<int>(sequence.size());
  PairList pairs;
  for (const auto& [i, j] : *parsed)
    if (_can_pair(sequence, i, j)) pairs.emplace_back(i, j);
  std::string dot = _dot_from_pairs(n, pairs);
  // Only reached for a scaffold with the loose switch off, so always collapse.
  std::tie(dot, pairs) = _prefer_single_large_loop(sequence, dot, pairs);
  if (pairs.empty()) return open_chain(sequence.size());
  const auto energy = _score_pair_topology(sequence, pairs, c);
  if (!energy) return std::nullopt;
  if (*energy > -params_.open_chain_threshold_kcal) return open_chain(sequence.size());
  return WcFold{std::move(dot), *energy, std::move(pairs)};
}

std::optional<WcFold> IonAwareDPEngine::_terminal_scaffold_seed(const std::string& sequence,
                                                                const IonConditions& c,
                                                                const PairSet& forbidden) const {
  const PairList terminal = _terminal_scaffold_pairs(sequence);
  if (terminal.empty() || static_cast<int>(terminal.size()) < params_.terminal_scaffold_min_pairs)
    return std::nullopt;
  const auto& inner = terminal.back();
  if (inner.second - inner.first - 1 < params_.single_large_loop_min_loop_nt) return std::nullopt;
  for (const auto& p : terminal)
    if (forbidden.count(p)) return std::nullopt;
  PairList pairs = terminal;
  const PairList internal =
      _terminal_internal_loop_pairs(sequence, static_cast<int>(terminal.size()), forbidden);
  pairs.insert(pairs.end(), internal.begin(), internal.end());
  std::sort(pairs.begin(), pairs.end());
  const auto score = _score_terminal_scaffold_topology(sequence, pairs, c);
  if (!score || *score > -params_.open_chain_threshold_kcal) return std::nullopt;
  return WcFold{_dot_from_pairs(static_cast<int>(sequence.size()), pairs), *score, pairs};
}

// ---- Strict selection ----

Selection IonAwareDPEngine::_best_scaffold_structure(const std::string& sequence,
                                                     const IonConditions& c,
                                                     const PairSet& forbidden) const {
  const int n = static_cast<int>(sequence.size());
  const double margin = params_.topology_seed_margin_kcal;
  const double gap = params_.topology_seed_fragmentation_gap;
  const double threshold = -params_.open_chain_threshold_kcal;

  const auto reference = _reference_seed(sequence, c);
  WcFold current = _solve(sequence, c, forbidden);

  if (const auto seed = _terminal_scaffold_seed(sequence, c, forbidden)) {
    const double fc = _fragmentation_penalty(current.pairs);
    const double fs = _fragmentation_penalty(seed->pairs);
    if ((seed->energy <= current.energy + margin || fc >= fs + gap) &&
        (seed->energy < current.energy || fs < fc))
      current = *seed;
  }

  const bool reference_allowed =
      reference && std::none_of(reference->pairs.begin(), reference->pairs.end(),
                                [&](const IndexPair& p) { return forbidden.count(p) > 0; });
  if (reference_allowed) {
    const double fc = _fragmentation_penalty(current.pairs);
    const double fs = _fragmentation_penalty(reference->pairs);
    const bool within_margin = reference->energy <= current.energy + margin;
    const bool already_terminal = _is_terminal_scaffold_loop(current.pairs, n);
    // The loop entropy is far softer than a real hairpin-loop penalty, so an empty primer
    // stem can outscore a better local fold; when the reference folder pairs an end of the
    // sequence elsewhere, its topology wins.
    const bool bare_override = already_terminal && _is_bare_terminal_scaffold(current.pairs, n) &&
                               _is_end_anchored(reference->pairs, n);
    if (bare_override || (!already_terminal && (within_margin || fc >= fs + gap) &&
                          (reference->energy < current.energy || fs < fc)))
      current = *reference;
  }

  auto watson_crick = [&]() -> Selection {
    if (current.energy > threshold) return {std::string(n, '.'), 0.0, {}, 0.0, false};
    return {current.dot_bracket, current.energy, current.pairs, 0.0, false};
  };

  const auto g4 = _best_g4_candidate(sequence, find_g4_motifs(sequence), c, "confident");
  if (!g4) return watson_crick();
  if (_has_explicit_terminal_scaffold_ends(sequence, current.pairs) &&
      g4->energy >= current.energy - params_.g4_terminal_scaffold_margin_kcal)
    return watson_crick();
  if (g4->energy < current.energy) {
    if (g4->energy > threshold) return {std::string(n, '.'), 0.0, {}, 0.0, false};
    return {g4->dot_bracket, g4->energy, {}, g4->cation_correction, true};
  }
  return watson_crick();
}

}  // namespace coilwork
