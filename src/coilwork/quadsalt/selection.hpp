#pragma once
// The quadsalt engine's structure selection: the general path (the Watson-Crick fold with
// wobble zipping against a G-quadruplex) and the strict selection for primer-flanked aptamer
// scaffolds (one terminal stem closing a single large loop, optionally with a few short
// internal stacks), with its candidates, scores and shape tests.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "coilwork/quadsalt/types.hpp"

namespace coilwork::quadsalt {

// ---- Selection ----

// The general path or, for a primed scaffold with the loose switch off, the strict one.
Selection best_structure(const IonAwareModel& m, const std::string& sequence,
                         const IonConditions& c, const PairSet& forbidden = {});
Selection best_general_structure(const IonAwareModel& m, const std::string& sequence,
                                 const IonConditions& c, const PairSet& forbidden = {});
// The strict selection for primer-flanked constructs (loose-scaffold switch off).
Selection best_scaffold_structure(const IonAwareModel& m, const std::string& sequence,
                                  const IonConditions& c, const PairSet& forbidden = {});
// The general Watson-Crick fold; absent when the reference folder is unavailable.
std::optional<WcFold> general_wc_fold(const IonAwareModel& m, const std::string& sequence,
                                      const IonConditions& c);

// ---- Scaffold candidates ----

PairList terminal_scaffold_pairs(const IonAwareParams& p, std::string_view sequence);
bool is_aptamer_scaffold(const IonAwareParams& p, std::string_view sequence);
std::optional<WcFold> reference_seed(const IonAwareModel& m, const std::string& sequence,
                                     const IonConditions& c);
std::optional<WcFold> terminal_scaffold_seed(const IonAwareParams& p, const std::string& sequence,
                                             const IonConditions& c, const PairSet& forbidden = {});
PairList terminal_internal_loop_pairs(const IonAwareParams& p, std::string_view sequence,
                                      int terminal_stem_len, const PairSet& forbidden = {});
PairList place_internal_clusters(const IonAwareParams& p, std::string_view loop,
                                 const PairSet& forbidden = {});
// Internal stack clusters of a loop with their scores, best first.
using ClusterScore = std::tuple<double, int, int>;
std::vector<std::pair<ClusterScore, PairList>> stack_run_candidates(const IonAwareParams& p,
                                                                    std::string_view loop,
                                                                    const PairSet& forbidden = {});
bool internal_stack_candidate_allowed(const IonAwareParams& p, std::string_view loop,
                                      const PairList& cluster);
ClusterScore internal_stack_candidate_score(std::string_view loop, const PairList& cluster);

// ---- Scaffold scores and shape tests ----

std::optional<double> score_terminal_scaffold_topology(
    const IonAwareParams& p, std::string_view sequence, const PairList& pairs,
    const IonConditions& c, std::optional<int> min_internal_stack = std::nullopt);
double terminal_scaffold_bulge_penalty(const IonAwareParams& p, PairList pairs);
double fragmentation_penalty(const PairList& pairs);
std::pair<std::string, PairList> prefer_single_large_loop(const IonAwareParams& p,
                                                          std::string_view sequence,
                                                          const std::string& dot,
                                                          const PairList& pairs);
bool is_single_large_loop(const IonAwareParams& p, const PairList& pairs);
bool is_terminal_scaffold_loop(const IonAwareParams& p, const PairList& pairs, int n);
bool is_bare_terminal_scaffold(const IonAwareParams& p, const PairList& pairs, int n);
bool is_end_anchored(const PairList& seed_pairs, int n);
bool has_explicit_terminal_scaffold_ends(const IonAwareParams& p, std::string_view sequence,
                                         const PairList& pairs);
// Pairs (k, n-1-k) present for k = 0, 1, ... up to the first missing one.
int terminal_stem_length(const PairList& pairs, int n);
std::vector<PairList> terminal_internal_clusters(
    const PairList& pairs, int n, const std::optional<PairSet>& terminal_pair_set = std::nullopt);
std::vector<int> internal_cluster_lengths_from_dot(std::string_view dot, int n);

}  // namespace coilwork::quadsalt
