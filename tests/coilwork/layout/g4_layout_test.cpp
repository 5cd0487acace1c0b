// The quadruplex-aware layouts: cartoon columns and tiers in both modes, loop arcs, snaking
// flank tails, the stem ladder, the mixed fold and when each layout declines.
#include "coilwork/layout/g4_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "coilwork/layout/card_layout.hpp"

using namespace coilwork;
using namespace coilwork::layout;

namespace {

constexpr double EPS = 1e-9;

// A sequence that can fold into the structure: G for marks and "(", C for ")", T elsewhere.
std::string sequence_for(const std::string& dot_bracket) {
  std::string s;
  for (char c : dot_bracket) s += (c == '+' || c == '~' || c == '(') ? 'G' : c == ')' ? 'C' : 'T';
  return s;
}

std::optional<Layout> layout_of(const std::string& db, const std::string& mode = "oblique") {
  return quadruplex_layout(db, sequence_for(db), mode);
}

TEST(G4Layout, ThreeTierPropellerColumnsInBothModes) {
  const std::string db = "+++.+++.+++.+++";
  struct Case {
    std::string mode;
    double x[4];
    double dy[4];
  };
  // Oblique: strand 1 front left, then round the box by the left side and the back to the front
  // right, so that no propeller runs across the front face.
  const Case cases[] = {{"oblique", {0, 18, 60, 42}, {0, -13, -13, 0}},
                        {"flat", {0, 42, 84, 126}, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    const auto layout = g4_layout(db, sequence_for(db), c.mode);
    ASSERT_TRUE(layout) << c.mode;
    ASSERT_EQ(layout->size(), db.size());
    for (int k = 0; k < 4; ++k) {
      for (int t = 0; t < 3; ++t) {
        const LayoutPoint& p = (*layout)[4 * k + t];
        EXPECT_NEAR(p.x, c.x[k], EPS) << c.mode << " run " << k;
        EXPECT_NEAR(p.y, 52.0 - 26.0 * t + c.dy[k], EPS) << c.mode << " run " << k;
      }
    }
  }
}

TEST(G4Layout, FaceLoopsRiseWithTheirLengthOnTheirFace) {
  // Hybrid: a 5-base lateral loop on the top face, a 3-base one on the bottom face, then a
  // propeller.
  const G4Region region = find_g4_regions("++.....++...++.++").front();
  ASSERT_EQ(region.topology, "hybrid");
  const auto coords = g4_cartoon_local_coords(region, "flat");
  double highest = 0.0, lowest = 0.0;
  for (int i = 2; i < 7; ++i) {
    EXPECT_LT(coords.at(i).y, 0.0) << i;  // above the top tier
    highest = std::max(highest, -coords.at(i).y);
  }
  for (int i = 9; i < 12; ++i) {
    EXPECT_GT(coords.at(i).y, 26.0) << i;  // below the bottom tier
    lowest = std::max(lowest, coords.at(i).y - 26.0);
  }
  EXPECT_GT(highest, lowest);
  // The propeller's base lies between the faces, in the gap between the two columns.
  EXPECT_GT(coords.at(14).y, 0.0);
  EXPECT_LT(coords.at(14).y, 26.0);
}

TEST(G4Layout, ArcLengthSamplesAreEvenlySpacedAndStayInside) {
  const Point2D p0{0, 0}, p1{0, -60}, p2{80, -60}, p3{80, 0};
  const auto pts = bezier_arclength_sample(p0, p1, p2, p3, 4);
  ASSERT_EQ(pts.size(), 4u);
  std::vector<double> gaps;
  Point2D prev = p0;
  for (const auto& p : pts) {
    gaps.push_back(std::hypot(p.x - prev.x, p.y - prev.y));
    prev = p;
  }
  for (double g : gaps) EXPECT_NEAR(g, gaps.front(), 0.05 * gaps.front());
  EXPECT_TRUE(bezier_arclength_sample(p0, p1, p2, p3, 0).empty());
  // A curve of no length spreads the points over t.
  const auto still = bezier_arclength_sample(p0, p0, p0, p0, 2);
  ASSERT_EQ(still.size(), 2u);
  EXPECT_NEAR(still[1].x, 0.0, EPS);
}

TEST(G4Layout, FlankTailsSnakeInRowsOfFourFromTheirFaces) {
  // Parallel: the chain enters at the bottom of strand 1 (front left) and leaves at the top of
  // strand 4 (front right).
  const std::string db = std::string(9, '.') + "++.++.++.++" + "..";
  const auto layout = layout_of(db);
  ASSERT_TRUE(layout);
  double min_x = 1e9, max_x = -1e9;
  for (int i = 9; i < 20; ++i) {
    min_x = std::min(min_x, (*layout)[i].x);
    max_x = std::max(max_x, (*layout)[i].x);
  }
  const double row = (*layout)[8].y;
  EXPECT_GT(row, 26.0);  // below the bottom tier
  for (int i : {8, 7, 6, 5}) {
    EXPECT_NEAR((*layout)[i].y, row, EPS) << i;
    EXPECT_LT((*layout)[i].x, min_x) << i;
  }
  EXPECT_NEAR((*layout)[4].y, row + G4_TAIL_DX, EPS);  // the next row turns back under the last
  EXPECT_NEAR((*layout)[4].x, (*layout)[5].x, EPS);
  EXPECT_NEAR((*layout)[0].y, row + 2 * G4_TAIL_DX, EPS);
  for (int i : {20, 21}) {
    EXPECT_LT((*layout)[i].y, 0.0) << i;  // above the top tier
    EXPECT_GT((*layout)[i].x, max_x) << i;
  }
}

TEST(G4Layout, TerminalStemIsALadderBelowTheCube) {
  const std::string db = "(((..++.++.++.++..)))";
  const int n = static_cast<int>(db.size());
  ASSERT_FALSE(g4_layout(db, sequence_for(db)));
  const auto layout = stem_g4_layout(db, sequence_for(db));
  ASSERT_TRUE(layout);
  double cube_bottom = -1e9;
  for (int i = 5; i < 16; ++i) cube_bottom = std::max(cube_bottom, (*layout)[i].y);
  for (int r = 0; r < 3; ++r) {
    const auto& left = (*layout)[r];
    const auto& right = (*layout)[n - 1 - r];
    EXPECT_NEAR(right.x - left.x, 18.0, EPS);
    EXPECT_NEAR(left.y, right.y, EPS);
    EXPECT_NEAR(left.y, cube_bottom + 36.4 + (2 - r) * 26.0, EPS) << r;  // outermost lowest
  }
  // The flanks bow out to the left (5') and right (3') of the ladder.
  EXPECT_LT((*layout)[3].x, (*layout)[0].x);
  EXPECT_GT((*layout)[n - 4].x, (*layout)[n - 1].x);
}

TEST(G4Layout, WhichLayoutAppliesToWhichFold) {
  struct Case {
    std::string db;
    bool pure, stem, mixed;
  };
  const Case cases[] = {
      {"..++..++..++..++..", true, false, false},
      {"(((..++.++.++.++..)))", false, true, true},
      // A hairpin besides the terminal stem: only the mixed layout.
      {"(((..++.++.++.++..((....)).)))", false, false, true},
      {"((...))..+++.+++.+++.+++..((...))", false, false, true},
      // Two quadruplexes: none.
      {"++.++.++.++.++.++.++.++", false, false, false},
      {"((++.++.++.++..++.++.++.++))", false, false, false},
      // A tract longer than the tetrads: its extra guanine continues the strand.
      {"+++.++.++.++", true, false, false},
      {"((((....))))", false, false, false},
  };
  for (const auto& c : cases) {
    const std::string seq = sequence_for(c.db);
    EXPECT_EQ(g4_layout(c.db, seq).has_value(), c.pure) << c.db;
    EXPECT_EQ(stem_g4_layout(c.db, seq).has_value(), c.stem) << c.db;
    EXPECT_EQ(mixed_g4_layout(c.db, seq).has_value(), c.mixed) << c.db;
  }
}

TEST(G4Layout, MixedFoldKeepsPairsAndPutsTheCartoonWhereTheLoopWas) {
  const std::string db = "((...))..+++.+++.+++.+++..((...))";
  const auto layout = mixed_g4_layout(db, sequence_for(db));
  ASSERT_TRUE(layout);
  const Layout base = structure_layout(db);
  for (int i : {0, 1, 5, 6, 26, 27, 31, 32}) {  // paired bases stay fixed
    EXPECT_NEAR((*layout)[i].x, base[i].x, EPS) << i;
    EXPECT_NEAR((*layout)[i].y, base[i].y, EPS) << i;
  }
  // The cartoon keeps its shape: run 3 (front right) is 42 right of run 0 (front left).
  EXPECT_NEAR((*layout)[21].x - (*layout)[9].x, 42.0, EPS);
}

TEST(G4Layout, SameInputSameCoordinatesAndBadModesAreRejected) {
  for (const std::string db :
       {"....++.++.++.++....", "(((..++.++.++.++..)))", "((...))..+++.+++.+++.+++..((...))"}) {
    EXPECT_EQ(layout_of(db), layout_of(db)) << db;
    EXPECT_EQ(layout_of(db, "flat"), layout_of(db, "flat")) << db;
  }
  const G4Region region = find_g4_regions("++.++.++.++").front();
  try {
    g4_cartoon_local_coords(region, "cube");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown G4 cartoon mode: 'cube'");
  }
}

}  // namespace
