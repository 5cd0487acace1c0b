#pragma once
// The two engines that fold with the thermo library (ViennaRNA's energy model) and add the
// system's own treatment of the buffer's ions:
//  - "viennarna": Na+ + K+ as monovalent salt, Mg2+ folded into that salt value through the
//    von Ahsen Na+ equivalent (in mmol/L);
//  - "viennarna+mg2": Na+ + K+ as salt, Mg2+ as a per-loop bonus the fold asks for through the
//    generic soft-constraint callback.
// Both weigh the G-quadruplex channel sites' cations inside the fold (a shifted quadruplex
// stacking term) and honour the motif options (soft bonus, hard exclusion with its safety check).
// Neither takes Ca2+. An engine holds only its configuration and builds new fold compounds for
// every fold.
#include <memory>
#include <optional>
#include <string>

#include "coilwork/engine.hpp"
#include "coilwork/vienna/ion_params.hpp"
#include "coilwork/vienna/viennarna_engine_corrections.hpp"
#include "thermo/constraints.hpp"
#include "thermo/fold_compound.hpp"

namespace coilwork {

// Everything a fold compound of a ViennaRNA engine is built from, for one sequence and buffer.
struct ViennaFoldSetup {
  std::string working_sequence;  // upper case; U -> T for DNA, T -> U for RNA
  std::shared_ptr<const thermo::ParameterSet> parameters;
  std::string parameter_set_name;  // "DNA_Mathews2004" or "RNA_Turner2004"
  thermo::ModelDetails model;
  double salt_input_m = 0.0;                         // before the 0.0001 floor of the model
  std::optional<thermo::LoopCallback> mg2_callback;  // bound when present

  // A new fold compound with the callback bound.
  thermo::FoldCompound make_fold_compound() const;
};

// Common configuration and fold pipeline of the two ViennaRNA engines.
class ViennaRNAEngineBase : public FoldEngine {
 public:
  const std::string& nucleic_type() const { return nucleic_type_; }
  bool gquad() const { return gquad_; }
  // The G-quadruplex channel coefficients; changes made through this reference affect
  // later folds.
  GQuadCationBiasParams& gquad_cation_params() { return gquad_cation_params_; }
  const GQuadCationBiasParams& gquad_cation_params() const { return gquad_cation_params_; }
  // Older name of gquad_cation_params.
  const GQuadCationBiasParams& gquad_k_params() const { return gquad_cation_params_; }

  // Parameter set, working sequence, salt input, model details and (for the Mg2+ engine with
  // Mg2+ present) the per-loop callback for one fold.
  ViennaFoldSetup setup(const std::string& seq, double temp_c, double na_m, double mg_m,
                        double k_m) const;

  // Ca2+ plays no part.
  FoldResult fold(const std::string& seq, const Buffer& buffer,
                  const FoldOptions& options = {}) const override;
  // ViennaRNA's Wuchty enumeration (vienna_wuchty_suboptimals).
  SuboptimalBand enumerate_own_suboptimals(const std::string& sequence, const Buffer& buffer,
                                           double max_delta_kcal, int limit,
                                           const ProgressCallback& on_progress) const override;
  // The engine's own fold compound with the pairs forced (forced_pair_run); the Mg2+ engine with
  // Mg2+ present has no band ("disabled_for_viennarna+mg2"), as without forced pairs.
  ForcedPairRun fold_with_forced_pairs(const std::string& sequence, const Buffer& buffer,
                                       const std::vector<std::pair<int, int>>& forced_pairs,
                                       std::optional<double> band_delta_kcal = std::nullopt,
                                       int band_limit = 5) const override;
  // The thermo library's evaluation of the structure with this engine's model (no channel
  // correction).
  std::optional<double> evaluate_structure(const std::string& sequence, const Buffer& buffer,
                                           const std::string& dot_bracket) const override;
  std::optional<GQuadCationBiasParams> cation_correction_params() const override {
    return gquad_cation_params_;
  }

 protected:
  // std::invalid_argument "nucleic_type must be 'dna' or 'rna'" for another type.
  ViennaRNAEngineBase(std::string nucleic_type, bool gquad,
                      const std::optional<GQuadCationBiasParams>& gquad_cation_params,
                      const std::optional<GQuadCationBiasParams>& gquad_k_params);

  // Salt handed to the model for the buffer (before the floor).
  virtual double salt_input(double monovalent_m, double mg_m) const = 0;
  // The per-loop Mg2+ callback, when this engine binds one for mg_m.
  virtual std::optional<thermo::LoopCallback> loop_callback(double mg_m) const = 0;
  // The engine-specific part of the notes' facts.
  virtual void describe(ViennaNoteFacts& facts) const = 0;

 private:
  std::string nucleic_type_;
  bool gquad_;
  GQuadCationBiasParams gquad_cation_params_;
};

class ViennaRNAEngine : public ViennaRNAEngineBase {
 public:
  static constexpr const char* NAME = "viennarna";

  explicit ViennaRNAEngine(std::string nucleic_type = "dna", bool gquad = true,
                           const std::optional<GQuadCationBiasParams>& gquad_cation_params = {},
                           const std::optional<GQuadCationBiasParams>& gquad_k_params = {});

  std::string name() const override { return NAME; }
  EngineKind kind() const override { return EngineKind::ViennaRNA; }
  EngineCapabilities capabilities() const override {
    return {.pair_probabilities = true,
            .folds_g4 = gquad(),
            .gquad_switch = true,
            .motif_positions = true,
            .forced_pairs = true,
            .evaluates_structures = true};
  }

 protected:
  double salt_input(double monovalent_m, double mg_m) const override;
  std::optional<thermo::LoopCallback> loop_callback(double mg_m) const override;
  void describe(ViennaNoteFacts& facts) const override;
};

class ViennaRNAMg2Engine : public ViennaRNAEngineBase {
 public:
  static constexpr const char* NAME = "viennarna+mg2";

  explicit ViennaRNAMg2Engine(std::string nucleic_type = "dna", bool gquad = true,
                              const std::optional<Mg2BiasParams>& mg2_params = {},
                              const std::optional<GQuadCationBiasParams>& gquad_cation_params = {},
                              const std::optional<GQuadCationBiasParams>& gquad_k_params = {});

  std::string name() const override { return NAME; }
  EngineKind kind() const override { return EngineKind::ViennaRNAMg2; }
  EngineCapabilities capabilities() const override {
    return {.pair_probabilities = true,
            .folds_g4 = gquad(),
            .gquad_switch = true,
            .motif_positions = true,
            .forced_pairs = true,
            .evaluates_structures = true,
            .band_without_mg = true};
  }
  // The per-loop coefficients; changes made through this reference affect later folds.
  Mg2BiasParams& mg2_params() { return mg2_params_; }
  const Mg2BiasParams& mg2_params() const { return mg2_params_; }

 protected:
  double salt_input(double monovalent_m, double mg_m) const override;
  std::optional<thermo::LoopCallback> loop_callback(double mg_m) const override;
  void describe(ViennaNoteFacts& facts) const override;

 private:
  Mg2BiasParams mg2_params_;
};

// The per-loop Mg2+ callback for a fold compound: the hairpin, interior (stacks included) and
// multibranch bonuses of make_mg2_loop_bonus for the decomposition kind, 0 for any other.
// The formula errors of mg2_loop_term propagate when it is made.
thermo::LoopCallback make_mg2_callback(double mg_m, const Mg2BiasParams& params);

// Parameter set and working sequence of a nucleic type ("dna" or "rna"); the name is the one
// the notes quote ("DNA_Mathews2004", "RNA_Turner2004").
struct NucleicParameters {
  std::shared_ptr<const thermo::ParameterSet> parameters;
  std::string name;
  std::string working_sequence;
};
NucleicParameters nucleic_parameters(const std::string& nucleic_type, const std::string& seq);

// Model details with the engines' salt floor: temperature, max(salt, 0.0001), gquad.
thermo::ModelDetails vienna_model_details(double temp_c, double salt_input_m, bool gquad);

}  // namespace coilwork
