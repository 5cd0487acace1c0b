#pragma once
// The drawing's geometry lives in the headless core (coilwork/layout); the structure widgets
// and the exporters name its types and functions from here.
#include "coilwork/layout/card_layout.hpp"
#include "coilwork/layout/layout.hpp"

namespace coilwork::gui {

using layout::Layout;
using layout::LayoutPoint;
using layout::naview_layout;
using layout::normalize_to_rect;
using layout::NormalizeOptions;
using layout::OrderedPointMap;
using layout::pair_indices;
using layout::Point2D;
using layout::structure_layout;

}  // namespace coilwork::gui
