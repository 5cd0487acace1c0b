#include "coilwork/gui/main_window/card_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

namespace coilwork::gui {
namespace {

// Below this K+ a quadruplex is rarely stable enough to beat a hairpin.
constexpr double G4_STABILIZING_K_M = 0.05;
constexpr int SCAFFOLD_MIN_OPENS = 2;
constexpr int SCAFFOLD_MIN_LOOP_NT = 10;

// The five conditions, the numbers flag and the view mode every zoom re-fold carries.
StructurePayload refold_payload(const FoldRequest& request, const FoldRunSettings& settings,
                                const std::string& view_mode) {
  StructurePayload p;
  p.temp_c = request.temp_c;
  p.na_m = request.na_m;
  p.mg_m = request.mg_m;
  p.k_m = request.k_m;
  p.ca_m = request.ca_m;
  p.show_position_ticks = settings.show_position_ticks;
  p.view_mode = view_mode.empty() ? "oblique" : view_mode;
  return p;
}

std::string tier_list(const std::vector<G4Motif>& motifs) {
  std::set<std::string> tiers;
  for (const G4Motif& m : motifs) tiers.insert(m.tier);
  std::string out;
  for (const std::string& t : tiers) out += (out.empty() ? "" : ", ") + t;
  return out;
}

}  // namespace

std::optional<StructurePayload> zoom_refold(
    const std::string& sequence, const std::string& category, const std::string& view_mode,
    const std::vector<std::pair<int, int>>& forced_pairs, const ConditionValues& conditions,
    const FoldRunSettings& settings, const FoldServices& services) {
  std::optional<FoldRequest> request;
  try {
    request.emplace(build_fold_request(sequence, conditions));
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("bad edited sequence: ") + e.what());
  }
  const std::string key = settings.key();
  StructurePayload out = refold_payload(*request, settings, view_mode);

  if (!forced_pairs.empty()) {
    const ForcedPairFold fold = services.forced_pair_fold(
        request->sequence, conditions, request->nucleic_type, settings.gquad, forced_pairs);
    out.sequence = fold.sequence;
    out.dot_bracket = fold.dot_bracket;
    out.dg_kcal_mol = fold.dg_kcal_mol;
    out.title = fmt::format("Re-fold  [{} forced pair(s), ViennaRNA]", forced_pairs.size());
    out.engine_name = key + "+forced";
    out.category = category_for(out.dot_bracket);
    return out;
  }

  EngineOptions options;
  options.nucleic_type = request->nucleic_type;
  options.gquad = settings.gquad;
  options.loose_scaffold = settings.loose_scaffold;
  options.fast_backend = settings.fast_backend;
  const std::unique_ptr<FoldEngine> engine = services.get_engine(key, options);
  const EngineCapabilities caps = engine->capabilities();
  out.engine_name = key;
  Buffer buffer = request->buffer();
  if (!caps.takes_calcium) buffer.ca_m = 0.0;

  // A quadruplex card stays a quadruplex where the engine finds one, even when the global
  // minimum is a hairpin (at low K+, say).
  if (category == "g4" && caps.alternatives) {
    const auto folds = engine->g4_alternatives(request->sequence, buffer);
    const auto best = std::find_if(folds.begin(), folds.end(), [](const AlternativeFold& f) {
      return has_g4_marks(f.dot_bracket);
    });
    if (best != folds.end()) {
      out.sequence = request->sequence;
      out.dot_bracket = best->dot_bracket;
      out.dg_kcal_mol = best->dg_kcal_mol;
      out.title = fmt::format("Re-fold  [{}, G4]", key);
      out.category = "g4";
      return out;
    }
  }

  const FoldResult result = engine->fold(request->sequence, buffer);
  out.sequence = result.sequence;
  out.dot_bracket = result.dot_bracket;
  out.dg_kcal_mol = result.dg_kcal_mol;
  out.title = fmt::format("Re-fold  [{}]", key);
  out.category = category_for(out.dot_bracket);
  return out;
}

std::optional<std::string> fold_hint(const FoldResult& mfe, const std::string& engine_key,
                                     bool loose_scaffold, double k_m) {
  try {
    // The hints read the scaffold selection and the quadruplex competition of an engine that
    // has both.
    const EngineCapabilities caps = engine_capabilities(engine_key);
    if (!caps.scaffold_switch || !caps.folds_g4) return std::nullopt;
    const std::string& dot = mfe.dot_bracket;
    if (dot.empty()) return std::nullopt;
    const std::vector<G4Motif>& motifs = mfe.g4_motifs;
    const bool marks = has_g4_marks(dot);

    if (!loose_scaffold && !marks) {
      const std::size_t opens = dot.find_first_not_of('(');
      if (opens != std::string::npos) {
        const std::string rest = dot.substr(opens);
        if (rest.find('(') == std::string::npos) {
          const auto loop =
              std::count_if(rest.begin(), rest.end(), [](char c) { return c != ')'; });
          if (static_cast<int>(opens) >= SCAFFOLD_MIN_OPENS && loop >= SCAFFOLD_MIN_LOOP_NT) {
            std::string text =
                "Note: quadsalt kept the SELEX scaffold view (single large loop). Tick \"Loose "
                "scaffold (SELEX)\" and re-fold to see the m-fold-level fold.";
            if (!motifs.empty()) {
              text += fmt::format(
                  " The sequence has {} G-quad motif(s) ({} tier) that may surface in loose "
                  "mode.",
                  motifs.size(), tier_list(motifs));
            } else {
              text += fmt::format(
                  " The {}-nt unpaired loop may hide an internal hairpin in "
                  "loose mode.",
                  loop);
            }
            return text;
          }
        }
      }
    }

    if (loose_scaffold && !motifs.empty() && !marks) {
      std::string text = fmt::format(
          "Note: this sequence has {} G-quad motif(s) ({} tier) but the hairpin is more stable "
          "in the current MFE.",
          motifs.size(), tier_list(motifs));
      if (k_m < G4_STABILIZING_K_M) {
        text += fmt::format(
            " Current [K+] = {:.1f} mM is below the 50-150 mM range typical for G-quad "
            "stabilization; raise [K+] and re-fold.",
            k_m * 1000.0);
      } else {
        text +=
            " The G-quad candidate loses to the hairpin on raw delta-G at the current ionic "
            "conditions; try increasing [K+].";
      }
      return text;
    }
  } catch (const std::exception&) {
    return std::nullopt;  // a result that cannot be read gives no hint
  }
  return std::nullopt;
}

}  // namespace coilwork::gui
