#include "coilwork/gui/main_window/fold_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "coilwork/cancel.hpp"
#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/vienna/vienna_services.hpp"
#include "coilwork/vienna/viennarna_engine.hpp"
#include "coilwork/vienna/viennarna_engine_corrections.hpp"

namespace coilwork::gui {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string& text) {
  auto first = std::find_if_not(text.begin(), text.end(), is_space);
  auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  return first < last ? std::string(first, last) : std::string();
}

// Python's str.replace: non-overlapping, left to right, one pass.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(text, pos, hit - pos).append(to);
  out.append(text, pos);
  return out;
}

// Dot-brackets ordered by character code: "(" < ")" < "+" < "." < "~".
bool dot_bracket_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

bool contains_dot_bracket(const std::vector<StructurePayload>& list, const std::string& dot) {
  return std::any_of(list.begin(), list.end(),
                     [&](const StructurePayload& p) { return p.dot_bracket == dot; });
}

// Every card of a run carries the selected key and the request's buffer.
StructurePayload base_payload(const FoldRequest& request, const FoldRunSettings& settings,
                              const std::string& key) {
  StructurePayload p;
  p.engine_name = key;
  p.temp_c = request.temp_c;
  p.na_m = request.na_m;
  p.mg_m = request.mg_m;
  p.k_m = request.k_m;
  p.ca_m = request.ca_m;
  p.show_position_ticks = settings.show_position_ticks;
  return p;
}

std::string pairs_literal(const std::vector<std::pair<int, int>>& pairs) {
  std::string out = "[";
  for (std::size_t k = 0; k < pairs.size(); ++k)
    out += fmt::format("{}({}, {})", k ? ", " : "", pairs[k].first, pairs[k].second);
  return out + "]";
}

void notify(const FoldRunHooks& hooks, const std::string& text, int timeout_ms) {
  if (hooks.on_status) hooks.on_status(text, timeout_ms);
}

int band_limit(const FoldRunSettings& settings) { return suboptimal_search_limit(settings.limits); }

std::vector<StructurePayload> band_payloads(const std::vector<SuboptimalFold>& folds,
                                            const FoldRequest& request,
                                            const FoldRunSettings& settings,
                                            const std::string& key) {
  std::vector<StructurePayload> out;
  int k = 0;
  for (const SuboptimalFold& fold : folds) {
    StructurePayload p = base_payload(request, settings, key);
    p.sequence = request.sequence;
    p.dot_bracket = fold.structure;
    p.dg_kcal_mol = fold.dg_kcal_mol;
    p.delta_from_mfe_kcal_mol = fold.delta_from_mfe_kcal_mol;
    p.title = suboptimal_title(++k);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<StructurePayload> suboptimal_payloads(const FoldEngine& engine,
                                                  const FoldRequest& request,
                                                  const FoldRunSettings& settings,
                                                  const std::string& key, const FoldRunHooks& hooks,
                                                  std::optional<std::string>& notice) {
  auto [folds, search] = enumerate_suboptimals(
      engine, request.sequence, request.temp_c, request.na_m, request.mg_m, request.k_m,
      settings.energy_window_kcal, band_limit(settings), hooks.on_progress, request.ca_m);
  // Kept for the end of the run: it follows the fold summary rather than being replaced by it.
  if (search.method == GQUAD_SUBOPT_DISABLED_METHOD) notice = GQUAD_SUBOPT_DISABLED_TEXT;
  return band_payloads(folds, request, settings, key);
}

std::vector<StructurePayload> hairpin_alternatives(const IonAwareDPEngine& engine,
                                                   const FoldRequest& request,
                                                   const FoldResult& mfe,
                                                   const FoldRunSettings& settings,
                                                   const std::string& key) {
  std::vector<StructurePayload> out;
  try {
    const auto folds = engine.hairpin_only_suboptimals(
        request.sequence, request.temp_c, request.na_m, request.mg_m, request.k_m,
        {.ca_m = request.ca_m,
         .max_delta_kcal = settings.energy_window_kcal,
         .limit = HAIRPIN_ALTERNATIVE_LIMIT});
    int k = 0;
    for (const SuboptimalFold& fold : folds) {
      StructurePayload p = base_payload(request, settings, key);
      p.sequence = mfe.sequence;
      p.dot_bracket = fold.structure;
      p.dg_kcal_mol = fold.dg_kcal_mol;
      p.delta_from_mfe_kcal_mol = std::max(0.0, fold.dg_kcal_mol - mfe.dg_kcal_mol);
      p.title = hairpin_title(++k, key);
      p.category = "hairpin";
      out.push_back(std::move(p));
    }
  } catch (const std::exception&) {
    return {};  // the hairpin cards are a bonus; the run goes on without them
  }
  return out;
}

std::vector<StructurePayload> g4_alternatives(const IonAwareDPEngine& engine,
                                              const FoldRequest& request, const FoldResult& mfe,
                                              const FoldRunSettings& settings,
                                              const std::string& key) {
  std::vector<StructurePayload> out;
  try {
    const auto folds = engine.all_g4_folds(request.sequence, request.temp_c, request.na_m,
                                           request.mg_m, request.k_m, request.ca_m);
    const auto cation = dominant_cation(
        {.na_m = request.na_m, .mg_m = request.mg_m, .k_m = request.k_m, .ca_m = request.ca_m});
    const auto tag = cation_tag(cation);
    const int total = static_cast<int>(folds.size());
    for (int number = 1; number <= total; ++number) {
      const G4Fold& fold = folds[number - 1];
      if (!has_g4_marks(fold.dot_bracket)) continue;  // the numbering still counts it
      const auto regions =
          find_g4_regions(fold.dot_bracket, mfe.sequence, {.cation_context = cation});
      const std::string topology = regions.empty() ? std::string() : regions.front().topology;
      StructurePayload p = base_payload(request, settings, key);
      p.sequence = mfe.sequence;
      p.dot_bracket = fold.dot_bracket;
      p.dg_kcal_mol = fold.energy;
      p.delta_from_mfe_kcal_mol = std::max(0.0, fold.energy - mfe.dg_kcal_mol);
      p.title = g4_alternative_title(number, total, topology, tag, key);
      p.category = "g4";
      out.push_back(std::move(p));
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

}  // namespace

FoldRequest build_fold_request(const std::string& sequence_text, const ConditionValues& c) {
  const std::string text = trimmed(sequence_text);
  if (text.empty()) throw std::invalid_argument("sequence is empty");
  const bool rna = std::any_of(text.begin(), text.end(), [](char ch) {
    return std::toupper(static_cast<unsigned char>(ch)) == 'U';
  });
  FoldRequestFields fields;
  fields.sequence = text;
  fields.temp_c = c.temp_c;
  fields.na_m = c.na_m;
  fields.mg_m = c.mg_m;
  fields.k_m = c.k_m;
  fields.ca_m = c.ca_m;
  fields.nucleic_type = rna ? "rna" : "dna";
  return FoldRequest(std::move(fields));
}

bool has_g4_marks(std::string_view dot_bracket) {
  return dot_bracket.find_first_of("+~") != std::string_view::npos;
}

std::string category_for(std::string_view dot_bracket) {
  return has_g4_marks(dot_bracket) ? "g4" : "hairpin";
}

std::optional<std::string> cation_tag(const std::optional<std::string>& cation) {
  if (!cation) return std::nullopt;
  if (*cation == "K") return "K⁺";
  if (*cation == "Na") return "Na⁺";
  if (*cation == "Mg") return "Mg²⁺";
  if (*cation == "Ca") return "Ca²⁺";
  return std::nullopt;
}

std::string mfe_title(const std::string& dot_bracket, const std::string& sequence,
                      const std::string& key, const std::optional<std::string>& cation) {
  const std::string suffix = "  [" + key + "]";
  if (!has_g4_marks(dot_bracket)) return "MFE" + suffix;
  const auto regions = find_g4_regions(dot_bracket, sequence, {.cation_context = cation});
  if (regions.empty()) return "MFE" + suffix;
  std::string title = "MFE  ·  " + regions.front().topology;
  if (const auto tag = cation_tag(cation)) title += "  ·  " + *tag;
  return title + suffix;
}

std::string suboptimal_title(int k) { return "Suboptimal #" + std::to_string(k); }

std::string hairpin_title(int k, const std::string& key) {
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

void sort_by_energy(std::vector<StructurePayload>::iterator first,
                    std::vector<StructurePayload>::iterator last) {
  std::stable_sort(first, last, [](const StructurePayload& a, const StructurePayload& b) {
    if (a.dg_kcal_mol != b.dg_kcal_mol) return a.dg_kcal_mol < b.dg_kcal_mol;
    return dot_bracket_less(a.dot_bracket, b.dot_bracket);
  });
}

std::vector<StructurePayload> rank_by_boltzmann(std::vector<StructurePayload> candidates,
                                                double temp_c, bool keep_first) {
  if (candidates.empty()) return candidates;
  sort_by_energy(candidates.begin() + (keep_first ? 1 : 0), candidates.end());
  const double rt = GAS_CONSTANT_KCAL * (temp_c + KELVIN_OFFSET);
  double lowest = candidates.front().dg_kcal_mol;
  for (const StructurePayload& p : candidates) lowest = std::min(lowest, p.dg_kcal_mol);
  std::vector<double> weights;
  double total = 0.0;
  for (const StructurePayload& p : candidates) {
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

RankedSelection rank_and_filter(std::vector<StructurePayload> candidates, double temp_c,
                                const DisplayLimits& limits, bool keep_first) {
  std::vector<StructurePayload> ranked =
      rank_by_boltzmann(std::move(candidates), temp_c, keep_first);
  RankedSelection out;
  const std::size_t cap = static_cast<std::size_t>(std::max(0, limits.max_display));
  if (!limits.coverage) {
    if (ranked.size() > cap) ranked.resize(cap);
    out.kept = std::move(ranked);
    return out;
  }
  const double target = limits.coverage_target_percent / 100.0;
  for (StructurePayload& p : ranked) {
    if (out.kept.size() >= cap) break;
    out.kept.push_back(std::move(p));
    if (*out.kept.back().cumulative_probability >= target) break;
  }
  if (!out.kept.empty() && *out.kept.back().cumulative_probability < target)
    out.coverage_note =
        coverage_status_text(*out.kept.back().cumulative_probability, limits.max_display);
  return out;
}

std::string coverage_status_text(double cumulative, int max_display) {
  return fmt::format(
      "Shown structures cover {:.1f}% of the enumerated candidate probability; Max # capped at "
      "{}.",
      cumulative * 100.0, max_display);
}

std::string signed_energy_text(double kcal_mol) {
  const std::string text = fmt::format("{:+.2f}", kcal_mol);
  // Anything that rounds to zero is shown as a plain zero, never as "-0.00".
  return text == "+0.00" || text == "-0.00" ? std::string("0.00") : text;
}

std::string fold_ok_status_text(double mfe_dg, std::size_t shown) {
  return fmt::format("Fold OK. ΔG = {} kcal/mol. {} representative structure(s) shown.",
                     signed_energy_text(mfe_dg), shown);
}

std::string mfe_text_status(double mfe_dg, const std::string& dot_bracket) {
  return fmt::format("MFE ΔG = {} kcal/mol, structure = {}", signed_energy_text(mfe_dg),
                     dot_bracket);
}

int suboptimal_search_limit(const DisplayLimits& limits) {
  return limits.coverage ? SUBOPTIMAL_SEARCH_CAP : limits.max_display;
}

int progress_percent(long long done, long long total) {
  if (total == 0) return 0;
  const long long percent = 100 * done / total;
  return static_cast<int>(std::clamp(percent, 0LL, 99LL));
}

namespace {

// Measured with bench/gui/fold_cost_bench (Release, CPU time on one core): the reference fill
// of n bases takes about FILL_SECONDS_AT_100 * (n / 100)^COST_EXPONENT (3.6 ms at 100 nt,
// 42 ms at 200, 183 ms at 300); a whole quadsalt run with its band and alternatives about
// 95 fills at 100 nt and 75 at 200, i.e. REFOLD_SHARE of a fill per refold of its budget
// (0.34 s at 100 nt, 3.1 s at 200); the fast DP takes FAST_SHARE of a fill (4 ms at 200 nt,
// 4.2 s at 2,000).
constexpr double FILL_SECONDS_AT_100 = 0.0036;
constexpr double COST_EXPONENT = 3.3;
constexpr double REFOLD_SHARE = 0.43;
constexpr double FAST_SHARE = 0.08;
// Refold budgets of the searches a run starts.
constexpr int QUADSALT_REFOLD_BUDGET = 220;
constexpr int SEQFOLD_REFOLD_BUDGET = 140;

}  // namespace

FoldCostEstimate estimate_fold_cost(std::size_t length, const FoldRunSettings& settings,
                                    bool constrained) {
  const std::string key = settings.engine_key.empty() ? "viennarna" : settings.engine_key;
  FoldCostEstimate estimate{.length = length, .refold_budget = 0, .seconds = 0.0};
  const double fill =
      FILL_SECONDS_AT_100 * std::pow(static_cast<double>(length) / 100.0, COST_EXPONENT);
  if (key == "quadsalt") {
    estimate.refold_budget = settings.suboptimals ? QUADSALT_REFOLD_BUDGET : 0;
    // Without a band the fast DP folds, in a small fraction of the reference fill.
    estimate.seconds = settings.suboptimals || !settings.fast_backend ? fill : FAST_SHARE * fill;
  } else if (key == "seqfold") {
    estimate.refold_budget = settings.suboptimals ? SEQFOLD_REFOLD_BUDGET : 0;
    estimate.seconds = fill;
  }
  if (constrained) estimate.seconds = 0.0;  // the MFE comes from ViennaRNA
  estimate.seconds += estimate.refold_budget * REFOLD_SHARE * fill;
  return estimate;
}

std::string long_fold_question(const FoldCostEstimate& estimate) {
  const double minutes = estimate.seconds / 60.0;
  const std::string duration = minutes < 2.0     ? fmt::format("{:.0f} s", estimate.seconds)
                               : minutes < 120.0 ? fmt::format("{:.0f} min", minutes)
                                                 : fmt::format("{:.0f} h", minutes / 60.0);
  return fmt::format(
      "Folding these {} nt with suboptimal structures is estimated to take about {} (up to {} "
      "refolds of the whole sequence).\n\nFold without suboptimals instead? The MFE alone "
      "takes a fraction of that. A running fold can be stopped with Cancel.",
      estimate.length, duration, estimate.refold_budget);
}

const FoldServices& default_fold_services() {
  static const FoldServices services{
      .get_engine = [](const std::string& key,
                       const EngineOptions& options) { return get_engine(key, options); },
      .forced_pair_fold =
          [](const std::string& sequence, const ConditionValues& c, const std::string& nucleic_type,
             bool gquad, const std::vector<std::pair<int, int>>& forced_pairs) -> ForcedPairFold {
        ConstrainedFoldOptions options;
        options.ca_m = c.ca_m;
        options.nucleic_type = nucleic_type;
        options.gquad = gquad;
        options.forced_pairs = forced_pairs;
        std::optional<ConstrainedFold> fold;
        try {
          fold = constrained_vienna_fold(sequence, c.temp_c, c.na_m, c.mg_m, c.k_m, options);
        } catch (const std::runtime_error&) {
          // The quadruplex model does not heed forced pairs: a quadruplex over a forced base
          // wins and the pairs look infeasible (TBA with a pair drawn on its hairpin card).
          // Pairs that do coexist are folded again without it, so the user's pairs hold.
          if (!gquad) throw;
          options.gquad = false;
          try {
            fold = constrained_vienna_fold(sequence, c.temp_c, c.na_m, c.mg_m, c.k_m, options);
          } catch (const std::runtime_error&) {
            // Infeasible without the quadruplex model too: the first error stands.
          }
          if (!fold) throw;
        }
        return {std::move(fold->sequence), std::move(fold->dot_bracket), fold->dg_kcal_mol};
      },
      .cation_params = [](const FoldEngine& engine) -> std::optional<GQuadCationBiasParams> {
        if (const auto* vienna = dynamic_cast<const ViennaRNAEngineBase*>(&engine))
          return vienna->gquad_cation_params();
        return std::nullopt;
      }};
  return services;
}

FoldResult fold_mfe(const FoldEngine& engine, const FoldRequest& request, const std::string& key,
                    bool gquad, const std::set<std::pair<int, int>>& hard_constraints,
                    const FoldServices& services, const std::optional<FoldBand>& band) {
  const bool quadsalt = key == "quadsalt";
  if (hard_constraints.empty()) {
    FoldOptions options;
    options.ca_m = quadsalt ? request.ca_m : 0.0;  // only the ion-aware engine takes Ca2+
    if (band) {
      options.suboptimal_delta_kcal = band->max_delta_kcal;
      options.suboptimal_limit = band->limit;
      options.on_progress = band->on_progress;
    }
    return engine.fold(request.sequence, request.temp_c, request.na_m, request.mg_m, request.k_m,
                       options);
  }

  // ViennaRNA's hard constraints are the one way to force arbitrary pairs, whatever engine
  // is selected; the selected engine still supplies its quadruplex channel correction.
  const std::vector<std::pair<int, int>> sorted(hard_constraints.begin(), hard_constraints.end());
  std::vector<std::pair<int, int>> forced;
  for (const auto& [i, j] : sorted) forced.emplace_back(i + 1, j + 1);
  const ConditionValues c{request.temp_c, request.na_m, request.mg_m, request.k_m, request.ca_m};
  const ForcedPairFold fold =
      services.forced_pair_fold(request.sequence, c, request.nucleic_type, gquad, forced);
  double correction = 0.0;
  if (services.cation_params)
    if (const auto params = services.cation_params(engine))
      correction = gquad_cation_correction(fold.dot_bracket,
                                           {.temp_c = request.temp_c,
                                            .na_m = request.na_m,
                                            .mg_m = request.mg_m,
                                            .k_m = request.k_m},
                                           *params);
  FoldResultFields fields;
  fields.sequence = fold.sequence;
  fields.temp_c = request.temp_c;
  fields.na_m = request.na_m;
  fields.mg_m = request.mg_m;
  fields.k_m = request.k_m;
  fields.dg_kcal_mol = fold.dg_kcal_mol;  // the forced fold's energy holds the channel term
  fields.dot_bracket = fold.dot_bracket;
  fields.engine_name = key + "+hc";
  fields.ca_m = request.ca_m;
  fields.has_gquad = fold.dot_bracket.find('+') != std::string::npos;
  fields.gquad_cation_dg_kcal_mol = correction;
  fields.backend = "viennarna";
  fields.model_version = "coilwork_gui_hc";
  fields.notes = "Hard-constraint pairs enforced: " + pairs_literal(sorted) + ".";
  return FoldResult(std::move(fields));
}

FoldResult with_band_minimum(const FoldResult& mfe, const StructurePayload& lower) {
  FoldResultFields fields = mfe;
  const double previous = mfe.dg_kcal_mol;
  fields.dot_bracket = lower.dot_bracket;
  fields.dg_kcal_mol = lower.dg_kcal_mol;
  fields.has_gquad = has_g4_marks(lower.dot_bracket);
  if (!fields.has_gquad) fields.gquad_cation_dg_kcal_mol = 0.0;
  const std::string note = fmt::format(
      "The suboptimal band of this fold held a lower-energy structure under the same scoring "
      "({} kcal/mol against the engine's {} kcal/mol); it is reported as the MFE.",
      signed_energy_text(lower.dg_kcal_mol), signed_energy_text(previous));
  fields.notes = fields.notes.empty() ? note : fields.notes + " " + note;
  return FoldResult(std::move(fields));
}

FoldRunOutcome run_fold(const FoldRequest& request, const FoldRunSettings& settings,
                        const std::set<std::pair<int, int>>& hard_constraints,
                        const FoldRunHooks& hooks, const FoldServices& services) {
  const std::string key = settings.engine_key.empty() ? "viennarna" : settings.engine_key;
  const bool quadsalt = key == "quadsalt";
  EngineOptions options;
  options.nucleic_type = request.nucleic_type;
  options.gquad = settings.gquad;
  options.loose_scaffold = quadsalt && settings.loose_scaffold;
  // The fast DP does not score like the band; it serves folds that have no band, so that the
  // MFE and its suboptimals always come from one scoring.
  options.fast_backend = quadsalt && settings.fast_backend && !settings.suboptimals;
  const std::unique_ptr<FoldEngine> engine = services.get_engine(key, options);

  // The ion-aware engine computes its band inside the fold, so that the MFE it reports is the
  // lowest structure it found under the band's scoring (the fast DP serves folds without a
  // band); a failing band leaves the fold without one, as for the other engines.
  const bool band_in_fold =
      settings.suboptimals && hard_constraints.empty() && engine->kind() == EngineKind::IonAware;
  std::optional<FoldResult> banded;
  if (band_in_fold) {
    try {
      banded = fold_mfe(*engine, request, key, settings.gquad, hard_constraints, services,
                        FoldBand{settings.energy_window_kcal,
                                 suboptimal_search_limit(settings.limits), hooks.on_progress});
    } catch (const std::exception& e) {
      notify(hooks, std::string("suboptimal enumeration skipped: ") + e.what(), 8000);
    }
  }
  throw_if_stop_requested();
  FoldResult mfe =
      banded ? std::move(*banded)
             : fold_mfe(*engine, request, key, settings.gquad, hard_constraints, services);
  throw_if_stop_requested();

  FoldRunOutcome outcome{.mfe = mfe, .payloads = {}, .suboptimal_notice = std::nullopt};
  std::vector<StructurePayload> suboptimals;
  if (band_in_fold) {
    suboptimals = band_payloads(mfe.suboptimal_folds, request, settings, key);
  } else if (settings.suboptimals) {
    try {
      suboptimals =
          suboptimal_payloads(*engine, request, settings, key, hooks, outcome.suboptimal_notice);
    } catch (const std::exception& e) {
      notify(hooks, std::string("suboptimal enumeration skipped: ") + e.what(), 8000);
    }
  }
  throw_if_stop_requested();

  // A band searched apart from the fold is scored like the engine's own fold (unless the MFE
  // was forced through ViennaRNA), so a band structure below the engine's fold is the lowest
  // structure this run found: it becomes the MFE and every distance is measured from it. (A
  // band computed inside the fold was already weighed by the engine.)
  if (hard_constraints.empty() && !band_in_fold) {
    const StructurePayload* lowest = nullptr;
    for (const StructurePayload& p : suboptimals)
      if (p.dot_bracket != mfe.dot_bracket && p.dg_kcal_mol < mfe.dg_kcal_mol - 1e-9 &&
          (!lowest || p.dg_kcal_mol < lowest->dg_kcal_mol))
        lowest = &p;
    if (lowest) {
      mfe = with_band_minimum(mfe, *lowest);
      for (StructurePayload& p : suboptimals)
        p.delta_from_mfe_kcal_mol = std::max(0.0, p.dg_kcal_mol - mfe.dg_kcal_mol);
    }
  }

  const std::optional<std::string> cation = dominant_cation(
      {.na_m = request.na_m, .mg_m = request.mg_m, .k_m = request.k_m, .ca_m = request.ca_m});
  StructurePayload mfe_payload = base_payload(request, settings, key);
  mfe_payload.sequence = mfe.sequence;
  mfe_payload.dot_bracket = mfe.dot_bracket;
  mfe_payload.dg_kcal_mol = mfe.dg_kcal_mol;
  mfe_payload.delta_from_mfe_kcal_mol = 0.0;
  mfe_payload.title = mfe_title(mfe.dot_bracket, mfe.sequence, key, cation);
  mfe_payload.category = category_for(mfe.dot_bracket);

  std::vector<StructurePayload> candidates{mfe_payload};
  for (StructurePayload& p : suboptimals) {
    if (p.dot_bracket == mfe.dot_bracket) continue;
    p.category = category_for(p.dot_bracket);
    candidates.push_back(std::move(p));
  }

  std::vector<StructurePayload> hairpins, quadruplexes;
  const auto* ion_aware = dynamic_cast<const IonAwareDPEngine*>(engine.get());
  if (settings.suboptimals && quadsalt && ion_aware) {
    hairpins = hairpin_alternatives(*ion_aware, request, mfe, settings, key);
    throw_if_stop_requested();
    quadruplexes = g4_alternatives(*ion_aware, request, mfe, settings, key);
    throw_if_stop_requested();
  }
  for (const auto* alternatives : {&hairpins, &quadruplexes})
    for (const StructurePayload& p : *alternatives)
      if (!contains_dot_bracket(candidates, p.dot_bracket)) candidates.push_back(p);

  // The fold's own structure is the first card whatever its rank (with the loose scaffold off
  // it is the scaffold selection, which hairpin alternatives may undercut).
  RankedSelection selection =
      rank_and_filter(std::move(candidates), request.temp_c, settings.limits, true);
  if (selection.coverage_note) notify(hooks, *selection.coverage_note, 9000);

  // The quadsalt alternatives are always shown, without probabilities; after the first card
  // everything is in energy order.
  std::vector<StructurePayload> payloads = std::move(selection.kept);
  for (const auto* alternatives : {&hairpins, &quadruplexes})
    for (const StructurePayload& p : *alternatives)
      if (!contains_dot_bracket(payloads, p.dot_bracket)) payloads.push_back(p);
  if (payloads.size() > 1) sort_by_energy(payloads.begin() + 1, payloads.end());
  outcome.mfe = std::move(mfe);
  outcome.payloads = std::move(payloads);
  return outcome;
}

}  // namespace coilwork::gui
