#pragma once
// The layout a structure card draws before scaling: a G-quadruplex-aware cartoon when one of
// those layouts applies, otherwise the stem-loop layout. The zoom window, the exporters and the
// command line's `layout` take the same one, so every drawing of a fold agrees.
#include <optional>
#include <string>
#include <string_view>

#include "coilwork/layout/layout.hpp"

namespace coilwork::layout {

// The first G-quadruplex-aware layout that applies: the pure quadruplex for a structure without
// pairs, else the terminal stem around one quadruplex, else the mixed fold. Nothing when none
// applies.
std::optional<Layout> quadruplex_layout(
    std::string_view structure, std::string_view sequence, const std::string& mode = "oblique",
    const std::optional<std::string>& cation_context = std::nullopt);

struct CardLayout {
  Layout points;            // one per base, in layout units, y down
  bool quadruplex = false;  // drawn as a G-quadruplex cartoon
};

// What the card draws: the quadruplex-aware layout when `sequence` is given and one applies,
// else the stem-loop layout. Throws std::invalid_argument for bad dot-brackets, and when a
// sequence is given whose length differs from the structure's.
CardLayout card_layout(std::string_view structure, std::string_view sequence = {},
                       const std::string& mode = "oblique",
                       const std::optional<std::string>& cation_context = std::nullopt);

}  // namespace coilwork::layout
