#include "coilwork/layout/card_layout.hpp"

#include <stdexcept>

#include "coilwork/layout/g4_layout.hpp"

namespace coilwork::layout {

std::optional<Layout> quadruplex_layout(std::string_view structure, std::string_view sequence,
                                        const std::string& mode,
                                        const std::optional<std::string>& cation_context) {
  if (structure.find('(') == std::string_view::npos)
    return g4_layout(structure, sequence, mode, cation_context);
  if (auto stem = stem_g4_layout(structure, sequence, mode, cation_context)) return stem;
  return mixed_g4_layout(structure, sequence, mode, cation_context);
}

CardLayout card_layout(std::string_view structure, std::string_view sequence,
                       const std::string& mode, const std::optional<std::string>& cation_context) {
  if (!sequence.empty() && sequence.size() != structure.size())
    throw std::invalid_argument("sequence and structure lengths differ (" +
                                std::to_string(sequence.size()) + " and " +
                                std::to_string(structure.size()) + ")");
  if (!sequence.empty() && !structure.empty()) {
    auto g4 = quadruplex_layout(structure, sequence, mode, cation_context);
    if (g4 && g4->size() == structure.size()) return {std::move(*g4), true};
  }
  return {structure_layout(structure), false};
}

}  // namespace coilwork::layout
