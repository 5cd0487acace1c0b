#pragma once
// The folding-engine interface, the registry of engine keys and the generic
// suboptimal enumeration that dispatches on the engine.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/buffer.hpp"
#include "coilwork/models.hpp"
#include "coilwork/vienna/ion_params.hpp"

namespace coilwork {

using ProgressCallback = std::function<void(long long done, long long planned)>;

// Named inputs of FoldEngine::fold. The motif options mean what the same-named
// FoldRequest fields mean; the suboptimal settings concern the engines that offer a band.
struct FoldOptions {
  std::vector<long long> prefer_unpaired_positions;  // 1-based
  double prefer_unpaired_bonus_kcal = 0.5;
  std::string prefer_unpaired_mode = "soft";
  double hard_safety_threshold = 0.4;
  // A band of suboptimal structures this wide (kcal/mol) computed inside the fold, for the
  // engines whose capabilities say `band_in_fold`; the others ignore it.
  std::optional<double> suboptimal_delta_kcal;
  int suboptimal_limit = 5;
  // Reports of a band computed inside the fold: refolds done against the search's budget.
  ProgressCallback on_progress{};
};

// Which family an engine belongs to.
enum class EngineKind { Other, Seqfold, ViennaRNA, ViennaRNAMg2, IonAware };

using SuboptimalBand = std::pair<std::vector<SuboptimalFold>, SuboptimalSearch>;

// What an engine can do; callers ask this instead of comparing engine keys.
struct EngineCapabilities {
  bool takes_salt = true;             // Na+, K+ and Mg2+ enter the scoring
  bool takes_calcium = false;         // Ca2+ enters the scoring (the others fold as if it were 0)
  bool band_in_fold = false;          // fold() computes a suboptimal band when asked for one
  bool pair_probabilities = false;    // base-pair probabilities from a partition function
  bool folds_g4 = false;              // G-quadruplexes appear among its structures
  bool gquad_switch = false;          // EngineOptions::gquad can switch its G-quadruplex model off
  bool scaffold_switch = false;       // EngineOptions::loose_scaffold changes its fold
  bool fast_backend = false;          // EngineOptions::fast_backend changes its fold
  bool motif_positions = false;       // honours prefer_unpaired_positions
  bool forced_pairs = false;          // can force arbitrary pairs (the forced-pair fold's model)
  bool evaluates_structures = false;  // evaluate_structure gives a structure's energy
  bool alternatives = false;          // offers hairpin-only and G-quadruplex alternatives
  bool folds_rna_natively = true;     // its model is meant for RNA as well as DNA
  bool band_without_mg = false;       // its band is empty whenever Mg2+ is present
  int band_refold_budget = 0;         // refolds a band may spend (0: the band costs no refolds)

  bool operator==(const EngineCapabilities&) const = default;
};

// A fold under forced pairs: the lowest structure that holds every pair and, when a band was
// asked for, the band of structures that all hold them, scored alike.
struct ForcedPairRun {
  std::string sequence;  // the working sequence
  std::string dot_bracket;
  double dg_kcal_mol = 0.0;
  // Whether the G-quadruplex model took part: it is left out when a quadruplex over a forced
  // base would hide a pair (quadruplexes are not subject to forced pairs).
  bool gquad = true;
  std::optional<SuboptimalBand> band;
};

// A structure an engine offers beside its fold: a hairpin-only or a G-quadruplex alternative.
struct AlternativeFold {
  std::string dot_bracket;
  double dg_kcal_mol = 0.0;
};

class FoldEngine {
 public:
  virtual ~FoldEngine() = default;
  virtual std::string name() const { return "abstract"; }
  virtual EngineKind kind() const { return EngineKind::Other; }
  virtual EngineCapabilities capabilities() const { return {}; }

  virtual FoldResult fold(const std::string& seq, const Buffer& buffer,
                          const FoldOptions& options = {}) const = 0;

  // The engine's suboptimal enumeration; engines without one answer an empty band searched by
  // "not_supported_by_backend". `on_progress` reports (work done, work planned) where the
  // engine can.
  virtual SuboptimalBand enumerate_own_suboptimals(const std::string& sequence,
                                                   const Buffer& buffer, double max_delta_kcal,
                                                   int limit,
                                                   const ProgressCallback& on_progress) const;

  // For engines whose capabilities say `forced_pairs`: the fold under the engine's own model with
  // every pair (1-based, i < j, applied in the given order) forced in all loop contexts, and with
  // `band_delta_kcal` the structures within that width above it that hold every pair (at most
  // `band_limit`, lowest first). std::runtime_error when the pairs cannot all hold; the others
  // throw std::logic_error.
  virtual ForcedPairRun fold_with_forced_pairs(const std::string& sequence, const Buffer& buffer,
                                               const std::vector<std::pair<int, int>>& forced_pairs,
                                               std::optional<double> band_delta_kcal = std::nullopt,
                                               int band_limit = 5) const;

  // The G-quadruplex channel coefficients the engine adds to a G-quadruplex's energy, if any;
  // the forced-pair fold takes the selected engine's correction from here.
  virtual std::optional<GQuadCationBiasParams> cation_correction_params() const {
    return std::nullopt;
  }

  // The free energy (kcal/mol) of a given structure under the engine's model, for engines whose
  // capabilities say `evaluates_structures`; nothing otherwise. A structure the model cannot
  // form gives IMPOSSIBLE_KCAL or more, or std::invalid_argument.
  virtual std::optional<double> evaluate_structure(const std::string& /*sequence*/, const Buffer&,
                                                   const std::string& /*dot_bracket*/) const {
    return std::nullopt;
  }

  // Alternatives for engines whose capabilities say `alternatives`; none otherwise.
  // Hairpin-only structures within max_delta_kcal of the hairpin-only minimum, at most `limit`.
  virtual std::vector<AlternativeFold> hairpin_alternatives(const std::string&, const Buffer&,
                                                            double /*max_delta_kcal*/,
                                                            int /*limit*/) const {
    return {};
  }
  // One G-quadruplex fold per G-rich stretch, lowest energy first.
  virtual std::vector<AlternativeFold> g4_alternatives(const std::string&, const Buffer&) const {
    return {};
  }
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
// The engine a fold uses when nobody chose one: the window, the batch view, batch and the
// command line alike.
inline constexpr const char* DEFAULT_ENGINE_KEY = "quadsalt";

// A new engine for the key on every call; std::invalid_argument for an unknown key.
std::unique_ptr<FoldEngine> get_engine(const std::string& name, const EngineOptions& options = {});

// The capabilities of the engine a key names (std::invalid_argument for an unknown key), for
// callers that decide before they make the engine.
EngineCapabilities engine_capabilities(const std::string& name);

// The key that folds a sequence of this nucleic type for the chosen key: an engine whose model
// is meant for DNA only hands RNA to the ViennaRNA engine.
std::string engine_key_for(const std::string& name, const std::string& nucleic_type);

// A band of suboptimal structures within max_delta_kcal above the MFE, at most `limit`,
// lowest energy first, with the record of how they were searched.
// Ca2+ reaches only the engines that take it.
SuboptimalBand enumerate_suboptimals(const FoldEngine& engine, const std::string& sequence,
                                     const Buffer& buffer, double max_delta_kcal, int limit,
                                     const ProgressCallback& on_progress = nullptr);

// Fraction of the (1-based) motif positions that pair with another motif position.
double intra_motif_paired_fraction(const std::string& dot_bracket,
                                   const std::vector<long long>& motif_positions);

}  // namespace coilwork
