#pragma once
// The quadsalt engine: a Watson-Crick topology from the nearest-neighbour folder, re-scored
// for Na+, K+, Mg2+, Ca2+ and temperature, competing against a compact G-quadruplex model.
// Its building blocks are free functions in coilwork::quadsalt, one header per concern:
// scoring.hpp, g4_model.hpp, selection.hpp and band.hpp.
//
// The engine keeps only its configuration; every fold builds its own salt function and
// matrices, so one engine may fold on several threads at once.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/models.hpp"
#include "coilwork/quadsalt/g4_model.hpp"
#include "coilwork/quadsalt/types.hpp"

namespace coilwork {

class IonAwareDPEngine : public FoldEngine {
 public:
  static constexpr const char* NAME = "quadsalt";
  static constexpr const char* DISPLAY_NAME = "quadsalt v0.5";
  static constexpr const char* BACKEND = "quadsalt";
  static constexpr const char* MODEL_VERSION = "quadsalt_v0_5";
  // QGRS bounds of the G4 gates and the de-duplication overlap of all_g4_folds.
  static constexpr int LOOSE_G4_MAX_LOOP_NT = quadsalt::LOOSE_G4_MAX_LOOP_NT;
  static constexpr int LOOSE_G4_MAX_SPAN_NT = quadsalt::LOOSE_G4_MAX_SPAN_NT;
  static constexpr double G4_DEDUP_OVERLAP = quadsalt::G4_DEDUP_OVERLAP;

  explicit IonAwareDPEngine(IonAwareParams params = {}, const IonAwareOptions& options = {});

  std::string name() const override { return NAME; }
  EngineKind kind() const override { return EngineKind::IonAware; }
  // Its parameters are DNA's: RNA is better served by the ViennaRNA engine.
  EngineCapabilities capabilities() const override {
    return {.takes_calcium = true,
            .band_in_fold = true,
            .folds_g4 = true,
            .scaffold_switch = true,
            .fast_backend = true,
            .motif_positions = true,
            .alternatives = true,
            .folds_rna_natively = false,
            .band_refold_budget = QUADSALT_REFOLD_BUDGET};
  }
  const IonAwareParams& params() const { return model_.params; }
  // Coefficients and switches together, as the quadsalt helpers take them.
  const IonAwareModel& model() const { return model_; }
  bool loose_scaffold_enabled() const { return model_.loose_scaffold; }
  bool fast_backend_enabled() const { return model_.fast_backend; }
  const std::string& nucleic_type() const { return model_.nucleic_type; }

  // ---- Public operations ----
  FoldResult fold(const std::string& seq, const Buffer& buffer,
                  const FoldOptions& options = {}) const override;

  std::pair<std::vector<SuboptimalFold>, SuboptimalSearch> enumerate_suboptimals(
      const std::string& seq, double temp_c, double na_m, double mg_m, double k_m = 0.0,
      const IonSuboptimalOptions& options = {}) const;
  SuboptimalBand enumerate_own_suboptimals(const std::string& sequence, const Buffer& buffer,
                                           double max_delta_kcal, int limit,
                                           const ProgressCallback& on_progress) const override;
  // hairpin_only_suboptimals and all_g4_folds as the engine interface offers them.
  std::vector<AlternativeFold> hairpin_alternatives(const std::string& seq, const Buffer& buffer,
                                                    double max_delta_kcal,
                                                    int limit) const override;
  std::vector<AlternativeFold> g4_alternatives(const std::string& seq,
                                               const Buffer& buffer) const override;

  std::vector<SuboptimalFold> hairpin_only_suboptimals(const std::string& seq, double temp_c,
                                                       double na_m, double mg_m, double k_m = 0.0,
                                                       const HairpinOptions& options = {}) const;

  std::optional<G4Fold> alternative_g4_fold(const std::string& seq, double temp_c, double na_m,
                                            double mg_m, double k_m = 0.0,
                                            const G4FoldOptions& options = {}) const;
  std::vector<G4Fold> all_g4_folds(const std::string& seq, double temp_c, double na_m, double mg_m,
                                   double k_m = 0.0, double ca_m = 0.0) const;

 private:
  IonAwareModel model_;

  // The model a band is scored with: the reference folder, whatever the fast-DP switch says.
  IonAwareModel band_model() const {
    IonAwareModel m = model_;
    m.fast_backend = false;
    return m;
  }

  std::string build_notes(const std::string& sequence, bool input_had_u, const IonConditions& c,
                          const Selection& selection, const MotifBiasOutcome& bias,
                          std::size_t motif_count, const std::optional<double>& subopt_delta,
                          std::size_t subopt_count) const;
};

}  // namespace coilwork
