#include "coilwork/fold/fold_road.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "coilwork/cancel.hpp"
#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/vienna/vienna_services.hpp"
#include "coilwork/vienna/viennarna_engine_corrections.hpp"

namespace coilwork {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Python's str.replace: non-overlapping, left to right, one pass.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(text, pos, hit - pos).append(to);
  out.append(text, pos);
  return out;
}

bool contains_dot_bracket(const std::vector<FoldCard>& list, const std::string& dot) {
  return std::any_of(list.begin(), list.end(),
                     [&](const FoldCard& p) { return p.dot_bracket == dot; });
}

std::string pairs_literal(const std::vector<std::pair<int, int>>& pairs) {
  std::string out = "[";
  for (std::size_t k = 0; k < pairs.size(); ++k)
    out += fmt::format("{}({}, {})", k ? ", " : "", pairs[k].first, pairs[k].second);
  return out + "]";
}

void notify(const FoldRoadHooks& hooks, const std::string& text, int timeout_ms) {
  if (hooks.on_status) hooks.on_status(text, timeout_ms);
}

FoldOptions motif_options(const FoldRequest& r) {
  FoldOptions options;
  options.prefer_unpaired_positions = r.prefer_unpaired_positions;
  options.prefer_unpaired_bonus_kcal = r.prefer_unpaired_bonus_kcal;
  options.prefer_unpaired_mode = r.prefer_unpaired_mode;
  options.hard_safety_threshold = r.hard_safety_threshold;
  return options;
}

// The buffer an engine sees: Ca2+ only for the engines that take it.
Buffer engine_buffer(const FoldEngine& engine, const FoldRequest& r) {
  Buffer b = r.buffer();
  if (!engine.capabilities().takes_calcium) b.ca_m = 0.0;
  return b;
}

// A fold under forced pairs and its band.
struct ForcedRun {
  FoldResult mfe;
  std::optional<SuboptimalBand> band;
};

// The fold with forced pairs, its band with it. An engine that can force pairs folds them under
// its own model; for the others the ViennaRNA-compatible library folds them (the one way to
// force arbitrary pairs there), and the selected engine still supplies its quadruplex channel
// correction. Labelled key + "+hc".
ForcedRun forced_pair_fold_run(const FoldEngine& engine, const FoldRoadRequest& road,
                               const FoldServices& services) {
  const FoldRequest& request = road.request;
  const std::vector<std::pair<int, int>> sorted(road.forced_pairs.begin(), road.forced_pairs.end());
  std::vector<std::pair<int, int>> forced;
  for (const auto& [i, j] : sorted) forced.emplace_back(i + 1, j + 1);
  const bool own = engine.capabilities().forced_pairs;
  const Buffer buffer = own ? engine_buffer(engine, request) : request.buffer();
  ForcedPairRun run =
      own ? engine.fold_with_forced_pairs(
                request.sequence, buffer, forced,
                road.band ? std::optional<double>(road.band->max_delta_kcal) : std::nullopt,
                road.band ? road.band->limit : BandRequest{}.limit)
          : services.forced_pair_run(request.sequence, buffer, request.nucleic_type, road.gquad,
                                     forced, road.band);
  double correction = 0.0;
  if (services.cation_params)
    if (const auto params = services.cation_params(engine))
      correction = gquad_cation_correction(run.dot_bracket, buffer, *params);
  FoldResultFields fields;
  fields.sequence = run.sequence;
  fields.temp_c = request.temp_c;
  fields.na_m = request.na_m;
  fields.mg_m = request.mg_m;
  fields.k_m = request.k_m;
  fields.dg_kcal_mol = run.dg_kcal_mol;  // the forced fold's energy holds the channel term
  fields.dot_bracket = run.dot_bracket;
  fields.engine_name = road.engine_key + "+hc";
  fields.ca_m = request.ca_m;
  fields.has_gquad = run.dot_bracket.find('+') != std::string::npos;
  fields.gquad_cation_dg_kcal_mol = correction;
  fields.backend = "viennarna";
  fields.model_version = "coilwork_gui_hc";
  fields.notes = "Hard-constraint pairs enforced: " + pairs_literal(sorted) + ".";
  if (!own)
    fields.notes += " The " + road.engine_key +
                    " engine cannot force pairs: the ViennaRNA-compatible library folded under "
                    "them (salt as the buffer's Na+ equivalent).";
  if (road.alternatives && engine.capabilities().alternatives)
    fields.notes += " No hairpin or G-quadruplex alternatives: they ignore forced pairs.";
  if (road.gquad && !run.gquad && engine.capabilities().folds_g4)
    fields.notes +=
        " The G-quadruplex model was left out: a quadruplex over a forced base hid a pair.";
  return {FoldResult(std::move(fields)), std::move(run.band)};
}

// The explanation of a run under forced pairs that follows the fold summary: short enough for
// the status line.
std::string forced_pairs_notice(const FoldRoadRequest& road, const EngineCapabilities& caps,
                                const std::optional<SuboptimalSearch>& search) {
  std::string pairs;
  for (const auto& [i, j] : road.forced_pairs)
    pairs += fmt::format("{}({},{})", pairs.empty() ? "" : " ", i + 1, j + 1);
  std::string text = fmt::format("Forced pair{} {} held on every card.",
                                 road.forced_pairs.size() == 1 ? "" : "s", pairs);
  if (!caps.forced_pairs)
    text += fmt::format(" {} cannot force pairs: ViennaRNA folded them.", road.engine_key);
  if (search && search->method == GQUAD_SUBOPT_DISABLED_METHOD)
    text += " MFE only: no suboptimals around a G-quadruplex.";
  return text;
}

FoldResult with_band_minimum(const FoldResult& mfe, const SuboptimalFold& lower) {
  FoldResultFields fields = mfe;
  const double previous = mfe.dg_kcal_mol;
  fields.dot_bracket = lower.structure;
  fields.dg_kcal_mol = lower.dg_kcal_mol;
  fields.has_gquad = has_g4_marks(lower.structure);
  if (!fields.has_gquad) fields.gquad_cation_dg_kcal_mol = 0.0;
  const std::string note = fmt::format(
      "The suboptimal band of this fold held a lower-energy structure under the same scoring "
      "({} kcal/mol against the engine's {} kcal/mol); it is reported as the MFE.",
      signed_energy_text(lower.dg_kcal_mol), signed_energy_text(previous));
  fields.notes = fields.notes.empty() ? note : fields.notes + " " + note;
  return FoldResult(std::move(fields));
}

std::vector<FoldCard> hairpin_cards(const FoldEngine& engine, const FoldRoadRequest& road,
                                    const FoldResult& mfe) {
  std::vector<FoldCard> out;
  try {
    int k = 0;
    for (const AlternativeFold& fold : engine.hairpin_alternatives(
             road.request.sequence, engine_buffer(engine, road.request),
             road.band ? road.band->max_delta_kcal : BandRequest{}.max_delta_kcal,
             HAIRPIN_ALTERNATIVE_LIMIT)) {
      FoldCard p;
      p.sequence = mfe.sequence;
      p.dot_bracket = fold.dot_bracket;
      p.dg_kcal_mol = fold.dg_kcal_mol;
      p.delta_from_mfe_kcal_mol = std::max(0.0, fold.dg_kcal_mol - mfe.dg_kcal_mol);
      p.title = hairpin_title(++k, road.engine_key, fold.dot_bracket);
      p.category = "hairpin";
      p.source = FoldCard::Source::HairpinAlternative;
      out.push_back(std::move(p));
    }
  } catch (const std::exception&) {
    return {};  // the hairpin cards are a bonus; the run goes on without them
  }
  return out;
}

std::vector<FoldCard> g4_cards(const FoldEngine& engine, const FoldRoadRequest& road,
                               const FoldResult& mfe) {
  std::vector<FoldCard> out;
  try {
    const auto folds =
        engine.g4_alternatives(road.request.sequence, engine_buffer(engine, road.request));
    const int total = static_cast<int>(folds.size());
    for (int number = 1; number <= total; ++number) {
      const AlternativeFold& fold = folds[number - 1];
      if (!has_g4_marks(fold.dot_bracket)) continue;  // the numbering still counts it
      // Topology and cation as the region texts and the energy model give them.
      const auto regions =
          find_g4_regions(fold.dot_bracket, mfe.sequence, {.buffer = road.request.buffer()});
      const std::string topology = regions.empty() ? std::string() : regions.front().topology;
      const auto tag = regions.empty() ? std::nullopt : cation_tag(regions.front().cation);
      FoldCard p;
      p.sequence = mfe.sequence;
      p.dot_bracket = fold.dot_bracket;
      p.dg_kcal_mol = fold.dg_kcal_mol;
      p.delta_from_mfe_kcal_mol = std::max(0.0, fold.dg_kcal_mol - mfe.dg_kcal_mol);
      p.title = g4_alternative_title(number, total, topology, tag, road.engine_key);
      p.category = "g4";
      p.source = FoldCard::Source::G4Alternative;
      out.push_back(std::move(p));
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

// The first card is the strict scaffold selection, kept first whatever its rank: it is titled
// so, every card is measured from the lowest structure shown, and the first card and the run
// say why.
void present_scaffold_view(FoldRoadResult& out, const std::string& key) {
  if (out.cards.empty() || !is_scaffold_view(out.mfe) ||
      out.cards.front().dot_bracket != out.mfe.dot_bracket)
    return;
  double lowest = out.cards.front().dg_kcal_mol;
  for (const FoldCard& card : out.cards) lowest = std::min(lowest, card.dg_kcal_mol);
  for (FoldCard& card : out.cards) {
    card.delta_from_mfe_kcal_mol = std::max(0.0, card.dg_kcal_mol - lowest);
    card.delta_reference = "lowest";
  }
  FoldCard& first = out.cards.front();
  first.title = scaffold_view_title(key);
  const double above = first.delta_from_mfe_kcal_mol;
  const bool undercut = above >= 0.005;  // shows as more than "+0.00"
  first.note = undercut ? fmt::format(
                              "Scaffold selection (\"Loose scaffold (SELEX)\" off), not the "
                              "lowest structure: {} kcal/mol is {:.2f} lower.",
                              signed_energy_text(lowest), above)
                        : std::string("Scaffold selection (\"Loose scaffold (SELEX)\" off).");
  first.note_detail =
      "With \"Loose scaffold (SELEX)\" off, " + key +
      " draws a primer-flanked sequence (GACGAC…GTCGTC) as one terminal stem closing a single "
      "large loop and scores it with its heuristic ion model, not as the reference folder's "
      "minimum; this card is kept first whatever its energy, and the cards after it are in "
      "energy order. Tick \"Loose scaffold (SELEX)\" and re-fold to see the m-fold-level fold.";
  out.scaffold_notice =
      undercut ? fmt::format(
                     "Loose scaffold off: card 1 is the SELEX scaffold view ({} kcal/mol), {:.2f} "
                     "above the lowest structure shown ({} kcal/mol); tick \"Loose scaffold "
                     "(SELEX)\" and re-fold for the m-fold-level fold.",
                     signed_energy_text(first.dg_kcal_mol), above, signed_energy_text(lowest))
               : std::string(
                     "Loose scaffold off: card 1 is the SELEX scaffold view (one terminal "
                     "stem, one large loop); tick \"Loose scaffold (SELEX)\" and re-fold "
                     "for the m-fold-level fold.");
}

}  // namespace

// ---- Titles and texts ----

std::string scaffold_view_title(const std::string& key) { return "Scaffold view  [" + key + "]"; }

bool is_scaffold_view(const FoldResult& fold) {
  // The quadsalt engine's own note on a strict selection; a quadruplex that won past the
  // scaffold, or the open chain, is no scaffold drawing.
  static constexpr std::string_view STRICT_NOTE = "Aptamer scaffold detected (library primer ends)";
  return fold.notes.find(STRICT_NOTE) != std::string::npos && !has_g4_marks(fold.dot_bracket) &&
         fold.dot_bracket.find('(') != std::string::npos;
}

bool has_g4_marks(std::string_view dot_bracket) {
  return dot_bracket.find_first_of("+~") != std::string_view::npos;
}

std::string category_for(std::string_view dot_bracket) {
  return has_g4_marks(dot_bracket) ? "g4" : "hairpin";
}

std::optional<std::string> cation_tag(const std::optional<std::string>& cation) {
  return cation_symbol(cation);
}

namespace {

std::string g4_mfe_title(const std::string& dot_bracket, const std::string& sequence,
                         const std::string& key, const FindG4RegionsOptions& options) {
  const std::string suffix = "  [" + key + "]";
  if (!has_g4_marks(dot_bracket)) return "MFE" + suffix;
  const auto regions = find_g4_regions(dot_bracket, sequence, options);
  if (regions.empty()) return "MFE" + suffix;
  std::string title = "MFE  ·  " + regions.front().topology;
  if (const auto tag = cation_tag(regions.front().cation)) title += "  ·  " + *tag;
  return title + suffix;
}

}  // namespace

std::string mfe_title(const std::string& dot_bracket, const std::string& sequence,
                      const std::string& key, const std::optional<std::string>& cation) {
  return g4_mfe_title(dot_bracket, sequence, key, {.cation_context = cation});
}

std::string mfe_title(const std::string& dot_bracket, const std::string& sequence,
                      const std::string& key, const Buffer& buffer) {
  return g4_mfe_title(dot_bracket, sequence, key, {.buffer = buffer});
}

std::string suboptimal_title(int k) { return "Suboptimal #" + std::to_string(k); }

std::string forced_pairs_label(const std::string& key, bool engine_forces) {
  return (engine_forces ? key : std::string("ViennaRNA")) + ", forced";
}

std::string hairpin_title(int k, const std::string& key, std::string_view dot_bracket) {
  // A structure without a single pair is no hairpin, whatever its rank.
  if (!dot_bracket.empty() && dot_bracket.find('(') == std::string_view::npos)
    return "Open chain  [" + key + ", no G4]";
  const std::string base = k == 1 ? std::string("Hairpin MFE") : "Hairpin " + std::to_string(k);
  return base + "  [" + key + ", no G4]";
}

std::string g4_alternative_title(int number, int total, const std::string& topology,
                                 const std::optional<std::string>& tag, const std::string& key) {
  const std::string base = total > 1 ? "G-quadruplex " + std::to_string(number)
                                     : std::string("G-quadruplex alternative");
  const std::string topology_part = topology.empty() ? std::string() : "·  " + topology;
  const std::string cation_part = tag ? "·  " + *tag : std::string();
  const std::string title = replace_all(
      base + "  " + topology_part + "  " + cation_part + "  [" + key + "]", "    ", "  ");
  return trimmed(title);
}

std::string trimmed(const std::string& text) {
  auto first = std::find_if_not(text.begin(), text.end(), is_space);
  auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string signed_energy_text(double kcal_mol) {
  const std::string text = fmt::format("{:+.2f}", kcal_mol);
  // Anything that rounds to zero is shown as a plain zero, never as "-0.00".
  return text == "+0.00" || text == "-0.00" ? std::string("0.00") : text;
}

std::string coverage_status_text(double cumulative, int max_display) {
  return fmt::format(
      "Shown structures cover {:.1f}% of the enumerated candidate probability; Max # capped at "
      "{}.",
      cumulative * 100.0, max_display);
}

bool dot_bracket_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// ---- The road ----

const FoldServices& default_fold_services() {
  static const FoldServices services{
      .get_engine = [](const std::string& key,
                       const EngineOptions& options) { return get_engine(key, options); },
      .forced_pair_fold =
          [](const std::string& sequence, const Buffer& buffer, const std::string& nucleic_type,
             bool gquad, const std::vector<std::pair<int, int>>& forced_pairs) -> ForcedPairFold {
        ForcedPairRun run = constrained_vienna_run(
            sequence, buffer,
            {.nucleic_type = nucleic_type, .gquad = gquad, .forced_pairs = forced_pairs});
        return {std::move(run.sequence), std::move(run.dot_bracket), run.dg_kcal_mol};
      },
      .forced_pair_run =
          [](const std::string& sequence, const Buffer& buffer, const std::string& nucleic_type,
             bool gquad, const std::vector<std::pair<int, int>>& forced_pairs,
             const std::optional<BandRequest>& band) {
            return constrained_vienna_run(
                sequence, buffer,
                {.nucleic_type = nucleic_type, .gquad = gquad, .forced_pairs = forced_pairs},
                band ? std::optional<double>(band->max_delta_kcal) : std::nullopt,
                band ? band->limit : BandRequest{}.limit);
          },
      .cation_params = [](const FoldEngine& engine) { return engine.cation_correction_params(); }};
  return services;
}

EngineOptions fold_engine_options(const FoldRoadRequest& road) {
  EngineOptions options;
  options.nucleic_type = road.request.nucleic_type;
  options.gquad = road.gquad;
  options.loose_scaffold = road.loose_scaffold;
  // The fast DP does not score like the band and the alternatives; a run that shows
  // alternatives scores everything with the reference folder so that all its cards compare.
  options.fast_backend = road.fast_backend && !road.alternatives;
  return options;
}

FoldRoadResult run_fold_road(const FoldRoadRequest& road, const FoldRoadHooks& hooks,
                             const FoldServices& services) {
  const std::unique_ptr<FoldEngine> engine =
      services.get_engine(road.engine_key, fold_engine_options(road));
  if (!engine) throw std::runtime_error("no engine was made for '" + road.engine_key + "'");
  return run_fold_road(road, *engine, hooks, services);
}

FoldRoadResult run_fold_road(const FoldRoadRequest& road, const FoldEngine& engine_ref,
                             const FoldRoadHooks& hooks, const FoldServices& services) {
  const FoldRequest& request = road.request;
  const std::string& key = road.engine_key;
  const FoldEngine* const engine = &engine_ref;
  const EngineCapabilities caps = engine->capabilities();
  const Buffer buffer = engine_buffer(*engine, request);
  const bool forced = !road.forced_pairs.empty();

  FoldRoadResult out{.mfe = FoldResult({.sequence = request.sequence,
                                        .dot_bracket = std::string(request.sequence.size(), '.')}),
                     .band = {},
                     .search = std::nullopt,
                     .cards = {},
                     .suboptimal_notice = std::nullopt,
                     .band_error = std::nullopt,
                     .scaffold_notice = std::nullopt};
  const auto band_failed = [&](const std::exception& e) {
    out.band_error = e.what();
    notify(hooks, std::string("suboptimal enumeration skipped: ") + e.what(), 8000);
  };

  // An engine that offers a band inside its fold computes it there, so that the MFE it reports
  // is the lowest structure it found under the band's scoring; a failing band leaves the fold
  // without one, as for the other engines.
  const bool band_in_fold = road.band && !forced && caps.band_in_fold;
  std::optional<FoldResult> banded;
  if (band_in_fold) {
    FoldOptions options = motif_options(request);
    options.suboptimal_delta_kcal = road.band->max_delta_kcal;
    options.suboptimal_limit = road.band->limit;
    options.on_progress = hooks.on_progress;
    try {
      banded = engine->fold(request.sequence, buffer, options);
    } catch (const std::exception& e) {
      band_failed(e);
    }
  }
  throw_if_stop_requested();
  // Under forced pairs the fold and its band come together, from one model; a failing band
  // leaves the fold without one.
  std::optional<ForcedRun> forced_run;
  if (forced) {
    try {
      forced_run = forced_pair_fold_run(*engine, road, services);
    } catch (const std::exception& e) {
      if (!road.band) throw;
      FoldRoadRequest without_band = road;
      without_band.band.reset();
      forced_run = forced_pair_fold_run(*engine, without_band, services);
      band_failed(e);
    }
  }
  FoldResult mfe = banded       ? std::move(*banded)
                   : forced_run ? std::move(forced_run->mfe)
                                : engine->fold(request.sequence, buffer, motif_options(request));
  throw_if_stop_requested();

  if (banded) {
    out.band = mfe.suboptimal_folds;
    out.search = mfe.suboptimal_search;
  } else if (forced_run) {
    if (forced_run->band) {
      out.band = forced_run->band->first;
      out.search = forced_run->band->second;
      mfe.suboptimal_folds = out.band;
      mfe.suboptimal_search = out.search;
    }
    out.suboptimal_notice = forced_pairs_notice(road, caps, out.search);
  } else if (road.band && !out.band_error) {
    try {
      auto [folds, search] =
          enumerate_suboptimals(*engine, request.sequence, buffer, road.band->max_delta_kcal,
                                road.band->limit, hooks.on_progress);
      // Kept for the end of the run: it follows the fold summary rather than being replaced.
      if (search.method == GQUAD_SUBOPT_DISABLED_METHOD)
        out.suboptimal_notice = GQUAD_SUBOPT_DISABLED_TEXT;
      out.band = std::move(folds);
      out.search = std::move(search);
    } catch (const std::exception& e) {
      band_failed(e);
    }
  }
  throw_if_stop_requested();

  // A band searched apart from the fold is scored like the engine's own fold (unless the MFE
  // was forced through ViennaRNA), so a band structure below the engine's fold is the lowest
  // structure this run found: it becomes the MFE and every distance is measured from it. (A
  // band computed inside the fold was already weighed by the engine.)
  if (!forced && !banded) {
    const SuboptimalFold* lowest = nullptr;
    for (const SuboptimalFold& s : out.band)
      if (s.structure != mfe.dot_bracket && s.dg_kcal_mol < mfe.dg_kcal_mol - 1e-9 &&
          (!lowest || s.dg_kcal_mol < lowest->dg_kcal_mol))
        lowest = &s;
    if (lowest) {
      mfe = with_band_minimum(mfe, *lowest);
      std::vector<SuboptimalFold> measured;
      for (const SuboptimalFold& s : out.band)
        measured.emplace_back(s.structure, s.dg_kcal_mol,
                              std::max(0.0, s.dg_kcal_mol - mfe.dg_kcal_mol));
      out.band = std::move(measured);
    }
  }

  FoldCard mfe_card;
  mfe_card.sequence = mfe.sequence;
  mfe_card.dot_bracket = mfe.dot_bracket;
  mfe_card.dg_kcal_mol = mfe.dg_kcal_mol;
  // Under forced pairs every title says so and names who folded the card.
  const std::string label = forced ? forced_pairs_label(key, caps.forced_pairs) : key;
  mfe_card.title = mfe_title(mfe.dot_bracket, mfe.sequence, label, request.buffer());
  mfe_card.category = category_for(mfe.dot_bracket);

  std::vector<FoldCard> candidates{mfe_card};
  int position = 0;
  for (const SuboptimalFold& s : out.band) {
    ++position;  // titles count every band entry, the MFE's copy included
    if (s.structure == mfe.dot_bracket) continue;
    FoldCard p;
    p.sequence = request.sequence;
    p.dot_bracket = s.structure;
    p.dg_kcal_mol = s.dg_kcal_mol;
    p.delta_from_mfe_kcal_mol = s.delta_from_mfe_kcal_mol;
    p.title =
        forced ? suboptimal_title(position) + "  [" + label + "]" : suboptimal_title(position);
    p.category = category_for(s.structure);
    p.source = FoldCard::Source::Band;
    candidates.push_back(std::move(p));
  }

  std::vector<FoldCard> hairpins, quadruplexes;
  // The alternatives ignore forced pairs: a constrained run shows none.
  if (road.alternatives && caps.alternatives && !forced) {
    hairpins = hairpin_cards(*engine, road, mfe);
    throw_if_stop_requested();
    quadruplexes = g4_cards(*engine, road, mfe);
    throw_if_stop_requested();
  }
  for (const auto* alternatives : {&hairpins, &quadruplexes})
    for (const FoldCard& p : *alternatives)
      if (!contains_dot_bracket(candidates, p.dot_bracket)) candidates.push_back(p);

  std::vector<FoldCard> cards;
  if (road.limits) {
    // The fold's own structure is the first card whatever its rank (with the loose scaffold
    // off it is the scaffold selection, which hairpin alternatives may undercut).
    RankedCards<FoldCard> selection =
        rank_and_filter(std::move(candidates), request.temp_c, *road.limits, true);
    if (selection.coverage_note) notify(hooks, *selection.coverage_note, 9000);
    cards = std::move(selection.kept);
  } else {
    cards = std::move(candidates);
  }
  // The alternatives are always shown, without probabilities; with ranking, everything after
  // the first card is in energy order.
  for (const auto* alternatives : {&hairpins, &quadruplexes})
    for (const FoldCard& p : *alternatives)
      if (!contains_dot_bracket(cards, p.dot_bracket)) cards.push_back(p);
  if (road.limits && cards.size() > 1) sort_by_energy<FoldCard>(cards.begin() + 1, cards.end());

  out.mfe = std::move(mfe);
  out.cards = std::move(cards);
  if (!forced) present_scaffold_view(out, key);
  return out;
}

}  // namespace coilwork
