#include "coilwork/g4/g4_export.hpp"

#include <nlohmann/json.hpp>

namespace coilwork {
namespace {

// Minimal quoting: only fields that would otherwise break the row are quoted.
std::string csv_field(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void append_row(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += csv_field(fields[i]);
  }
  out += "\r\n";
}

std::string span_text(const G4Span& span) {
  return std::to_string(span.first + 1) + "-" + std::to_string(span.second);
}

}  // namespace

std::string g4_regions_json(std::string_view sequence, std::string_view structure,
                            const std::vector<G4Region>& regions, double gquad_cation_dg_kcal_mol) {
  nlohmann::ordered_json doc;
  doc["sequence"] = std::string(sequence);
  doc["structure"] = std::string(structure);
  doc["gquad_cation_dg_kcal_mol"] = gquad_cation_dg_kcal_mol;
  doc["regions"] = nlohmann::ordered_json::array();
  for (const G4Region& region : regions) {
    nlohmann::ordered_json record = region.to_dict(sequence);
    add_g4_geometry(record, region);
    doc["regions"].push_back(std::move(record));
  }
  return doc.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

const std::vector<std::string>& g4_regions_csv_header() {
  static const std::vector<std::string> header{
      "region_index",   "start_1based",      "end_1based",    "topology",   "tetrad_count",
      "g_run1_1based",  "g_run1_seq",        "g_run2_1based", "g_run2_seq", "g_run3_1based",
      "g_run3_seq",     "g_run4_1based",     "g_run4_seq",    "loop1_seq",  "loop1_len",
      "loop2_seq",      "loop2_len",         "loop3_seq",     "loop3_len",  "matched_sequence",
      "tetrads_1based", "strand_directions", "loop_types"};
  return header;
}

std::string g4_regions_csv(std::string_view sequence, const std::vector<G4Region>& regions) {
  std::string out;
  append_row(out, g4_regions_csv_header());
  for (std::size_t k = 0; k < regions.size(); ++k) {
    const G4Region& r = regions[k];
    const auto runs = r.g_run_sequences(sequence);
    const auto loops = r.loop_sequences(sequence);
    const auto loop_lengths = r.loop_lengths();
    std::vector<std::string> row{std::to_string(k + 1), std::to_string(r.start + 1),
                                 std::to_string(r.end), r.topology, std::to_string(r.tetrad_count)};
    for (int g = 0; g < 4; ++g) {
      row.push_back(span_text(r.g_run_spans[g]));
      row.push_back(runs[g]);
    }
    for (int l = 0; l < 3; ++l) {
      row.push_back(loops[l]);
      row.push_back(std::to_string(loop_lengths[l]));
    }
    row.push_back(r.matched_sequence(sequence));
    // Tetrads as "1-6-10-15;2-5-11-14" (bottom first), directions and loop types ";"-joined;
    // empty when the topology does not decide them.
    std::string tetrads, directions, loop_types;
    if (const auto g = g4_geometry(r)) {
      for (std::size_t t = 0; t < g->tetrads.size(); ++t) {
        if (t > 0) tetrads += ';';
        for (int k = 0; k < 4; ++k)
          tetrads += (k > 0 ? "-" : "") + std::to_string(g->tetrads[t][k] + 1);
      }
      for (int k = 0; k < 4; ++k) directions += (k > 0 ? ";" : "") + g->strand_directions[k];
      for (int k = 0; k < 3; ++k) loop_types += (k > 0 ? ";" : "") + g->loop_types[k];
    }
    row.push_back(tetrads);
    row.push_back(directions);
    row.push_back(loop_types);
    append_row(out, row);
  }
  return out;
}

}  // namespace coilwork
