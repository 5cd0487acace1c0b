// The 2D layout geometry: upright orientation, scaling into a card, overlap relaxation, the
// pair parser and the argument errors.
#include "coilwork/layout/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "coilwork/layout/radial.hpp"

using namespace coilwork::layout;

namespace {

constexpr double EPS = 1e-9;

double distance(const LayoutPoint& a, const LayoutPoint& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}
double distance(const Point2D& a, const Point2D& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// ---------------------------------------------------------------------------------------------
// Stem-loop layout and orientation

TEST(StructureLayout, HairpinStandsUprightWithTheLoopOnTop) {
  const std::string hairpin = "((((....))))";
  const Layout points = structure_layout(hairpin);
  ASSERT_EQ(points.size(), hairpin.size());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].index, static_cast<int>(i));

  // Both strands of the stem are vertical columns, 5' strand rising from the bottom.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(points[k].x, points[k + 1].x, 1e-3);
    EXPECT_NEAR(points[11 - k].x, points[10 - k].x, 1e-3);
    EXPECT_GT(points[k].y, points[k + 1].y);  // y grows downward: going up the stem
  }
  // The loop sits above the stem; the 5' end is at the bottom, left of the 3' end.
  double top_of_stem = points[3].y;
  for (int k = 4; k < 8; ++k) EXPECT_LT(points[k].y, top_of_stem);
  for (const auto& p : points) EXPECT_LE(p.y, points[0].y + 1e-3);
  EXPECT_LT(points.front().x, points.back().x);
}

TEST(StructureLayout, UnpairedStringHasItsEndsAtTheBottom) {
  const Layout points = structure_layout("..........");
  double cx = 0.0;
  double cy = 0.0;
  for (const auto& p : points) {
    cx += p.x / points.size();
    cy += p.y / points.size();
  }
  // The direction from the ends' midpoint to the centroid now points straight up.
  const double mx = (points.front().x + points.back().x) / 2.0;
  const double my = (points.front().y + points.back().y) / 2.0;
  EXPECT_NEAR(mx, cx, 1e-6);
  EXPECT_GT(my, cy);
  EXPECT_LE(points.front().x, points.back().x);
}

TEST(StructureLayout, OneOrTwoBasesAreNotRotated) {
  for (const std::string s : {".", "..", "+~"}) {
    const Layout points = structure_layout(s);
    const auto raw = radial_coordinates(strip_gquad_marks(s));
    ASSERT_EQ(points.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      EXPECT_EQ(points[i], (LayoutPoint{static_cast<int>(i), raw[i].x * BACKBONE_STEP,
                                        -raw[i].y * BACKBONE_STEP}))
          << s;
    }
  }
}

TEST(StructureLayout, GQuadruplexMarksAreLaidOutAsUnpairedBases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..++..~~..++..~~..", ".................."},
      {"((+~+~))", "((....))"},
      {"((..++.~~.++.~~..))..((...))", "((...............))..((...))"},
  };
  for (const auto& [marked, plain] : cases) {
    EXPECT_EQ(strip_gquad_marks(marked), plain);
    EXPECT_EQ(structure_layout(marked), structure_layout(plain)) << marked;
  }
  EXPECT_EQ(naview_layout("((+~+~))"), structure_layout("((....))"));
}

TEST(StructureLayout, OrientationMirrorsWhenTheFivePrimeEndEndsUpRight) {
  // Four points whose axis (ends' midpoint to centroid) already points up but with the first
  // point right of the last: only the mirror applies, about the centroid's vertical line.
  const Layout points = {{0, 10.0, 0.0}, {1, 10.0, -10.0}, {2, 0.0, -10.0}, {3, 0.0, 0.0}};
  const Layout upright = orient_upright(points, "....");
  ASSERT_EQ(upright.size(), 4u);
  const std::vector<std::pair<double, double>> expected = {
      {0.0, 0.0}, {0.0, -10.0}, {10.0, -10.0}, {10.0, 0.0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(upright[i].index, static_cast<int>(i));
    EXPECT_NEAR(upright[i].x, expected[i].first, EPS);
    EXPECT_NEAR(upright[i].y, expected[i].second, EPS);
  }
}

TEST(StructureLayout, DegenerateAxisLeavesPointsAlone) {
  // Ends' midpoint equal to the centroid: no direction to turn.
  const Layout points = {{0, -1.0, 0.0}, {1, 0.0, 0.0}, {2, 1.0, 0.0}};
  EXPECT_EQ(orient_upright(points, "..."), points);
}

TEST(StructureLayout, BadInputIsAnArgumentErrorWithItsMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "structure must not be empty"},
      {"((..))x.a(..)a", "unsupported dot-bracket symbols: ['a', 'x']"},
      {"((.[..]))&", "unsupported dot-bracket symbols: ['&', '[', ']']"},
      {"..'..\n", "unsupported dot-bracket symbols: ['\\n', \"'\"]"},
      {"..\xc3\xa9..A", "unsupported dot-bracket symbols: ['A', '\xc3\xa9']"},
      {"(()", "unmatched '(' at positions [0]"},
      {"((.((...))", "unmatched '(' at positions [0, 1]"},
      {"())", "unbalanced ')' at position 2"},
      {"(", "unmatched '(' at positions [0]"},
      {")", "unbalanced ')' at position 0"},
  };
  for (const auto& [structure, message] : cases) {
    try {
      structure_layout(structure);
      ADD_FAILURE() << "accepted: " << structure;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message) << structure;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pair parser

TEST(PairIndices, PairsComeInClosingOrderAndOtherCharactersAreIgnored) {
  using Pairs = std::vector<std::pair<int, int>>;
  EXPECT_EQ(pair_indices("((..))()"), (Pairs{{1, 4}, {0, 5}, {6, 7}}));
  EXPECT_EQ(pair_indices("(+~x)"), (Pairs{{0, 4}}));
  EXPECT_EQ(pair_indices("...."), Pairs{});
  EXPECT_EQ(pair_indices(""), Pairs{});
}

// ---------------------------------------------------------------------------------------------
// Scaling into a rectangle

TEST(NormalizeToRect, EmptyAndSinglePointLayouts) {
  EXPECT_TRUE(normalize_to_rect({}, 300.0, 200.0).empty());
  for (const auto& [w, h] :
       std::vector<std::pair<double, double>>{{300.0, 200.0}, {10.0, 10.0}, {0.0, 50.0}}) {
    const Layout out =
        normalize_to_rect({{7, -42.0, 13.0}}, w, h,
                          {.min_adjacent_px = 22.0, .declump = true, .declump_min_sep = 20.0});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].index, 7);
    // Up to the 1e-6 floor on the extents.
    EXPECT_NEAR(out[0].x, w / 2.0, 1e-5);
    EXPECT_NEAR(out[0].y, h / 2.0, 1e-5);
  }
}

TEST(NormalizeToRect, ScaleIsCappedByThePreferredScaleAndByTheFit) {
  // A 10 x 5 layout; the centre of the rectangle is (200, 150).
  const Layout points = {{0, 0.0, 0.0}, {1, 10.0, 5.0}};
  struct Case {
    double width, height, margin, preferred, expected_scale;
  };
  const std::vector<Case> cases = {
      {400.0, 300.0, 28.0, 2.0, 2.0},     // small structure: preferred scale
      {400.0, 300.0, 28.0, 100.0, 34.4},  // fits the width: (400 - 56) / 10
      {400.0, 80.0, 20.0, 100.0, 8.0},    // fits the height: (80 - 40) / 5
      {40.0, 30.0, 30.0, 100.0, 0.1},     // margins eat everything: usable area 1 x 1
  };
  for (const auto& c : cases) {
    const Layout out = normalize_to_rect(points, c.width, c.height,
                                         {.margin = c.margin, .preferred_scale = c.preferred});
    const double cx = c.width / 2.0;
    const double cy = c.height / 2.0;
    EXPECT_NEAR(out[0].x, cx - 5.0 * c.expected_scale, 1e-9) << c.width << "x" << c.height;
    EXPECT_NEAR(out[0].y, cy - 2.5 * c.expected_scale, 1e-9);
    EXPECT_NEAR(out[1].x, cx + 5.0 * c.expected_scale, 1e-9);
    EXPECT_NEAR(out[1].y, cy + 2.5 * c.expected_scale, 1e-9);
  }
}

TEST(NormalizeToRect, SpacingFloorOverflowsTheRectangleEvenly) {
  // Eleven points one unit apart on a line, floor 24 px: scale 24, 240 px wide in a 100 px card.
  Layout line;
  for (int i = 0; i < 11; ++i) line.push_back({i, static_cast<double>(i), 0.0});
  const Layout out =
      normalize_to_rect(line, 100.0, 60.0, {.margin = 10.0, .min_adjacent_px = 24.0});
  ASSERT_EQ(out.size(), line.size());
  EXPECT_NEAR(out.front().x, -70.0, EPS);
  EXPECT_NEAR(out.back().x, 170.0, EPS);
  EXPECT_NEAR(out.front().x + out.back().x, 100.0, EPS);  // equal overflow on both sides
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_NEAR(distance(out[i - 1], out[i]), 24.0, EPS);
  // Without the floor the same line is scaled to fit.
  const Layout fitted =
      normalize_to_rect(line, 100.0, 60.0, {.margin = 10.0, .preferred_scale = 100.0});
  EXPECT_NEAR(fitted.front().x, 10.0, EPS);
  EXPECT_NEAR(fitted.back().x, 90.0, EPS);
}

TEST(NormalizeToRect, FloorIgnoresCoincidentNeighbours) {
  // All consecutive points coincide: the floor cannot apply and the fit decides.
  const Layout points = {{0, 5.0, 5.0}, {1, 5.0, 5.0}, {2, 5.0, 5.0}};
  const Layout out = normalize_to_rect(points, 100.0, 100.0, {.min_adjacent_px = 22.0});
  for (const auto& p : out) {
    EXPECT_NEAR(p.x, 50.0, 1e-5);
    EXPECT_NEAR(p.y, 50.0, 1e-5);
  }
}

TEST(NormalizeToRect, DeclumpingSeparatesClashingBasesWithoutReorderingThem) {
  // A 3 x 3 ring of stem-like points whose two far ends land on each other.
  const Layout points = {{4, 0.0, 0.0},   {5, 15.0, 0.0},  {6, 30.0, 0.0},
                         {7, 30.0, 15.0}, {8, 15.0, 15.0}, {9, 0.0, 0.1}};
  const NormalizeOptions plain{.margin = 30.0, .min_adjacent_px = 22.0};
  NormalizeOptions declumped = plain;
  declumped.declump = true;
  declumped.declump_min_sep = 0.95 * 22.0;
  declumped.declump_iterations = 150;
  declumped.declump_spring_gain = 0.05;

  const Layout before = normalize_to_rect(points, 400.0, 300.0, plain);
  const Layout after = normalize_to_rect(points, 400.0, 300.0, declumped);
  ASSERT_EQ(after.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(after[i].index, points[i].index);
  EXPECT_LT(distance(before.front(), before.back()), 1.0);
  EXPECT_GT(distance(after.front(), after.back()), 10.0 * distance(before.front(), before.back()));
  // Points that were not crowded stay close to where the scaling put them.
  EXPECT_LT(distance(before[2], after[2]), 1.0);
  // Same input, same output.
  EXPECT_EQ(after, normalize_to_rect(points, 400.0, 300.0, declumped));
  // No declumping without a separation.
  declumped.declump_min_sep = 0.0;
  EXPECT_EQ(normalize_to_rect(points, 400.0, 300.0, declumped), before);
}

// ---------------------------------------------------------------------------------------------
// Overlap relaxation

TEST(RelaxOverlaps, CoincidentPointsSplitAlongADirectionFromTheirListPositions) {
  const OrderedPointMap coords{{0, {0.0, 0.0}}, {1, {0.0, 0.0}}};
  const OrderedPointMap relaxed = relax_overlaps(coords, {});
  ASSERT_EQ(relaxed.size(), 2u);
  EXPECT_EQ(relaxed, relax_overlaps(coords, {}));  // deterministic

  // List positions 0 and 1 give 13 degrees, first entry pushed backwards, second forwards.
  const Point2D a = relaxed.at(0);
  const Point2D b = relaxed.at(1);
  const double angle = std::atan2(b.y - a.y, b.x - a.x) * 180.0 / std::numbers::pi;
  EXPECT_NEAR(angle, 13.0, 1e-9);
  EXPECT_NEAR(a.x, -b.x, EPS);
  EXPECT_NEAR(a.y, -b.y, EPS);
  EXPECT_GT(distance(a, b), 1.0);

  // The direction follows insertion order, not the indices: swapped, index 1 is pushed back.
  const OrderedPointMap swapped = relax_overlaps({{1, {0.0, 0.0}}, {0, {0.0, 0.0}}}, {});
  EXPECT_EQ(swapped.begin()->first, 1);
  EXPECT_NEAR(swapped.at(1).x, a.x, EPS);
  EXPECT_NEAR(swapped.at(0).x, b.x, EPS);
}

TEST(RelaxOverlaps, OneSweepMovesEachFreePointByHalfThePushPlusTheSpring) {
  // Two free points 5 apart, min 15: push (15 - 5) * 0.5 = 5, half each; one sweep only.
  const OrderedPointMap out =
      relax_overlaps({{3, {0.0, 0.0}}, {9, {5.0, 0.0}}}, {}, {.iterations = 1});
  EXPECT_NEAR(out.at(3).x, -2.5, EPS);
  EXPECT_NEAR(out.at(9).x, 7.5, EPS);
  // With the first fixed, the second takes the whole push; the spring pulls back from the start
  // only on later sweeps (position equals start on the first).
  const OrderedPointMap pinned =
      relax_overlaps({{3, {0.0, 0.0}}, {9, {5.0, 0.0}}}, {3}, {.iterations = 2});
  EXPECT_EQ(pinned.at(3), (Point2D{0.0, 0.0}));
  // Sweep 1: 5 -> 10. Sweep 2: push (15 - 10) * 0.5 = 2.5, spring (5 - 10) * 0.1 = -0.5 -> 12.
  EXPECT_NEAR(pinned.at(9).x, 12.0, EPS);
}

TEST(RelaxOverlaps, FixedPointsNeverMove) {
  const OrderedPointMap coords{{0, {0.0, 0.0}}, {1, {0.0, 0.0}}, {2, {3.0, 4.0}}, {5, {1.0, 1.0}}};
  EXPECT_EQ(relax_overlaps(coords, {0, 1, 2, 5}), coords);
  // A free point among fixed ones is the only one that moves, and it escapes all of them.
  const OrderedPointMap relaxed = relax_overlaps(coords, {0, 1, 2});
  EXPECT_EQ(relaxed.at(0), coords.at(0));
  EXPECT_EQ(relaxed.at(1), coords.at(1));
  EXPECT_EQ(relaxed.at(2), coords.at(2));
  EXPECT_NE(relaxed.at(5), coords.at(5));
}

TEST(RelaxOverlaps, SeparatedLayoutsAndZeroIterationsAreReturnedUnchanged) {
  const OrderedPointMap spread{{2, {0.0, 0.0}}, {0, {20.0, 0.0}}, {1, {0.0, 20.0}}};
  EXPECT_EQ(relax_overlaps(spread, {}), spread);
  const OrderedPointMap tight{{0, {0.0, 0.0}}, {1, {1.0, 0.0}}};
  EXPECT_EQ(relax_overlaps(tight, {}, {.iterations = 0}), tight);
  EXPECT_TRUE(relax_overlaps({}, {}).empty());
}

TEST(OrderedPointMap, KeepsInsertionOrderAndReplacesInPlace) {
  OrderedPointMap map;
  map.set(5, {1.0, 1.0});
  map.set(2, {2.0, 2.0});
  map.set(5, {3.0, 3.0});
  std::vector<int> order;
  for (const auto& [index, point] : map) order.push_back(index);
  EXPECT_EQ(order, (std::vector<int>{5, 2}));
  EXPECT_EQ(map.at(5), (Point2D{3.0, 3.0}));
  EXPECT_TRUE(map.contains(2));
  EXPECT_FALSE(map.contains(7));
  EXPECT_THROW((void)map.at(7), std::out_of_range);
}

}  // namespace
