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
  const Case cases[] = {{"oblique", {0, 42, 60, 18}, {0, 0, -13, -13}},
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

TEST(G4Layout, LoopArcsRiseWithTheirLengthAboveAMinimum) {
  // Loops of 5 and 3 bases: control points 46 and the minimum 41.6 above the higher end.
  const G4Region region = find_g4_regions("++.....++...++.++").front();
  const auto coords = g4_cartoon_local_coords(region, "flat");
  struct Case {
    int loop;
    double rise;
  };
  for (const auto& [loop, rise] : {Case{0, 46.0}, Case{1, 41.6}}) {
    const auto [s, e] = region.loop_spans[loop];
    const Point2D a{42.0 * loop, 0.0};
    const Point2D b{42.0 * (loop + 1), 26.0};
    const auto expected = bezier_arclength_sample(a, {a.x + 4, -rise}, {b.x - 4, -rise}, b, e - s);
    for (int i = s; i < e; ++i) {
      EXPECT_NEAR(coords.at(i).x, expected[i - s].x, EPS) << loop;
      EXPECT_NEAR(coords.at(i).y, expected[i - s].y, EPS) << loop;
    }
  }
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

TEST(G4Layout, FlankTailsSnakeInRowsOfFour) {
  const std::string db = std::string(9, '.') + "++.++.++.++" + "..";
  const auto layout = layout_of(db);
  ASSERT_TRUE(layout);
  const double tail_y = 26.0 + 36.0;  // bottom tier of two, plus the gap
  struct Case {
    int index;
    double x, y;
  };
  const Case cases[] = {{8, -16, tail_y},      {5, -64, tail_y},      {4, -64, tail_y + 16},
                        {1, -16, tail_y + 16}, {0, -16, tail_y + 32}, {20, 126 + 16, tail_y},
                        {21, 126 + 32, tail_y}};
  for (const auto& c : cases) {
    EXPECT_NEAR((*layout)[c.index].x, c.x, EPS) << c.index;
    EXPECT_NEAR((*layout)[c.index].y, c.y, EPS) << c.index;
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
      // Two quadruplexes, or a run longer than the tiers: none.
      {"++.++.++.++.++.++.++.++", false, false, false},
      {"((++.++.++.++..++.++.++.++))", false, false, false},
      {"+++.++.++.++", false, false, false},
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
  // The cartoon keeps its shape: run 1 is 42 right of run 0.
  EXPECT_NEAR((*layout)[13].x - (*layout)[9].x, 42.0, EPS);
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
