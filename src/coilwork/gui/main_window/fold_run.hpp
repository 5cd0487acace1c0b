#pragma once
// The road of one fold from the main window's inputs to the payloads of the structure cards:
// the fold request, the engine and its options, the MFE (forced pairs through the forced-pair
// ViennaRNA fold), the suboptimal band, the quadsalt hairpin and G-quadruplex alternatives,
// card titles, candidate-set Boltzmann probabilities and the Max # / coverage selection.
//
// Qt-free: the window supplies the inputs and shows what comes back; everything here is tested
// without a display.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/models.hpp"
#include "coilwork/vienna/ion_params.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork::gui {

using thermo::GAS_CONSTANT_KCAL;
using thermo::KELVIN_OFFSET;
inline constexpr double BOLTZMANN_EXPONENT_CLAMP = 700.0;
// Suboptimals asked for while probability coverage decides how many cards to show.
inline constexpr int SUBOPTIMAL_SEARCH_CAP = 60;
inline constexpr int HAIRPIN_ALTERNATIVE_LIMIT = 5;
inline constexpr const char* PROBABILITY_NOTE = "candidate-set estimate";
inline constexpr const char* GQUAD_SUBOPT_DISABLED_METHOD = "disabled_for_viennarna+gquad";

// The buffer of the condition sliders.
struct ConditionValues {
  double temp_c = 25.0;
  double na_m = 0.0;
  double mg_m = 0.0;
  double k_m = 0.0;
  double ca_m = 0.0;
};

// The sequence box text and the sliders as a validated request: surrounding whitespace removed
// ("sequence is empty" when nothing is left), RNA when the text holds a "U", else DNA; the
// request's own validation messages pass through unchanged (all std::invalid_argument).
FoldRequest build_fold_request(const std::string& sequence_text, const ConditionValues& c);

// "+" and "~" mark quadruplex guanines.
bool has_g4_marks(std::string_view dot_bracket);
// Card grouping key: "g4" for structures with quadruplex marks, "hairpin" otherwise.
std::string category_for(std::string_view dot_bracket);

// ---- Titles ----

// "K⁺", "Na⁺", "Mg²⁺" or "Ca²⁺" for a dominant cation, nothing without one.
std::optional<std::string> cation_tag(const std::optional<std::string>& cation);
// "MFE  [key]", or for a quadruplex MFE with a region "MFE  ·  topology[  ·  tag]  [key]"; the
// regions are read from the dot-bracket with the cation as context.
std::string mfe_title(const std::string& dot_bracket, const std::string& sequence,
                      const std::string& key, const std::optional<std::string>& cation);
std::string suboptimal_title(int k);  // "Suboptimal #k", k 1-based
// "Hairpin MFE  [key, no G4]" for k = 1, "Hairpin k  [key, no G4]" after it.
std::string hairpin_title(int k, const std::string& key);
// "G-quadruplex k" when the engine gave several quadruplex folds, else "G-quadruplex
// alternative"; then the topology and cation parts (each "·  " + value when present) and
// "[key]", every run of four spaces made two in one left-to-right pass, ends trimmed.
std::string g4_alternative_title(int number, int total, const std::string& topology,
                                 const std::optional<std::string>& tag, const std::string& key);

// ---- Ranking and selection ----

struct DisplayLimits {
  int max_display = 5;               // the "Max #" value
  bool coverage = true;              // stop once the cumulative probability reaches the target
  int coverage_target_percent = 90;  // 50 to 99
};

struct RankedSelection {
  std::vector<StructurePayload> kept;  // with probabilities, best first
  // Set when coverage is on and the kept structures fall short of the target.
  std::optional<std::string> coverage_note;
};

// Candidates sorted by ΔG (ties by dot-bracket, by character code), each given its Boltzmann
// probability within the candidate set at the temperature and the running cumulative one,
// then cut by the Max # cap (and, with coverage on, after the first reaching the target).
// With `keep_first` the first candidate (the fold's own structure) stays first and only the
// others are sorted; the probabilities are still measured from the lowest ΔG.
std::vector<StructurePayload> rank_by_boltzmann(std::vector<StructurePayload> candidates,
                                                double temp_c, bool keep_first = false);
RankedSelection rank_and_filter(std::vector<StructurePayload> candidates, double temp_c,
                                const DisplayLimits& limits, bool keep_first = false);
// Payloads ordered by ΔG, ties by dot-bracket (by character code).
void sort_by_energy(std::vector<StructurePayload>::iterator first,
                    std::vector<StructurePayload>::iterator last);

// ---- Status texts ----
// An energy with its sign and two decimals; a value that rounds to zero is "0.00".
std::string signed_energy_text(double kcal_mol);
std::string coverage_status_text(double cumulative, int max_display);
std::string fold_ok_status_text(double mfe_dg, std::size_t shown);
std::string mfe_text_status(double mfe_dg, const std::string& dot_bracket);
inline constexpr const char* GQUAD_SUBOPT_DISABLED_TEXT =
    "Suboptimals disabled — ViennaRNA's Wuchty subopt corrupts the heap when the MFE contains a "
    "G-quadruplex (a known libRNA bug on Windows). Showing the MFE only. Switch to the quadsalt "
    "engine to enumerate suboptimals for G4 folds.";

// Progress shown while the suboptimals are searched: 100 * done / total truncated, 0 when the
// total is 0, kept within 0..99 so the bar reaches 100 only when the cards are drawn.
int progress_percent(long long done, long long total);

// Structures the suboptimal search is asked for: the cap while coverage decides, else Max #.
int suboptimal_search_limit(const DisplayLimits& limits);

// ---- Cost of a run ----

// A fold whose estimated time is above this asks first whether to skip the suboptimals.
inline constexpr double LONG_FOLD_SECONDS = 30.0;

struct FoldCostEstimate {
  std::size_t length = 0;
  int refold_budget = 0;  // refolds the suboptimal search may run
  double seconds = 0.0;
};

enum class LongFoldChoice { WithSuboptimals, WithoutSuboptimals, Cancel };

// Time of a run on this machine class, from the sequence length and the refold budget of the
// engine's suboptimal search (the reference fill grows as n^4, each refold as a share of it);
// the constants come from bench/gui/fold_cost_bench. Runs without suboptimals, with the
// ViennaRNA engines or with forced pairs are cheap and estimated as such.
struct FoldRunSettings;
FoldCostEstimate estimate_fold_cost(std::size_t length, const FoldRunSettings& settings,
                                    bool constrained);
// The question asked before a long run.
std::string long_fold_question(const FoldCostEstimate& estimate);

// ---- The run ----

// Options of one run, read from the window at the moment of the click.
struct FoldRunSettings {
  std::string engine_key = "quadsalt";  // empty means "viennarna"
  bool gquad = true;
  bool loose_scaffold = true;  // honoured only for "quadsalt"
  bool fast_backend = true;    // honoured only for "quadsalt"
  bool suboptimals = true;
  double energy_window_kcal = 5.0;
  DisplayLimits limits{};
  bool show_position_ticks = false;
};

// The MFE fold with forced pairs: working sequence, structure and ΔG (no cation correction).
struct ForcedPairFold {
  std::string sequence;
  std::string dot_bracket;
  double dg_kcal_mol = 0.0;
};

// The services a run calls, replaceable in tests.
struct FoldServices {
  std::function<std::unique_ptr<FoldEngine>(const std::string& key, const EngineOptions& options)>
      get_engine;
  // (sequence, conditions, nucleic type, G-quad flag, 1-based forced pairs).
  std::function<ForcedPairFold(const std::string& sequence, const ConditionValues& c,
                               const std::string& nucleic_type, bool gquad,
                               const std::vector<std::pair<int, int>>& forced_pairs)>
      forced_pair_fold;
  // The quadruplex channel coefficients an engine carries (the ViennaRNA engines), if any.
  std::function<std::optional<GQuadCationBiasParams>(const FoldEngine& engine)> cation_params;
};

// The registry, the forced-pair ViennaRNA fold and the ViennaRNA engines' coefficients.
const FoldServices& default_fold_services();

struct FoldRunHooks {
  ProgressCallback on_progress;  // reports of the suboptimal search
  // Status-bar messages of the run, with their time-outs in milliseconds.
  std::function<void(const std::string& text, int timeout_ms)> on_status;
};

struct FoldRunOutcome {
  // The engine's fold, or the band's structure when the band held a lower one (its notes say
  // so).
  FoldResult mfe;
  // The fold's own structure first, then the ranked, cut candidates and the quadsalt
  // alternatives not among them, by ΔG.
  std::vector<StructurePayload> payloads;
  // An explanation that follows the fold summary (ViennaRNA's disabled suboptimals).
  std::optional<std::string> suboptimal_notice;
};

// The MFE of a run: the engine's fold, or with hard constraints (0-based pairs) the
// forced-pair fold labelled key + "+hc" with the engine's channel correction added. Given a
// band (width in kcal/mol, limit), the engine computes it inside the fold (its
// suboptimal_folds), so that the MFE is the lowest structure found under the band's scoring.
struct FoldBand {
  double max_delta_kcal = 0.0;
  int limit = 1;
  ProgressCallback on_progress = nullptr;  // the band's refolds against its budget
};
FoldResult fold_mfe(const FoldEngine& engine, const FoldRequest& request, const std::string& key,
                    bool gquad, const std::set<std::pair<int, int>>& hard_constraints,
                    const FoldServices& services, const std::optional<FoldBand>& band = {});

// One whole run. Errors of the engine lookup and the MFE fold propagate; a failing suboptimal
// search is reported through on_status and the run goes on; failing alternatives give none.
FoldRunOutcome run_fold(const FoldRequest& request, const FoldRunSettings& settings,
                        const std::set<std::pair<int, int>>& hard_constraints,
                        const FoldRunHooks& hooks = {},
                        const FoldServices& services = default_fold_services());

}  // namespace coilwork::gui
