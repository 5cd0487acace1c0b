#pragma once
// The region tables the G-quadruplex detail view exports: a JSON document and a CSV table of
// every region of a structure. Plain text in, plain text out; no file or GUI access here.
#include <string>
#include <string_view>
#include <vector>

#include "coilwork/g4/g4_regions.hpp"

namespace coilwork {

// {"sequence", "structure", "gquad_cation_dg_kcal_mol", "regions": [to_dict with sequence and
// the geometry keys "tetrads_1based", "strand_directions", "loop_types"...]},
// two-space indentation, non-ASCII escaped as \uXXXX, no final line feed.
std::string g4_regions_json(std::string_view sequence, std::string_view structure,
                            const std::vector<G4Region>& regions,
                            double gquad_cation_dg_kcal_mol = 0.0);

// Header of the CSV table, 23 columns (the last three: tetrads, strand directions, loop types).
const std::vector<std::string>& g4_regions_csv_header();

// The CSV table: header and one row per region, comma-separated, CR LF after every row, a field
// quoted (inner quotes doubled) only when it holds a comma, a quote or a line break.
std::string g4_regions_csv(std::string_view sequence, const std::vector<G4Region>& regions);

}  // namespace coilwork
