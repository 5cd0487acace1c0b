#pragma once
// A radial layout that never overlaps: every stem a straight ladder, every loop a circle with
// its bases spread around it, and every loop made just large enough that its branches fit in
// disjoint wedges. Qt-free.
#include <string_view>
#include <vector>

#include "coilwork/layout/layout.hpp"

namespace coilwork::layout {

// Half the smallest distance, in backbone steps, kept between any two bases that are not joined
// by a backbone step or a pair: each base owns a disk of this radius that no other base enters.
inline constexpr double BASE_CLEARANCE = 0.5;

// One point per character of `structure`, in backbone steps (consecutive bases along a stem and
// stacked pairs 1 apart, the two bases of a pair 1 apart), y growing upward. "(" and ")" pair,
// every other character is unpaired. Guarantees, for any balanced structure: no backbone or pair
// segment crosses another, and bases that are not neighbours along the backbone or partners are
// at least 2 x BASE_CLEARANCE apart. Throws std::invalid_argument for unbalanced brackets.
std::vector<Point2D> radial_coordinates(std::string_view structure);

// --- Measures of a drawing (for tests and benchmarks) -----------------------------------------

struct OverlapReport {
  double closest_bases = 0.0;  // smallest distance between any two bases
  int close_pairs = 0;         // pairs of bases closer than `min_distance`
  int crossings = 0;           // pairs of backbone or pair segments that cross
};

// Measures `points` (one per character of `structure`) against `min_distance`. Segments are the
// backbone steps and the pair lines; segments sharing a base do not count as crossing.
OverlapReport measure_overlaps(std::string_view structure, const std::vector<Point2D>& points,
                               double min_distance);

}  // namespace coilwork::layout
