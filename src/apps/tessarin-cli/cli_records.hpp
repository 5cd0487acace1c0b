#pragma once
// The records of a lab file or a sequence file as "records" and "batch" read them; the Python
// package reads files through the same function.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "coilwork/batch/tarnlab_io.hpp"

namespace cli {

// The records of the file at `path` ("-" reads standard input). FASTA and plain sequence files
// (gzip-compressed or not) keep a record that could not be read whole as a placeholder
// sequence, with its message in `errors` under that placeholder. A bad file throws
// std::invalid_argument naming the file; failures of the underlying components throw
// std::runtime_error.
std::vector<coilwork::batch::TarnLabRecord> read_records(
    const std::string& path, std::map<std::string, std::string>& errors);

// One record as "records" prints it ("family_name" only when the file names the family).
nlohmann::json record_json(const coilwork::batch::TarnLabRecord& record);

}  // namespace cli
