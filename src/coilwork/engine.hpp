#pragma once
// The folding-engine interface, the registry of engine keys and the generic
// suboptimal enumeration that dispatches on the engine.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/models.hpp"
#include "coilwork/vienna/ion_params.hpp"

namespace coilwork {

using ProgressCallback = std::function<void(long long done, long long planned)>;

// Named inputs of FoldEngine::fold. The motif options mean what the same-named
// FoldRequest fields mean; ca_m and the suboptimal settings concern the ion-aware engine only.
struct FoldOptions {
  std::vector<long long> prefer_unpaired_positions;  // 1-based
  double prefer_unpaired_bonus_kcal = 0.5;
  std::string prefer_unpaired_mode = "soft";
  double hard_safety_threshold = 0.4;
  double ca_m = 0.0;
  std::optional<double> suboptimal_delta_kcal;
  int suboptimal_limit = 5;
  // Reports of a band computed inside the fold: refolds done against the search's budget.
  ProgressCallback on_progress{};
};

// Which family an engine belongs to; the suboptimal dispatch goes by kind.
enum class EngineKind { Other, Seqfold, ViennaRNA, ViennaRNAMg2, IonAware };

using SuboptimalBand = std::pair<std::vector<SuboptimalFold>, SuboptimalSearch>;

class FoldEngine {
 public:
  virtual ~FoldEngine() = default;
  virtual std::string name() const { return "abstract"; }
  virtual EngineKind kind() const { return EngineKind::Other; }

  virtual FoldResult fold(const std::string& seq, double temp_c, double na_m, double mg_m,
                          double k_m = 0.0, const FoldOptions& options = {}) const = 0;

  // An engine's own suboptimal enumeration (the ion-aware engine has one); engines without one
  // answer an empty band searched by "not_supported_by_backend".
  virtual SuboptimalBand enumerate_own_suboptimals(const std::string& sequence, double temp_c,
                                                   double na_m, double mg_m, double k_m,
                                                   double ca_m, double max_delta_kcal,
                                                   int limit) const;
};

struct EngineOptions {
  std::string nucleic_type = "dna";
  bool gquad = true;
  std::optional<Mg2BiasParams> mg2_params;
  std::optional<GQuadCationBiasParams> gquad_cation_params;
  std::optional<GQuadCationBiasParams> gquad_k_params;  // older name of gquad_cation_params
  bool loose_scaffold = true;
  std::optional<bool> loose_g4;  // older name of loose_scaffold; decides when given
  bool fast_backend = false;
};

inline constexpr const char* ENGINE_KEYS[] = {"seqfold", "viennarna", "viennarna+mg2", "quadsalt"};

// A new engine for the key on every call; std::invalid_argument for an unknown key.
std::unique_ptr<FoldEngine> get_engine(const std::string& name, const EngineOptions& options = {});

// A band of suboptimal structures within max_delta_kcal above the MFE, at most `limit`,
// lowest energy first, with the record of how they were searched.
SuboptimalBand enumerate_suboptimals(const FoldEngine& engine, const std::string& sequence,
                                     double temp_c, double na_m, double mg_m, double k_m,
                                     double max_delta_kcal, int limit,
                                     const ProgressCallback& on_progress = nullptr,
                                     double ca_m = 0.0);

// Fraction of the (1-based) motif positions that pair with another motif position.
double intra_motif_paired_fraction(const std::string& dot_bracket,
                                   const std::vector<long long>& motif_positions);

}  // namespace coilwork
