#pragma once
// The records of the quadsalt engine: its coefficients and switches, the buffer of a fold,
// pair lists and the intermediate folds its helpers pass between them.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/buffer.hpp"
#include "coilwork/g4/g4_energy.hpp"
#include "coilwork/models.hpp"

namespace coilwork {

// Coefficients of the quadsalt model. Energies kcal/mol, concentrations mol/L, lengths nt.
struct IonAwareParams {
  int min_hairpin_loop = 3;
  double helix_initiation_kcal = 0.15;
  double open_chain_threshold_kcal = 0.3;
  double stack_bonus_kcal = 0.15;
  bool wobble_pairs = true;
  double wobble_pair_bonus_kcal = -0.3;
  double bifurcation_penalty_kcal = 1.2;
  int long_pair_penalty_start_nt = 18;
  double long_pair_penalty_kcal_per_nt = 0.25;
  double monovalent_pair_kcal = 0.08;
  double divalent_pair_kcal = 0.12;
  double divalent_ref_m = 0.001;
  double divalent_sat_m = 0.005;
  // The quadruplex free-energy model (stacks, loops, topology, competitive cation sites).
  G4EnergyParams g4_energy = default_g4_energy_params();
  int g4_max_flanking_pairs = 4;
  double g4_flanking_pair_scale = 0.35;
  double g4_terminal_scaffold_margin_kcal = 8.0;
  double topology_seed_margin_kcal = 2.5;
  double topology_seed_fragmentation_gap = 1.5;
  int single_large_loop_min_pairs = 4;
  int single_large_loop_min_loop_nt = 12;
  int terminal_scaffold_min_pairs = 4;
  double terminal_scaffold_bulge_penalty_kcal = 0.35;
  int terminal_scaffold_internal_min_terminal_pairs = 6;
  int terminal_scaffold_internal_min_stack = 3;
  int terminal_scaffold_internal_max_stack = 3;
  int terminal_scaffold_internal_suboptimal_min_stack = 1;
  int terminal_scaffold_internal_max_clusters = 4;
  double terminal_internal_mfe_min_score = 8.0;
  int terminal_internal_mixed_stem_min_loop_gc = 3;
  double terminal_internal_loop_base_penalty_kcal = 2.9;
  double terminal_internal_loop_penalty_kcal_per_nt = 0.11;
  std::vector<std::string> terminal_scaffold_primer_prefixes = {"GACGAC"};
  std::vector<std::string> terminal_scaffold_primer_suffixes = {"GTCGTC", "GCGTC"};

  bool operator==(const IonAwareParams&) const = default;
};

// Enthalpy (kcal/mol) and entropy (kcal/(mol K)) of one Watson-Crick pair.
struct PairThermo {
  double enthalpy;
  double entropy;
};

// Buffer of one fold: temperature in °C and concentrations in mol/L.
struct IonConditions {
  double temp_c = 25.0;
  double na_m = 0.0;
  double mg_m = 0.0;
  double k_m = 0.0;
  double ca_m = 0.0;
};

using IndexPair = std::pair<int, int>;  // 0-based, first < second
using PairList = std::vector<IndexPair>;
using PairSet = std::set<IndexPair>;

// A Watson-Crick fold: dot-bracket, energy and sorted pair list.
struct WcFold {
  std::string dot_bracket;
  double energy = 0.0;
  PairList pairs;
  bool fast_dp = false;  // topology and nearest-neighbour energy from the fast DP
};

// The outcome of structure selection. A selected G4 has no pairs (even with flanking
// brackets) and carries its cation correction; otherwise the correction is 0.0.
struct Selection {
  std::string dot_bracket;
  double energy = 0.0;
  PairList pairs;
  double g4_cation_correction = 0.0;
  bool g4_selected = false;
  bool fast_dp = false;  // the Watson-Crick fold came from the fast DP
  // The fold's own band held a lower structure than the selection, which it replaced.
  bool from_band = false;
};

// A G-quadruplex fold as the public operations report it.
struct G4Fold {
  std::string dot_bracket;
  double energy = 0.0;
  double cation_correction = 0.0;
  bool operator==(const G4Fold&) const = default;
};

struct G4Candidate {
  G4Fold fold;
  G4Motif motif;
};

// Salt ΔΔG (kcal/mol) of a dot-bracket, for one sequence and buffer.
using SaltFunction = std::function<double(const std::string& dot_bracket)>;

struct IonAwareOptions {
  bool loose_scaffold = true;
  std::optional<bool> loose_g4 = std::nullopt;  // older name of loose_scaffold; decides when given
  bool fast_backend = false;
  std::string nucleic_type = "dna";
};

struct G4FoldOptions {
  double ca_m = 0.0;
  std::optional<std::string> exclude_dot = std::nullopt;
};

struct IonSuboptimalOptions {
  double ca_m = 0.0;
  double max_delta_kcal = 5.0;
  int limit = 5;
  int fold_budget = QUADSALT_REFOLD_BUDGET;
  int max_forbidden = 4;
  // (refolds done, refold budget) as the search goes.
  std::function<void(long long done, long long planned)> on_progress{};
};

struct HairpinOptions {
  double ca_m = 0.0;
  double max_delta_kcal = 5.0;
  int limit = 5;
};

// Outcome of the motif-bias step of a fold, for its notes.
struct MotifBiasOutcome {
  bool applied = false;
  std::optional<std::string> mode_used = std::nullopt;
  bool downgraded = false;
  std::optional<double> intra_fraction = std::nullopt;
  // What the notes quote: the motif positions counted, the bonus and the safety threshold.
  std::size_t position_count = 0;
  double bonus_kcal = 0.0;
  double threshold = 0.0;
};

// Everything a fold depends on besides its input: the coefficients and the engine's switches.
struct IonAwareModel {
  IonAwareParams params;
  bool loose_scaffold = true;
  bool fast_backend = false;
  std::string nucleic_type = "dna";
};

}  // namespace coilwork
