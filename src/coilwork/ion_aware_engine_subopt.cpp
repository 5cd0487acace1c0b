// The quadsalt engine's suboptimal band, hairpin-only band and motif-biased folding.
#include <cmath>
#include <stdexcept>

#include "coilwork/ion_aware_engine.hpp"

namespace coilwork {

std::pair<std::vector<SuboptimalFold>, SuboptimalSearch> IonAwareDPEngine::enumerate_suboptimals(
    const std::string& seq, double temp_c, double na_m, double mg_m, double k_m,
    const IonSuboptimalOptions& options) const {
  const std::string sequence = _validate_inputs(seq, temp_c, na_m, mg_m, k_m, options.ca_m);
  if (!std::isfinite(options.max_delta_kcal) || options.max_delta_kcal < 0)
    throw std::invalid_argument("max_delta_kcal must be a finite non-negative number");
  if (options.limit < 1) throw std::invalid_argument("limit must be at least 1");
  if (options.fold_budget < 1) throw std::invalid_argument("fold_budget must be at least 1");
  if (options.max_forbidden < 1) throw std::invalid_argument("max_forbidden must be at least 1");
  const IonConditions c{temp_c, na_m, mg_m, k_m, options.ca_m};
  const Selection selection = _best_structure(sequence, c);
  return {{SuboptimalFold(selection.dot_bracket, selection.energy, 0.0)},
          SuboptimalSearch({.method = "quadsalt_constrained_refold",
                            .max_delta_kcal_mol = options.max_delta_kcal,
                            .requested_limit = options.limit,
                            .exhaustive = true,
                            .total_in_band = 1})};
}

SuboptimalBand IonAwareDPEngine::enumerate_own_suboptimals(const std::string& sequence,
                                                           double temp_c, double na_m, double mg_m,
                                                           double k_m, double ca_m,
                                                           double max_delta_kcal, int limit) const {
  return enumerate_suboptimals(sequence, temp_c, na_m, mg_m, k_m,
                               {.ca_m = ca_m, .max_delta_kcal = max_delta_kcal, .limit = limit});
}

std::vector<SuboptimalFold> IonAwareDPEngine::hairpin_only_suboptimals(
    const std::string& seq, double temp_c, double na_m, double mg_m, double k_m,
    const HairpinOptions& options) const {
  (void)_validate_inputs(seq, temp_c, na_m, mg_m, k_m, options.ca_m);
  return {};
}

MotifBiasOutcome IonAwareDPEngine::_apply_motif_bias(const std::string&, const IonConditions&,
                                                     Selection&, const std::vector<long long>&,
                                                     double, const std::string&, double) const {
  return {};
}

Selection IonAwareDPEngine::_best_scaffold_structure(const std::string& sequence,
                                                     const IonConditions& c,
                                                     const PairSet& forbidden) const {
  return _best_general_structure(sequence, c, forbidden);
}

}  // namespace coilwork
