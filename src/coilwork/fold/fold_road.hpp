#pragma once
// The one road of a fold, shared by the window, the command line and batch: a request (sequence,
// buffer, engine and its switches, band, forced pairs, motif positions) in; the MFE, its band,
// the engine's alternatives and the ordered, titled structures out.
//
// The road decides what every caller would otherwise decide on its own: the engine and its
// options, how the band is searched (inside the fold when the engine offers that, else apart),
// that a band structure below the engine's fold becomes the MFE, how forced pairs are folded,
// the card titles and categories, candidate-set probabilities and the card order.
#include <algorithm>
#include <cmath>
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
#include "coilwork/models.hpp"
#include "coilwork/vienna/ion_params.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork {

inline constexpr double BOLTZMANN_EXPONENT_CLAMP = 700.0;
inline constexpr int HAIRPIN_ALTERNATIVE_LIMIT = 5;
inline constexpr const char* PROBABILITY_NOTE = "candidate-set estimate";
inline constexpr const char* GQUAD_SUBOPT_DISABLED_METHOD = "disabled_for_viennarna+gquad";
inline constexpr const char* GQUAD_SUBOPT_DISABLED_TEXT =
    "Suboptimals disabled — ViennaRNA's suboptimal search is not run when the MFE contains a "
    "G-quadruplex, where it is unreliable. Showing the MFE only. Switch to the quadsalt engine to "
    "enumerate suboptimals for G4 folds.";
// The same, short enough for a status line beside the fold summary.
inline constexpr const char* GQUAD_SUBOPT_DISABLED_SUMMARY =
    "MFE only: no ViennaRNA suboptimals around a G-quadruplex (quadsalt lists them).";

// One structure of a fold as shown: on a card, in a batch item, in an export.
struct FoldCard {
  std::string sequence;
  std::string dot_bracket;
  std::string title;
  double dg_kcal_mol = 0.0;
  double delta_from_mfe_kcal_mol = 0.0;
  std::optional<double> boltzmann_probability{};   // set once ranked
  std::optional<double> cumulative_probability{};  // set once ranked
  std::string probability_note{};
  std::string category{};  // "g4" with quadruplex marks, "hairpin" otherwise
  // What delta_from_mfe_kcal_mol is measured from: the MFE when empty, else this ("lowest").
  std::string delta_reference{};
  // Why the card is what it is, as one short line and in full; empty for ordinary cards.
  std::string note{};
  std::string note_detail{};
  // Where the structure came from.
  enum class Source { Mfe, Band, HairpinAlternative, G4Alternative };
  Source source = Source::Mfe;
};

// How many cards a run shows.
struct DisplayLimits {
  int max_display = 5;               // the "Max #" value
  bool coverage = true;              // stop once the cumulative probability reaches the target
  int coverage_target_percent = 90;  // 50 to 99
};

// A suboptimal band: width above the MFE (kcal/mol) and most structures.
struct BandRequest {
  double max_delta_kcal = 5.0;
  int limit = 5;
};

struct FoldRoadRequest {
  FoldRequest request;  // sequence, nucleic type, buffer and motif options, validated
  std::string engine_key = DEFAULT_ENGINE_KEY;
  bool gquad = true;           // engines with a G-quadruplex switch
  bool loose_scaffold = true;  // engines with a scaffold switch
  bool fast_backend = false;   // engines with a fast backend; never for runs with alternatives
  std::optional<BandRequest> band;
  std::set<std::pair<int, int>> forced_pairs;  // 0-based
  // The engine's hairpin-only and G-quadruplex alternatives, for engines that offer them.
  bool alternatives = false;
  // Rank the candidates by ΔG with candidate-set probabilities and cut them by these limits;
  // absent: the MFE card, then the band in its own order, then the alternatives.
  std::optional<DisplayLimits> limits;
};

// The forced-pair fold: working sequence, structure and ΔG (no cation correction).
struct ForcedPairFold {
  std::string sequence;
  std::string dot_bracket;
  double dg_kcal_mol = 0.0;
};

// The services a road calls, replaceable in tests.
struct FoldServices {
  std::function<std::unique_ptr<FoldEngine>(const std::string& key, const EngineOptions& options)>
      get_engine;
  // (sequence, buffer, nucleic type, G-quad flag, 1-based forced pairs).
  std::function<ForcedPairFold(const std::string& sequence, const Buffer& buffer,
                               const std::string& nucleic_type, bool gquad,
                               const std::vector<std::pair<int, int>>& forced_pairs)>
      forced_pair_fold;
  // The same fold with its band, for the runs of engines that cannot force pairs: (sequence,
  // buffer, nucleic type, G-quad flag, 1-based forced pairs, band) → the fold and, with a band,
  // the structures within it that hold every pair, scored by the same model.
  std::function<ForcedPairRun(const std::string& sequence, const Buffer& buffer,
                              const std::string& nucleic_type, bool gquad,
                              const std::vector<std::pair<int, int>>& forced_pairs,
                              const std::optional<BandRequest>& band)>
      forced_pair_run;
  // The quadruplex channel coefficients an engine adds to its energies, if any.
  std::function<std::optional<GQuadCationBiasParams>(const FoldEngine& engine)> cation_params;
};

// The registry, the forced-pair ViennaRNA fold and the engines' own channel coefficients.
const FoldServices& default_fold_services();

struct FoldRoadHooks {
  ProgressCallback on_progress;  // reports of the suboptimal search
  // Messages of the run with the time (ms) a status bar would show them.
  std::function<void(const std::string& text, int timeout_ms)> on_status;
};

struct FoldRoadResult {
  // The engine's fold, the forced-pair fold, or the band's structure when the band held a lower
  // one (its notes say so). A forced-pair fold carries its band in its suboptimal fields.
  FoldResult mfe;
  // The band as searched (empty without one), with deltas from the MFE. Under forced pairs it is
  // the band of the forced-pair fold: every structure holds every pair, scored like that fold
  // (by the selected engine when it can force pairs, else by the ViennaRNA-compatible library),
  // and the engine's hairpin and G-quadruplex alternatives, which ignore the pairs, are left out.
  std::vector<SuboptimalFold> band;
  std::optional<SuboptimalSearch> search;
  // The MFE card first; then the band's structures other than the MFE (ranked and cut when
  // limits were given); then the alternatives not among them. With limits, everything after
  // the first card is in energy order.
  std::vector<FoldCard> cards;
  // An explanation that follows the fold summary (ViennaRNA's disabled suboptimals; the forced
  // pairs every card holds and who folded them).
  std::optional<std::string> suboptimal_notice;
  // The band search failed with this message; the run went on without it.
  std::optional<std::string> band_error;
  // Set when the first card is the engine's strict scaffold selection: what it is, and how far
  // it lies above the lowest structure shown.
  std::optional<std::string> scaffold_notice;
};

// One whole fold. Errors of the engine lookup and the MFE fold propagate; a failing band is
// reported through on_status ("suboptimal enumeration skipped: ...") and in band_error;
// failing alternatives give none. Checks the stop token between its steps.
FoldRoadResult run_fold_road(const FoldRoadRequest& request, const FoldRoadHooks& hooks = {},
                             const FoldServices& services = default_fold_services());
// The same road on an engine the caller made (with fold_engine_options) and keeps, as batch
// does with one engine per engine key and nucleic type.
FoldRoadResult run_fold_road(const FoldRoadRequest& request, const FoldEngine& engine,
                             const FoldRoadHooks& hooks = {},
                             const FoldServices& services = default_fold_services());

// The engine options the road makes its engine with.
EngineOptions fold_engine_options(const FoldRoadRequest& request);

// ---- Titles ----

// "+" and "~" mark quadruplex guanines.
bool has_g4_marks(std::string_view dot_bracket);
// Card grouping key: "g4" for structures with quadruplex marks, "hairpin" otherwise.
std::string category_for(std::string_view dot_bracket);
// "K⁺", "Na⁺", "Mg²⁺" or "Ca²⁺" for a dominant cation, nothing without one.
std::optional<std::string> cation_tag(const std::optional<std::string>& cation);
// "MFE  [key]", or for a quadruplex MFE with a region "MFE  ·  topology[  ·  tag]  [key]"; the
// regions are read from the dot-bracket with the cation as context.
std::string mfe_title(const std::string& dot_bracket, const std::string& sequence,
                      const std::string& key, const std::optional<std::string>& cation);
// The same in a buffer: the first region's topology and its credited cation (credited_cation),
// as the region texts and the energy model name them.
std::string mfe_title(const std::string& dot_bracket, const std::string& sequence,
                      const std::string& key, const Buffer& buffer);
std::string suboptimal_title(int k);  // "Suboptimal #k", k 1-based
// "Scaffold view  [key]": the strict aptamer-scaffold selection (loose scaffold off).
std::string scaffold_view_title(const std::string& key);
// True when the fold is the engine's strict scaffold selection of a primer-flanked sequence
// drawn as Watson-Crick pairs (its notes say the scaffold was detected with the switch off).
bool is_scaffold_view(const FoldResult& fold);
// What a card folded under forced pairs has in its title's brackets, short enough to stay whole
// on a narrow card: "viennarna, forced" when the selected engine forces them itself,
// "ViennaRNA, forced" when it cannot and the ViennaRNA-compatible library folded them.
std::string forced_pairs_label(const std::string& key, bool engine_forces);
// "Hairpin MFE  [key, no G4]" for k = 1, "Hairpin k  [key, no G4]" after it; "Open chain  [key,
// no G4]" for a dot-bracket without pairs.
std::string hairpin_title(int k, const std::string& key, std::string_view dot_bracket = {});
// "G-quadruplex k" when the engine gave several quadruplex folds, else "G-quadruplex
// alternative"; then the topology and cation parts (each "·  " + value when present) and
// "[key]", every run of four spaces made two in one left-to-right pass, ends trimmed.
std::string g4_alternative_title(int number, int total, const std::string& topology,
                                 const std::optional<std::string>& tag, const std::string& key);

// An energy with its sign and two decimals; a value that rounds to zero is "0.00".
// The text without leading and trailing white space.
std::string trimmed(const std::string& text);
std::string signed_energy_text(double kcal_mol);
std::string coverage_status_text(double cumulative, int max_display);

// ---- Ranking and selection, over any card type with the FoldCard fields ----

// Dot-brackets ordered by character code: "(" < ")" < "+" < "." < "~".
bool dot_bracket_less(const std::string& a, const std::string& b);

// Cards ordered by ΔG, ties by dot-bracket (by character code).
template <class Card>
void sort_by_energy(typename std::vector<Card>::iterator first,
                    typename std::vector<Card>::iterator last) {
  std::stable_sort(first, last, [](const Card& a, const Card& b) {
    if (a.dg_kcal_mol != b.dg_kcal_mol) return a.dg_kcal_mol < b.dg_kcal_mol;
    return dot_bracket_less(a.dot_bracket, b.dot_bracket);
  });
}

template <class Card>
struct RankedCards {
  std::vector<Card> kept;  // with probabilities, best first
  // Set when coverage is on and the kept cards fall short of the target.
  std::optional<std::string> coverage_note;
};

// Candidates sorted by ΔG (ties by dot-bracket, by character code), each given its Boltzmann
// probability within the candidate set at the temperature and the running cumulative one.
// With `keep_first` the first candidate (the fold's own structure) stays first and only the
// others are sorted; the probabilities are still measured from the lowest ΔG.
template <class Card>
std::vector<Card> rank_by_boltzmann(std::vector<Card> candidates, double temp_c,
                                    bool keep_first = false) {
  if (candidates.empty()) return candidates;
  sort_by_energy<Card>(candidates.begin() + (keep_first ? 1 : 0), candidates.end());
  const double rt = thermo::GAS_CONSTANT_KCAL * (temp_c + thermo::KELVIN_OFFSET);
  double lowest = candidates.front().dg_kcal_mol;
  for (const Card& p : candidates) lowest = std::min(lowest, p.dg_kcal_mol);
  std::vector<double> weights;
  double total = 0.0;
  for (const Card& p : candidates) {
    const double x = std::clamp(-(p.dg_kcal_mol - lowest) / rt, -BOLTZMANN_EXPONENT_CLAMP,
                                BOLTZMANN_EXPONENT_CLAMP);
    weights.push_back(std::exp(x));
    total += weights.back();
  }
  if (total == 0.0) total = 1.0;
  double cumulative = 0.0;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const double probability = weights[k] / total;
    cumulative += probability;
    candidates[k].boltzmann_probability = probability;
    candidates[k].cumulative_probability = cumulative;
    candidates[k].probability_note = PROBABILITY_NOTE;
  }
  return candidates;
}

// rank_by_boltzmann, then cut by the Max # cap (and, with coverage on, after the first card
// reaching the target).
template <class Card>
RankedCards<Card> rank_and_filter(std::vector<Card> candidates, double temp_c,
                                  const DisplayLimits& limits, bool keep_first = false) {
  std::vector<Card> ranked = rank_by_boltzmann(std::move(candidates), temp_c, keep_first);
  RankedCards<Card> out;
  const std::size_t cap = static_cast<std::size_t>(std::max(0, limits.max_display));
  if (!limits.coverage) {
    if (ranked.size() > cap) ranked.resize(cap);
    out.kept = std::move(ranked);
    return out;
  }
  const double target = limits.coverage_target_percent / 100.0;
  for (Card& p : ranked) {
    if (out.kept.size() >= cap) break;
    out.kept.push_back(std::move(p));
    if (*out.kept.back().cumulative_probability >= target) break;
  }
  if (!out.kept.empty() && *out.kept.back().cumulative_probability < target)
    out.coverage_note =
        coverage_status_text(*out.kept.back().cumulative_probability, limits.max_display);
  return out;
}

}  // namespace coilwork
