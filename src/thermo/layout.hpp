#pragma once
// The simple radial layout of a dot-bracket: every loop a regular polygon with its bases evenly
// spaced around it, every helix a straight ladder of evenly spaced pairs.
#include <string_view>
#include <vector>

namespace thermo {

struct Coordinate {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const Coordinate&) const = default;
};

// One coordinate per character of `structure`, in order. "(" and ")" form base pairs; every
// other character is an unpaired base (G-quadruplex marks "+" and "~" included). The first base
// sits at (100, 100), the backbone leaves it along +x, and consecutive bases are 15 units apart.
// The arithmetic runs in single precision, as ViennaRNA's layout does, so that coordinates agree
// with it to float rounding. An empty structure gives no coordinates.
// Throws std::invalid_argument for unbalanced brackets:
//   "unbalanced ')' at position {i}" / "unmatched '(' at positions [{i}, ...]" (0-based).
std::vector<Coordinate> simple_xy_coordinates(std::string_view structure);

}  // namespace thermo
