#pragma once
// The quadsalt engine's suboptimal band helpers: the general band (the reference folder's band
// re-scored with the salt term), seeded scaffold variants, terminal diversity, and
// motif-biased folding (a re-rank over a small band or a constrained refold).
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coilwork/models.hpp"
#include "coilwork/quadsalt/types.hpp"

namespace coilwork::quadsalt {

// The reference folder's band re-scored with the salt term, deltas from its own minimum.
// `on_progress` hears the reference band's refolds against its budget.
std::pair<std::vector<SuboptimalFold>, SuboptimalSearch> enumerate_general_suboptimals(
    const IonAwareModel& m, const std::string& sequence, const IonConditions& c,
    double max_delta_kcal, int limit,
    const std::function<void(long long, long long)>& on_progress = {});

using RankedStructure = std::pair<std::string, double>;  // dot-bracket, energy
std::vector<RankedStructure> ensure_terminal_suboptimal_diversity(
    const std::vector<RankedStructure>& ranked, int n, int limit);
std::size_t terminal_diversity_replacement_index(const std::vector<RankedStructure>& selected,
                                                 int n);
std::map<std::string, double> seeded_pair_drop_variants(const IonAwareParams& p,
                                                        std::string_view sequence,
                                                        const PairList& pairs,
                                                        const IonConditions& c);
std::vector<PairList> internal_stack_length_variants(const PairList& pairs, int n);

// Motif-biased folding: may replace the selection; positions are 1-based within 1..n.
MotifBiasOutcome apply_motif_bias(const IonAwareModel& m, const std::string& sequence,
                                  const IonConditions& c, Selection& selection,
                                  const std::vector<long long>& positions, double bonus_kcal,
                                  const std::string& mode, double safety_threshold);

}  // namespace coilwork::quadsalt
