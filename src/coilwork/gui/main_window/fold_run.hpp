#pragma once
// The main window's side of the fold road: the request from the sequence box and the sliders,
// the window's run settings, the cost estimate of a run and the status texts. The road itself
// (engine, band, alternatives, titles, ranking) is coilwork/fold/fold_road.hpp; here its cards
// become the payloads the grid draws.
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

#include "coilwork/buffer.hpp"
#include "coilwork/engine.hpp"
#include "coilwork/fold/fold_road.hpp"
#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/models.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork::gui {

using thermo::GAS_CONSTANT_KCAL;
using thermo::KELVIN_OFFSET;
// Suboptimals asked for while probability coverage decides how many cards to show.
inline constexpr int SUBOPTIMAL_SEARCH_CAP = 60;

// The buffer of the condition sliders.
using ConditionValues = Buffer;

// The sequence box text and the sliders as a validated request: surrounding whitespace removed
// ("sequence is empty" when nothing is left), RNA when the text holds a "U", else DNA; the
// request's own validation messages pass through unchanged (all std::invalid_argument).
FoldRequest build_fold_request(const std::string& sequence_text, const Buffer& buffer);

// A FASTA record pasted into the sequence box: the name (first word of the ">" line) and the
// sequence with every blank removed. The header line ends at the first line break; when the box
// already flattened the breaks to spaces, the trailing words made only of sequence letters are
// the sequence. Nothing when the text does not start with ">".
struct PastedRecord {
  std::string name;
  std::string sequence;
};
std::optional<PastedRecord> split_fasta_record(const std::string& text);

// ---- Ranking and selection of payloads (the road's, for the grid's own records) ----

using RankedSelection = RankedCards<StructurePayload>;
std::vector<StructurePayload> rank_by_boltzmann(std::vector<StructurePayload> candidates,
                                                double temp_c, bool keep_first = false);
RankedSelection rank_and_filter(std::vector<StructurePayload> candidates, double temp_c,
                                const DisplayLimits& limits, bool keep_first = false);
// Payloads ordered by ΔG, ties by dot-bracket (by character code).
void sort_by_energy(std::vector<StructurePayload>::iterator first,
                    std::vector<StructurePayload>::iterator last);

// ---- Status texts ----
std::string fold_ok_status_text(double mfe_dg, std::size_t shown);
std::string mfe_text_status(double mfe_dg, const std::string& dot_bracket);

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
// the constants come from bench/gui/fold_cost_bench. Runs without suboptimals, with engines
// whose band costs no refolds or with forced pairs are cheap and estimated as such.
struct FoldRunSettings;
FoldCostEstimate estimate_fold_cost(std::size_t length, const FoldRunSettings& settings,
                                    bool constrained);
// The question asked before a long run.
std::string long_fold_question(const FoldCostEstimate& estimate);

// ---- The run ----

// Options of one run, read from the window at the moment of the click.
struct FoldRunSettings {
  std::string engine_key = DEFAULT_ENGINE_KEY;  // empty means the default engine
  bool gquad = true;                            // engines with a G-quadruplex switch
  bool loose_scaffold = true;                   // engines with a scaffold switch
  bool fast_backend = true;  // engines with a fast backend, runs without suboptimals
  bool suboptimals = true;
  double energy_window_kcal = 5.0;
  DisplayLimits limits{};
  bool show_position_ticks = false;

  // The selected key, the default engine's when none is selected.
  std::string key() const { return engine_key.empty() ? DEFAULT_ENGINE_KEY : engine_key; }
};

// The road request of a window run: the band and the alternatives with the "Suboptimals" box,
// the cards ranked and cut by the Max # and coverage settings.
FoldRoadRequest window_road_request(const FoldRequest& request, const FoldRunSettings& settings,
                                    const std::set<std::pair<int, int>>& hard_constraints);

using FoldRunHooks = FoldRoadHooks;

struct FoldRunOutcome {
  FoldResult mfe;
  // The road's cards as payloads, in the road's order.
  std::vector<StructurePayload> payloads;
  // An explanation that follows the fold summary (ViennaRNA's disabled suboptimals).
  std::optional<std::string> suboptimal_notice;
  // What the first card is when it is the strict scaffold selection (for the status bar).
  std::optional<std::string> scaffold_notice;
};

// One whole run through the road (run_fold_road), its cards made payloads with the selected
// key, the request's buffer and the numbers flag.
FoldRunOutcome run_fold(const FoldRequest& request, const FoldRunSettings& settings,
                        const std::set<std::pair<int, int>>& hard_constraints,
                        const FoldRunHooks& hooks = {},
                        const FoldServices& services = default_fold_services());

}  // namespace coilwork::gui
