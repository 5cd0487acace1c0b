#pragma once
// JSON forms of the records: keys are the records' field names.
#include <nlohmann/json.hpp>

#include "coilwork/models.hpp"

namespace coilwork {

nlohmann::json to_json(const G4Motif& m);
nlohmann::json to_json(const SuboptimalFold& s);
nlohmann::json to_json(const SuboptimalSearch& s);
nlohmann::json to_json(const BasePair& p);
nlohmann::json to_json(const BasePairProbabilities& b);
nlohmann::json to_json(const FoldResult& r);

// Positions that arrive as JSON: anything but an integer (a boolean included) is
// rejected with the FoldRequest message for non-integer positions.
std::vector<long long> positions_from_json(const nlohmann::json& values);

}  // namespace coilwork
