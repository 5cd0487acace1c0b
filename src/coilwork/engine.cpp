#include "coilwork/engine.hpp"

#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "coilwork/nn/seqfold_engine.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/vienna/viennarna_engine.hpp"
#include "thermo/dot_bracket.hpp"

namespace coilwork {

SuboptimalBand FoldEngine::enumerate_own_suboptimals(const std::string&, const Buffer&,
                                                     double max_delta_kcal, int limit,
                                                     const ProgressCallback&) const {
  return {{},
          SuboptimalSearch({.method = "not_supported_by_backend",
                            .max_delta_kcal_mol = max_delta_kcal,
                            .requested_limit = limit,
                            .exhaustive = false,
                            .total_in_band = 0})};
}

ForcedPairRun FoldEngine::fold_with_forced_pairs(const std::string&, const Buffer&,
                                                 const std::vector<std::pair<int, int>>&,
                                                 std::optional<double>, int) const {
  throw std::logic_error("the " + name() + " engine cannot force base pairs");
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

EngineCapabilities engine_capabilities(const std::string& name) {
  return get_engine(name)->capabilities();
}

std::string engine_key_for(const std::string& name, const std::string& nucleic_type) {
  if (nucleic_type == "rna" && !engine_capabilities(name).folds_rna_natively) return "viennarna";
  return name;
}

SuboptimalBand enumerate_suboptimals(const FoldEngine& engine, const std::string& sequence,
                                     const Buffer& buffer, double max_delta_kcal, int limit,
                                     const ProgressCallback& on_progress) {
  if (max_delta_kcal < 0) throw std::invalid_argument("max_delta_kcal must be non-negative");
  if (limit < 1) throw std::invalid_argument("limit must be at least 1");
  Buffer conditions = buffer;
  if (!engine.capabilities().takes_calcium) conditions.ca_m = 0.0;
  return engine.enumerate_own_suboptimals(sequence, conditions, max_delta_kcal, limit, on_progress);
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
