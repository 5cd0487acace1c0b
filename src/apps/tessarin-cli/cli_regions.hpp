#pragma once
// The G-quadruplex regions of a dot-bracket as "regions" prints them; the Python package gives
// the same object.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "coilwork/buffer.hpp"

namespace cli {

// {"regions": [...], "report": text or null}: the regions of `structure` ("+"/"~" marks), with
// their texts and the report when `sequence` is given. The topology is called in the cation
// context, or by the buffer (which also credits each region's cation), or by the loops alone;
// giving both a cation and a buffer, or a mark on a base other than G, throws
// std::invalid_argument.
nlohmann::ordered_json regions_json(const std::string& structure,
                                    const std::optional<std::string>& sequence,
                                    const std::optional<std::string>& cation,
                                    const std::optional<coilwork::Buffer>& buffer);

}  // namespace cli
