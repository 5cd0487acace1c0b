// The simple radial layout: pinned coordinates (from ViennaRNA 2.7) and input handling.
// The bulk of the agreement is checked differentially in tests/oracle/test_thermo_layout.py.
#include "thermo/layout.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using thermo::Coordinate;
using thermo::simple_xy_coordinates;

void expect_points(const std::string& structure, const std::vector<Coordinate>& expected) {
  const auto got = simple_xy_coordinates(structure);
  ASSERT_EQ(got.size(), expected.size()) << structure;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, expected[i].x, 1e-4) << structure << " base " << i;
    EXPECT_NEAR(got[i].y, expected[i].y, 1e-4) << structure << " base " << i;
  }
}

TEST(SimpleLayout, MatchesPinnedReferenceCoordinates) {
  expect_points("...", {{100.0, 100.0}, {115.0, 100.0}, {122.5, 112.99038}});
  expect_points("((...))", {{100.0, 100.0},
                            {115.0, 100.0},
                            {129.26585, 95.36475},
                            {138.08263, 107.5},
                            {129.26585, 119.63525},
                            {115.00001, 115.0},
                            {100.00001, 115.0}});
  // Two branches in the exterior loop, one with a three-pair helix.
  expect_points("(((....)))..((...))", {{100.0, 100.0},
                                        {115.0, 100.0},
                                        {130.0, 100.0},
                                        {142.99037, 92.49999},
                                        {155.98076, 99.99998},
                                        {155.98076, 114.99998},
                                        {142.99039, 122.49999},
                                        {130.0, 115.0},
                                        {115.0, 115.00001},
                                        {100.0, 115.00002},
                                        {90.35819, 126.49069},
                                        {75.58607, 129.09543},
                                        {62.59569, 121.59544},
                                        {48.50031, 126.72575},
                                        {36.68015, 135.96068},
                                        {24.24458, 127.57279},
                                        {28.37913, 113.15386},
                                        {43.37, 112.63036},
                                        {57.46538, 107.50005}});
}

TEST(SimpleLayout, EveryCharacterButRoundBracketsIsUnpaired) {
  EXPECT_EQ(simple_xy_coordinates("((+.~))"), simple_xy_coordinates("((...))"));
  EXPECT_EQ(simple_xy_coordinates("+~+~"), simple_xy_coordinates("...."));
  EXPECT_TRUE(simple_xy_coordinates("").empty());
  expect_points(".", {{100.0, 100.0}});
}

TEST(SimpleLayout, UnbalancedBracketsAreArgumentErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(()", "unmatched '(' at positions [0]"},
      {"((.((", "unmatched '(' at positions [0, 1, 3, 4]"},
      {"())", "unbalanced ')' at position 2"},
      {")(", "unbalanced ')' at position 0"},
  };
  for (const auto& [structure, message] : cases) {
    try {
      simple_xy_coordinates(structure);
      ADD_FAILURE() << structure << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message) << structure;
    }
  }
}

TEST(SimpleLayout, DeeplyNestedLoopsNeedNoDeepRecursion) {
  // 100000 nested lone-pair loops: the loops are walked without recursion.
  std::string structure;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) structure += "(.";
  for (int i = 0; i < depth; ++i) structure += ")";
  const auto points = simple_xy_coordinates(structure);
  ASSERT_EQ(points.size(), structure.size());
  for (const auto& p : points) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

}  // namespace
