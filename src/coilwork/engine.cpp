#include "coilwork/engine.hpp"

#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "coilwork/nn/seqfold_engine.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/vienna/vienna_services.hpp"
#include "coilwork/vienna/viennarna_engine.hpp"
#include "thermo/dot_bracket.hpp"

namespace coilwork {

SuboptimalBand FoldEngine::enumerate_own_suboptimals(const std::string&, double, double, double,
                                                     double, double, double max_delta_kcal,
                                                     int limit) const {
  return {{},
          SuboptimalSearch({.method = "not_supported_by_backend",
                            .max_delta_kcal_mol = max_delta_kcal,
                            .requested_limit = limit,
                            .exhaustive = false,
                            .total_in_band = 0})};
}

std::unique_ptr<FoldEngine> get_engine(const std::string& name, const EngineOptions& options) {
  const std::optional<GQuadCationBiasParams> cation =
      options.gquad_cation_params ? options.gquad_cation_params : options.gquad_k_params;
  if (name == "quadsalt" || name == "ion-aware-dp")
    return std::make_unique<IonAwareDPEngine>(
        IonAwareParams{}, IonAwareOptions{.loose_scaffold = options.loose_scaffold,
                                          .loose_g4 = options.loose_g4,
                                          .fast_backend = options.fast_backend,
                                          .nucleic_type = options.nucleic_type});
  if (name == "viennarna")
    return std::make_unique<ViennaRNAEngine>(options.nucleic_type, options.gquad, cation);
  if (name == "viennarna+mg2")
    return std::make_unique<ViennaRNAMg2Engine>(options.nucleic_type, options.gquad,
                                                options.mg2_params, cation);
  if (name == "seqfold") return std::make_unique<SeqfoldEngine>(options.nucleic_type);
  throw std::invalid_argument(fmt::format(
      "Unknown engine: '{}'. Available: seqfold, viennarna, viennarna+mg2, quadsalt", name));
}

SuboptimalBand enumerate_suboptimals(const FoldEngine& engine, const std::string& sequence,
                                     double temp_c, double na_m, double mg_m, double k_m,
                                     double max_delta_kcal, int limit,
                                     const ProgressCallback& on_progress, double ca_m) {
  if (max_delta_kcal < 0) throw std::invalid_argument("max_delta_kcal must be non-negative");
  if (limit < 1) throw std::invalid_argument("limit must be at least 1");
  switch (engine.kind()) {
    case EngineKind::Seqfold: {
      std::optional<nnfold::NNTable> table;
      if (const auto* seqfold = dynamic_cast<const SeqfoldEngine*>(&engine))
        table = nnfold::table_of_type(seqfold->nucleic_type());
      auto [folds, found] = enumerate_seqfold_suboptimals(sequence, temp_c,
                                                          {.max_delta_kcal = max_delta_kcal,
                                                           .limit = limit,
                                                           .on_progress = on_progress,
                                                           .table = table});
      return {std::move(folds), SuboptimalSearch({.method = "seqfold_constrained_refold",
                                                  .max_delta_kcal_mol = max_delta_kcal,
                                                  .requested_limit = limit,
                                                  .exhaustive = false,
                                                  .total_in_band = found})};
    }
    case EngineKind::ViennaRNA:
    case EngineKind::ViennaRNAMg2:
      return vienna_wuchty_suboptimals(engine, sequence, temp_c, na_m, mg_m, k_m, max_delta_kcal,
                                       limit);
    default:
      // Any other engine answers through its own enumeration (none by default).
      return engine.enumerate_own_suboptimals(sequence, temp_c, na_m, mg_m, k_m, ca_m,
                                              max_delta_kcal, limit);
  }
}

double intra_motif_paired_fraction(const std::string& dot_bracket,
                                   const std::vector<long long>& motif_positions) {
  if (motif_positions.empty() || dot_bracket.empty()) return 0.0;
  const std::set<long long> motif(motif_positions.begin(), motif_positions.end());
  const long long n = static_cast<long long>(dot_bracket.size());
  long long inside = 0;
  for (long long p : motif)
    if (p >= 1 && p <= n) ++inside;
  if (inside == 0) return 0.0;
  long long intra = 0;
  for (const auto& [open, close] : thermo::read_brackets(dot_bracket).pairs)
    if (motif.count(open + 1) && motif.count(close + 1)) intra += 2;
  return static_cast<double>(intra) / static_cast<double>(inside);
}

}  // namespace coilwork
