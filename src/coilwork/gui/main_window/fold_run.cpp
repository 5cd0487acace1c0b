#include "coilwork/gui/main_window/fold_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace coilwork::gui {

std::optional<PastedRecord> split_fasta_record(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.empty() || t.front() != '>') return std::nullopt;
  auto words = [](const std::string& s) {
    std::vector<std::string> out;
    std::string word;
    for (char c : s) {
      if (std::isspace(static_cast<unsigned char>(c)) != 0) {
        if (!word.empty()) out.push_back(std::move(word));
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
  };
  auto joined = [](const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to; ++k) out += parts[k];
    return out;
  };
  std::string header;
  std::string body;
  const std::size_t line_end = t.find_first_of("\r\n");
  if (line_end != std::string::npos) {
    header = t.substr(1, line_end - 1);
    body = t.substr(line_end);
    // Only the first record is taken.
    const std::size_t next = body.find('>');
    if (next != std::string::npos) body.resize(next);
    const std::vector<std::string> parts = words(body);
    body = joined(parts, 0, parts.size());
  } else {
    const std::vector<std::string> parts = words(t.substr(1));
    auto is_sequence_word = [](const std::string& w) {
      return std::all_of(w.begin(), w.end(), [](char c) {
        return std::strchr("ACGTUNRYKMSWBDHVacgtunrykmswbdhv-", c) != nullptr;
      });
    };
    std::size_t first_sequence = parts.size();
    // The first word is always the name, even when it looks like a sequence.
    while (first_sequence > 1 && is_sequence_word(parts[first_sequence - 1])) --first_sequence;
    header = joined(parts, 0, std::min<std::size_t>(1, parts.size()));
    for (std::size_t k = 1; k < first_sequence; ++k) header += " " + parts[k];
    body = joined(parts, first_sequence, parts.size());
  }
  const std::vector<std::string> header_words = words(header);
  return PastedRecord{.name = header_words.empty() ? std::string() : header_words.front(),
                      .sequence = body};
}

FoldRequest build_fold_request(const std::string& sequence_text, const Buffer& c) {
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

std::vector<StructurePayload> rank_by_boltzmann(std::vector<StructurePayload> candidates,
                                                double temp_c, bool keep_first) {
  return coilwork::rank_by_boltzmann<StructurePayload>(std::move(candidates), temp_c, keep_first);
}

RankedSelection rank_and_filter(std::vector<StructurePayload> candidates, double temp_c,
                                const DisplayLimits& limits, bool keep_first) {
  return coilwork::rank_and_filter<StructurePayload>(std::move(candidates), temp_c, limits,
                                                     keep_first);
}

void sort_by_energy(std::vector<StructurePayload>::iterator first,
                    std::vector<StructurePayload>::iterator last) {
  coilwork::sort_by_energy<StructurePayload>(first, last);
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
}  // namespace

FoldCostEstimate estimate_fold_cost(std::size_t length, const FoldRunSettings& settings,
                                    bool constrained) {
  const EngineCapabilities caps = engine_capabilities(settings.key());
  FoldCostEstimate estimate{.length = length, .refold_budget = 0, .seconds = 0.0};
  const double fill =
      FILL_SECONDS_AT_100 * std::pow(static_cast<double>(length) / 100.0, COST_EXPONENT);
  // Engines whose band costs refolds fold with the reference folder (ViennaRNA's cost is
  // negligible at these lengths).
  if (caps.band_refold_budget > 0) {
    estimate.refold_budget = settings.suboptimals ? caps.band_refold_budget : 0;
    // Without a band the fast DP folds, in a small fraction of the reference fill.
    const bool fast = caps.fast_backend && settings.fast_backend && !settings.suboptimals;
    estimate.seconds = fast ? FAST_SHARE * fill : fill;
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

FoldRoadRequest window_road_request(const FoldRequest& request, const FoldRunSettings& settings,
                                    const std::set<std::pair<int, int>>& hard_constraints) {
  FoldRoadRequest road{.request = request};
  road.engine_key = settings.key();
  road.gquad = settings.gquad;
  road.loose_scaffold = settings.loose_scaffold;
  road.fast_backend = settings.fast_backend;
  if (settings.suboptimals)
    road.band = BandRequest{settings.energy_window_kcal, suboptimal_search_limit(settings.limits)};
  road.forced_pairs = hard_constraints;
  road.alternatives = settings.suboptimals;
  road.limits = settings.limits;
  return road;
}

FoldRunOutcome run_fold(const FoldRequest& request, const FoldRunSettings& settings,
                        const std::set<std::pair<int, int>>& hard_constraints,
                        const FoldRunHooks& hooks, const FoldServices& services) {
  FoldRoadResult road =
      run_fold_road(window_road_request(request, settings, hard_constraints), hooks, services);
  FoldRunOutcome outcome{.mfe = std::move(road.mfe),
                         .payloads = {},
                         .suboptimal_notice = std::move(road.suboptimal_notice),
                         .scaffold_notice = std::move(road.scaffold_notice)};
  for (FoldCard& card : road.cards) {
    StructurePayload p;
    p.sequence = std::move(card.sequence);
    p.dot_bracket = std::move(card.dot_bracket);
    p.title = std::move(card.title);
    p.dg_kcal_mol = card.dg_kcal_mol;
    p.delta_from_mfe_kcal_mol = card.delta_from_mfe_kcal_mol;
    p.delta_reference = std::move(card.delta_reference);
    p.card_note = std::move(card.note);
    p.card_note_detail = std::move(card.note_detail);
    p.boltzmann_probability = card.boltzmann_probability;
    p.cumulative_probability = card.cumulative_probability;
    p.probability_note = std::move(card.probability_note);
    p.engine_name = settings.key();
    p.temp_c = request.temp_c;
    p.na_m = request.na_m;
    p.mg_m = request.mg_m;
    p.k_m = request.k_m;
    p.ca_m = request.ca_m;
    p.show_position_ticks = settings.show_position_ticks;
    p.category = std::move(card.category);
    outcome.payloads.push_back(std::move(p));
  }
  return outcome;
}

}  // namespace coilwork::gui
