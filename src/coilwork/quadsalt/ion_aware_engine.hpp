#pragma once
// The quadsalt engine: a Watson-Crick topology from the nearest-neighbour folder, re-scored
// for Na+, K+, Mg2+, Ca2+ and temperature, competing against a compact G-quadruplex model.
//
// The engine keeps only its configuration; every fold builds its own salt function and
// matrices, so one engine may fold on several threads at once.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "coilwork/engine.hpp"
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
  double g4_permissive_tetrad_kcal = 1.7;
  double g4_strong_tetrad_kcal = 4.0;
  double g4_permissive_temp_kcal_per_c_tetrad = 0.105;
  double g4_strong_temp_kcal_per_c_tetrad = 0.21;
  double g4_k_site_kcal = 2.0;
  double g4_na_site_kcal = 1.2;
  double g4_ref_m = 0.001;
  double g4_k_topology_mult_parallel = 1.3;
  double g4_k_topology_mult_antiparallel = 0.7;
  double g4_k_topology_mult_hybrid = 1.0;
  double g4_na_topology_mult_parallel = 0.75;
  double g4_na_topology_mult_antiparallel = 1.4;
  double g4_na_topology_mult_hybrid = 1.0;
  double g4_mg_site_kcal = 0.3;
  double g4_ca_site_kcal = 0.4;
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

// The only pairs the engine forms by itself, keyed by the 5' base then the 3' base.
// Absent for any other pair (G-T and G-U included).
std::optional<PairThermo> pair_thermo(char five_prime, char three_prime);

// Sequence normalisation of the engine: whitespace removed, upper case, U read as T for DNA
// and T as U for RNA; std::invalid_argument for empty, foreign letters or fewer than 4 nt.
std::string _normalize_nucleic(const std::string& raw, const std::string& nucleic_type);
std::string _normalize_dna(const std::string& raw);

// The shared DNA Mathews 2004 parameter set behind every salt term. Built once and shared
// (thread-safe); reset drops it so that the next salt function builds it again.
void _ensure_dna_params_loaded();
void reset_dna_params_cache();
// How many times the shared set has been built in this process (for tests of the cache).
int dna_params_build_count();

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
};

// The outcome of structure selection. A selected G4 has no pairs (even with flanking
// brackets) and carries its cation correction; otherwise the correction is 0.0.
struct Selection {
  std::string dot_bracket;
  double energy = 0.0;
  PairList pairs;
  double g4_cation_correction = 0.0;
  bool g4_selected = false;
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
  int fold_budget = 220;
  int max_forbidden = 4;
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

class IonAwareDPEngine : public FoldEngine {
 public:
  static constexpr const char* NAME = "quadsalt";
  static constexpr const char* DISPLAY_NAME = "quadsalt v0.4";
  static constexpr const char* BACKEND = "quadsalt";
  static constexpr const char* MODEL_VERSION = "quadsalt_v0_4";
  // QGRS bounds of the G4 gates and the de-duplication overlap of all_g4_folds.
  static constexpr int LOOSE_G4_MAX_LOOP_NT = 7;
  static constexpr int LOOSE_G4_MAX_SPAN_NT = 30;
  static constexpr double G4_DEDUP_OVERLAP = 0.5;

  explicit IonAwareDPEngine(IonAwareParams params = {}, const IonAwareOptions& options = {});

  std::string name() const override { return NAME; }
  EngineKind kind() const override { return EngineKind::IonAware; }
  const IonAwareParams& params() const { return params_; }
  bool loose_scaffold_enabled() const { return loose_scaffold_; }
  bool fast_backend_enabled() const { return fast_backend_; }
  const std::string& nucleic_type() const { return nucleic_type_; }

  // ---- Public operations ----
  FoldResult fold(const std::string& seq, double temp_c, double na_m, double mg_m, double k_m = 0.0,
                  const FoldOptions& options = {}) const override;

  std::pair<std::vector<SuboptimalFold>, SuboptimalSearch> enumerate_suboptimals(
      const std::string& seq, double temp_c, double na_m, double mg_m, double k_m = 0.0,
      const IonSuboptimalOptions& options = {}) const;
  SuboptimalBand enumerate_own_suboptimals(const std::string& sequence, double temp_c, double na_m,
                                           double mg_m, double k_m, double ca_m,
                                           double max_delta_kcal, int limit) const override;

  std::vector<SuboptimalFold> hairpin_only_suboptimals(const std::string& seq, double temp_c,
                                                       double na_m, double mg_m, double k_m = 0.0,
                                                       const HairpinOptions& options = {}) const;

  std::optional<G4Fold> alternative_g4_fold(const std::string& seq, double temp_c, double na_m,
                                            double mg_m, double k_m = 0.0,
                                            const G4FoldOptions& options = {}) const;
  std::vector<G4Fold> all_g4_folds(const std::string& seq, double temp_c, double na_m, double mg_m,
                                   double k_m = 0.0, double ca_m = 0.0) const;

  // ---- Building blocks of the pipeline (public so the engine's tests can reach them) ----

  // Normalised sequence; std::invalid_argument on bad input.
  std::string _validate_inputs(const std::string& seq, double temp_c, double na_m, double mg_m,
                               double k_m, double ca_m) const;
  bool _can_pair(std::string_view sequence, int i, int j) const;
  static std::optional<PairList> _pairs_from_dot_bracket(std::string_view dot);
  static std::string _dot_from_pairs(int length, const PairList& pairs);
  PairList _terminal_scaffold_pairs(std::string_view sequence) const;
  bool _is_aptamer_scaffold(std::string_view sequence) const;

  Selection _best_structure(const std::string& sequence, const IonConditions& c,
                            const PairSet& forbidden = {}) const;
  // The strict selection for primer-flanked constructs (loose-scaffold switch off).
  Selection _best_scaffold_structure(const std::string& sequence, const IonConditions& c,
                                     const PairSet& forbidden = {}) const;
  Selection _best_general_structure(const std::string& sequence, const IonConditions& c,
                                    const PairSet& forbidden = {}) const;
  // The general Watson-Crick fold; absent when the reference folder is unavailable.
  std::optional<WcFold> _general_wc_fold(const std::string& sequence, const IonConditions& c) const;
  // Closes G·T / G·U mismatches between two helices. Returns the zipped fold and the count.
  std::pair<WcFold, int> _zip_wobble_pairs(std::string_view sequence, const std::string& dot,
                                           const PairList& pairs) const;

  // Scoring model.
  double _salt_ddg(int n_pairs, double na_m, double mg_m, double k_m, double ca_m) const;
  SaltFunction _salt_ddg_fn(const std::string& sequence, const IonConditions& c) const;
  double _pair_energy(std::string_view sequence, int i, int j, const IonConditions& c,
                      bool include_long_pair_penalty = true) const;
  double _helix_start_penalty(std::string_view sequence, int i, int j) const;
  bool _is_stack(std::string_view sequence, int i, int j) const;
  std::optional<double> _score_pair_topology(std::string_view sequence, const PairList& pairs,
                                             const IonConditions& c) const;
  static int _innermost_loop_size(int i, int j, const PairSet& pairs);
  static double _loop_entropy_penalty(int loop_nt);
  WcFold _solve(std::string_view sequence, const IonConditions& c,
                const PairSet& forbidden = {}) const;

  // G-quadruplex model.
  static bool _g4_motif_passes_qgrs_bounds(const G4Motif& motif);
  bool _g4_motif_is_confident(const G4Motif& motif) const;
  static std::vector<IndexPair> _g_runs_in_span(std::string_view sequence, int start, int end,
                                                int min_len);
  std::pair<std::string, double> _g4_dot_bracket(std::string_view sequence, const G4Motif& motif,
                                                 const IonConditions& c) const;
  double _g4_cation_correction(const std::vector<G4Motif>& motifs, double na_m, double k_m,
                               double mg_m = 0.0, double ca_m = 0.0) const;
  std::vector<G4Candidate> _iter_g4_candidates(std::string_view sequence,
                                               const std::vector<G4Motif>& motifs,
                                               const IonConditions& c,
                                               std::string_view gate = "qgrs") const;
  std::optional<G4Fold> _best_g4_candidate(std::string_view sequence,
                                           const std::vector<G4Motif>& motifs,
                                           const IonConditions& c,
                                           std::string_view gate = "confident") const;
  static std::set<int> _g4_marked_positions(std::string_view dot);

  // Aptamer-scaffold selection: candidates.
  std::optional<WcFold> _reference_seed(const std::string& sequence, const IonConditions& c) const;
  std::optional<WcFold> _terminal_scaffold_seed(const std::string& sequence, const IonConditions& c,
                                                const PairSet& forbidden = {}) const;
  PairList _terminal_internal_loop_pairs(std::string_view sequence, int terminal_stem_len,
                                         const PairSet& forbidden = {}) const;
  PairList _place_internal_clusters(std::string_view loop, const PairSet& forbidden = {}) const;
  // Internal stack clusters of a loop with their scores, best first.
  using ClusterScore = std::tuple<double, int, int>;
  std::vector<std::pair<ClusterScore, PairList>> _stack_run_candidates(
      std::string_view loop, const PairSet& forbidden = {}) const;
  bool _internal_stack_candidate_allowed(std::string_view loop, const PairList& cluster) const;
  static ClusterScore _internal_stack_candidate_score(std::string_view loop,
                                                      const PairList& cluster);

  // Aptamer-scaffold selection: scores and shape tests.
  std::optional<double> _score_terminal_scaffold_topology(
      std::string_view sequence, const PairList& pairs, const IonConditions& c,
      std::optional<int> min_internal_stack = std::nullopt) const;
  double _terminal_scaffold_bulge_penalty(PairList pairs) const;
  static double _fragmentation_penalty(const PairList& pairs);
  std::pair<std::string, PairList> _prefer_single_large_loop(std::string_view sequence,
                                                             const std::string& dot,
                                                             const PairList& pairs) const;
  bool _is_single_large_loop(const PairList& pairs) const;
  bool _is_terminal_scaffold_loop(const PairList& pairs, int n) const;
  bool _is_bare_terminal_scaffold(const PairList& pairs, int n) const;
  static bool _is_end_anchored(const PairList& seed_pairs, int n);
  bool _has_explicit_terminal_scaffold_ends(std::string_view sequence, const PairList& pairs) const;
  // Pairs (k, n-1-k) present for k = 0, 1, ... up to the first missing one.
  static int _terminal_stem_length(const PairList& pairs, int n);
  static std::vector<PairList> _terminal_internal_clusters(
      const PairList& pairs, int n, const std::optional<PairSet>& terminal_pair_set = std::nullopt);
  static std::vector<int> _internal_cluster_lengths_from_dot(std::string_view dot, int n);

  // Suboptimal band helpers.
  std::pair<std::vector<SuboptimalFold>, SuboptimalSearch> _enumerate_general_suboptimals(
      const std::string& sequence, const IonConditions& c, double max_delta_kcal, int limit) const;
  using RankedStructure = std::pair<std::string, double>;  // dot-bracket, energy
  static std::vector<RankedStructure> _ensure_terminal_suboptimal_diversity(
      const std::vector<RankedStructure>& ranked, int n, int limit);
  static std::size_t _terminal_diversity_replacement_index(
      const std::vector<RankedStructure>& selected, int n);
  std::map<std::string, double> _seeded_pair_drop_variants(std::string_view sequence,
                                                           const PairList& pairs,
                                                           const IonConditions& c) const;
  static std::vector<PairList> _internal_stack_length_variants(const PairList& pairs, int n);
  void _add_seeded_variant(std::map<std::string, double>& variants, std::string_view sequence,
                           const PairList& pairs, const IonConditions& c) const;

  // Motif-biased folding: may replace the selection; positions are 1-based within 1..n.
  MotifBiasOutcome _apply_motif_bias(const std::string& sequence, const IonConditions& c,
                                     Selection& selection, const std::vector<long long>& positions,
                                     double bonus_kcal, const std::string& mode,
                                     double safety_threshold) const;
  static double _g4_position_overlap(const std::set<int>& a, const std::set<int>& b);

 private:
  IonAwareParams params_;
  bool loose_scaffold_ = true;
  bool fast_backend_ = false;
  std::string nucleic_type_ = "dna";

  // Outside components: the reference folder, the fast DP and thermo's salt evaluation.
  // Each answers absent when its component fails or is missing.
  std::optional<WcFold> reference_fold(const std::string& sequence, double temp_c) const;
  std::optional<WcFold> fast_fold(const std::string& sequence, double temp_c) const;
  using ExactSaltFunction = std::function<std::optional<double>(const std::string& dot)>;
  ExactSaltFunction thermo_salt_function(const std::string& sequence, const IonConditions& c) const;
  std::string build_notes(const std::string& sequence, bool input_had_u, const IonConditions& c,
                          const Selection& selection, const MotifBiasOutcome& bias,
                          std::size_t motif_count, const std::optional<double>& subopt_delta,
                          std::size_t subopt_count) const;
};

}  // namespace coilwork
