#include "coilwork/json.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "coilwork/literal.hpp"

namespace coilwork {

using nlohmann::json;

json to_json(const G4Motif& m) {
  return {{"start", m.start},
          {"end", m.end},
          {"matched_sequence", m.matched_sequence},
          {"g_run_lengths", m.g_run_lengths},
          {"loop_lengths", m.loop_lengths},
          {"quartet_count", m.quartet_count},
          {"tier", m.tier},
          {"topology", m.topology},
          {"topology_confidence", m.topology_confidence}};
}

json to_json(const SuboptimalFold& s) {
  return {{"structure", s.structure},
          {"dg_kcal_mol", s.dg_kcal_mol},
          {"delta_from_mfe_kcal_mol", s.delta_from_mfe_kcal_mol}};
}

json to_json(const SuboptimalSearch& s) {
  return {{"method", s.method},
          {"max_delta_kcal_mol", s.max_delta_kcal_mol},
          {"requested_limit", s.requested_limit},
          {"exhaustive", s.exhaustive},
          {"total_in_band", s.total_in_band}};
}

json to_json(const BasePair& p) { return {{"i", p.i}, {"j", p.j}, {"probability", p.probability}}; }

json to_json(const BasePairProbabilities& b) {
  json pairs = json::array();
  for (const auto& p : b.pairs) pairs.push_back(to_json(p));
  return {{"ensemble_dg_kcal_mol", b.ensemble_dg_kcal_mol},
          {"frequency_of_mfe", b.frequency_of_mfe},
          {"centroid_dot_bracket", b.centroid_dot_bracket},
          {"threshold", b.threshold},
          {"pairs", pairs}};
}

json to_json(const FoldResult& r) {
  json motifs = json::array();
  for (const auto& m : r.g4_motifs) motifs.push_back(to_json(m));
  json subs = json::array();
  for (const auto& s : r.suboptimal_folds) subs.push_back(to_json(s));
  return {{"sequence", r.sequence},
          {"temp_c", r.temp_c},
          {"na_m", r.na_m},
          {"mg_m", r.mg_m},
          {"k_m", r.k_m},
          {"dg_kcal_mol", r.dg_kcal_mol},
          {"dot_bracket", r.dot_bracket},
          {"engine_name", r.engine_name},
          {"ca_m", r.ca_m},
          {"has_gquad", r.has_gquad},
          {"gquad_cation_dg_kcal_mol", r.gquad_cation_dg_kcal_mol},
          {"backend", r.backend},
          {"model_version", r.model_version},
          {"pseudoknots", r.pseudoknots},
          {"g4_motifs", motifs},
          {"suboptimal_folds", subs},
          {"suboptimal_search", r.suboptimal_search ? to_json(*r.suboptimal_search) : json()},
          {"bpp", r.bpp ? to_json(*r.bpp) : json()},
          {"notes", r.notes}};
}

namespace {
std::string json_literal(const json& v) {
  if (v.is_boolean()) return literal(v.get<bool>());
  if (v.is_string()) return literal(v.get<std::string>());
  if (v.is_number_float()) return literal(v.get<double>());
  if (v.is_null()) return "None";
  return v.dump();
}
}  // namespace

std::vector<long long> positions_from_json(const json& values) {
  std::vector<long long> out;
  if (!values.is_array())
    throw std::invalid_argument(
        fmt::format("prefer_unpaired_positions must contain ints; got {}", json_literal(values)));
  for (const auto& v : values) {
    if (!v.is_number_integer())
      throw std::invalid_argument(
          fmt::format("prefer_unpaired_positions must contain ints; got {}", json_literal(v)));
    out.push_back(v.get<long long>());
  }
  return out;
}

}  // namespace coilwork
