// The quadruplex model every drawing uses: strand directions, tetrads and loop faces taken from
// the region's topology, checked on known folds, and the projected loops lying on those faces.
#include "coilwork/layout/g4_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "coilwork/layout/g4_layout.hpp"

using namespace coilwork;
using namespace coilwork::layout;

namespace {

struct Fold {
  std::string name, sequence, structure, cation;
  std::string topology;
  std::array<std::string, 4> directions;
  std::array<std::string, 3> loop_types;
  std::array<std::string, 3> loop_faces;
  std::vector<std::array<int, 4>> tetrads_1based;
};

const Fold FOLDS[] = {
    {"TBA",
     "GGTTGGTGTGGTTGG",
     "++..++...++..++",
     "K",
     "antiparallel",
     {"up", "down", "up", "down"},
     {"lateral", "lateral", "lateral"},
     {"top", "bottom", "top"},  // the TGT loop on the face opposite the two TT loops
     {{1, 6, 10, 15}, {2, 5, 11, 14}}},
    {"telomeric Na+",
     "AGGGTTAGGGTTAGGGTTAGGG",
     ".+++...+++...+++...+++",
     "Na",
     "antiparallel",
     {"up", "down", "up", "down"},
     {"lateral", "diagonal", "lateral"},
     {"top", "bottom", "top"},
     {{2, 10, 14, 22}, {3, 9, 15, 21}, {4, 8, 16, 20}}},
    {"telomeric K+",
     "AGGGTTAGGGTTAGGGTTAGGG",
     ".+++...+++...+++...+++",
     "K",
     "hybrid",
     {"up", "up", "down", "up"},
     {"propeller", "lateral", "lateral"},
     {"top", "top", "bottom"},
     {{2, 8, 16, 20}, {3, 9, 15, 21}, {4, 10, 14, 22}}},
    {"Pu22",
     "TGAGGGTGGGTAGGGTGGGTAA",
     "...+++.+++..+++.+++...",
     "K",
     "parallel",
     {"up", "up", "up", "up"},
     {"propeller", "propeller", "propeller"},
     {"top", "top", "top"},
     {{4, 8, 13, 17}, {5, 9, 14, 18}, {6, 10, 15, 19}}},
    // A duplex (stem) holding a two-tetrad quadruplex.
    {"HD22",
     "AGTCCGTGGTAGGGCAGGTTGGGGTGACT",
     "((((...++..++...++..++...))))",
     "K",
     "antiparallel",
     {"up", "down", "up", "down"},
     {"lateral", "lateral", "lateral"},
     {"top", "bottom", "top"},
     {{8, 13, 17, 22}, {9, 12, 18, 21}}},
};

G4Region region_of(const Fold& f) {
  const auto regions = find_g4_regions(f.structure, f.sequence, {.cation_context = f.cation});
  EXPECT_EQ(regions.size(), 1u) << f.name;
  return regions.front();
}

TEST(G4Model, StrandsTetradsAndLoopFacesFollowTheRegionData) {
  for (const Fold& f : FOLDS) {
    const G4Region region = region_of(f);
    ASSERT_EQ(region.topology, f.topology) << f.name;
    const auto geometry = g4_geometry(region);
    ASSERT_TRUE(geometry) << f.name;
    const G4Model model = g4_model(region);
    EXPECT_TRUE(model.topology_known);
    // The region data and the fixed chemistry agree, and the model draws exactly them.
    EXPECT_EQ(geometry->strand_directions, f.directions) << f.name;
    EXPECT_EQ(model.strand_directions, geometry->strand_directions) << f.name;
    EXPECT_EQ(model.tetrads, geometry->tetrads) << f.name;
    std::vector<std::array<int, 4>> tetrads;
    for (auto t : model.tetrads) {
      for (int& g : t) ++g;
      tetrads.push_back(t);
    }
    EXPECT_EQ(tetrads, f.tetrads_1based) << f.name;
    EXPECT_EQ(std::set<int>(model.corner.begin(), model.corner.end()).size(), 4u) << f.name;

    for (int l = 0; l < 3; ++l) {
      const G4LoopPath& loop = model.loops[l];
      const std::string at = f.name + " loop " + std::to_string(l + 1);
      EXPECT_EQ(loop.type, geometry->loop_types[l]) << at;
      EXPECT_EQ(loop.type, f.loop_types[l]) << at;
      EXPECT_EQ(loop.face, f.loop_faces[l]) << at;
      // The loop leaves the strand's 3' guanine and lands on the next strand's 5' guanine.
      const bool up = f.directions[l] == "up";
      const bool next_up = f.directions[l + 1] == "up";
      EXPECT_EQ(loop.from_index, up ? model.tetrads.back()[l] : model.tetrads.front()[l]) << at;
      EXPECT_EQ(loop.to_index, next_up ? model.tetrads.front()[l + 1] : model.tetrads.back()[l + 1])
          << at;
      EXPECT_EQ(loop.from_corner, model.corner[l]) << at;
      EXPECT_EQ(loop.to_corner, model.corner[l + 1]) << at;
      const int step = (loop.to_corner - loop.from_corner + 4) % 4;
      if (loop.type == "propeller") {
        // Down the groove between neighbouring corners, from one face to the other.
        EXPECT_NE(loop.face, loop.to_face) << at;
        EXPECT_NE(step, 2) << at;
      } else {
        EXPECT_EQ(loop.face, loop.to_face) << at;
        EXPECT_EQ(step == 2, loop.type == "diagonal") << at;
      }
      EXPECT_EQ(static_cast<int>(loop.bases.size()), loop.to_index - loop.from_index - 1) << at;
    }
  }
}

TEST(G4Model, ProjectedLoopsLieOnTheirFacesAndTiersStayLevel) {
  for (const Fold& f : FOLDS) {
    const G4Region region = region_of(f);
    const G4Model model = g4_model(region);
    for (const std::string mode : {"flat", "oblique"}) {
      const G4Drawing d = project_g4(model, {.mode = mode});
      const std::string at0 = f.name + " " + mode;
      std::map<int, Point2D> g;
      for (const auto& [i, p] : d.guanines) g[i] = p;
      // Every strand is a column: its guanines share x, its tiers step by one tier height; in
      // the flat view each tetrad is level.
      for (int s = 0; s < 4; ++s) {
        for (int t = 1; t < model.tiers; ++t) {
          const Point2D a = g.at(model.tetrads[t - 1][s]);
          const Point2D b = g.at(model.tetrads[t][s]);
          EXPECT_NEAR(a.x, b.x, 1e-9) << at0;
          EXPECT_NEAR(a.y - b.y, 26.0, 1e-9) << at0;
        }
      }
      if (mode == "flat") {
        for (const auto& tetrad : model.tetrads) {
          for (int s = 1; s < 4; ++s)
            EXPECT_NEAR(g.at(tetrad[s]).y, g.at(tetrad[0]).y, 1e-9) << at0;
        }
      }
      double top = 1e18, bottom = -1e18;
      for (const auto& [i, p] : g) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
      }
      for (int l = 0; l < 3; ++l) {
        const std::string at = at0 + " loop " + std::to_string(l + 1);
        const G4LoopPath& loop = model.loops[l];
        const auto& curve = d.loops[l].curve;
        EXPECT_NEAR(curve[0].x, g.at(loop.from_index).x, 1e-9) << at;
        EXPECT_NEAR(curve[0].y, g.at(loop.from_index).y, 1e-9) << at;
        EXPECT_NEAR(curve[3].x, g.at(loop.to_index).x, 1e-9) << at;
        EXPECT_NEAR(curve[3].y, g.at(loop.to_index).y, 1e-9) << at;
        for (const Point2D& p : d.loops[l].bases) {
          if (loop.type == "propeller") {
            // Between the faces.
            EXPECT_GT(p.y, top - 26.0) << at;
            EXPECT_LT(p.y, bottom + 26.0) << at;
          } else if (loop.face == "top") {
            EXPECT_LT(p.y, top) << at;  // above the top tetrad
          } else {
            EXPECT_GT(p.y, bottom) << at;  // below the bottom tetrad
          }
        }
      }
    }
  }
}

TEST(G4Model, CardLayoutsLeaveFromTheFaceTheChainLeavesFrom) {
  // Pu22: the 5' flank leaves the bottom tetrad, the 3' flank the top one (all strands up);
  // TBA in a stem: both ends at the bottom.
  const Fold& pu22 = FOLDS[3];
  const auto layout = g4_layout(pu22.structure, pu22.sequence, "oblique", "K");
  ASSERT_TRUE(layout);
  const double top_y = (*layout)[5].y;     // G6, top of strand 1
  const double bottom_y = (*layout)[3].y;  // G4, bottom of strand 1
  ASSERT_LT(top_y, bottom_y);
  for (int i : {0, 1, 2}) EXPECT_GT((*layout)[i].y, bottom_y - 1e-9) << i;
  for (int i : {19, 20, 21}) EXPECT_LT((*layout)[i].y, top_y) << i;
  // The loop after strand 1 runs from its top guanine G6 to the bottom guanine G8.
  const auto coords = g4_cartoon_local_coords(region_of(pu22), "oblique");
  EXPECT_GT(coords.at(6).y, coords.at(5).y);
  EXPECT_LT(coords.at(6).y, coords.at(7).y);
}

TEST(G4Model, AmbiguousRegionsAreDrawnAsParallel) {
  G4Region region = find_g4_regions("++.++.++.++").front();
  region.topology = "ambiguous";
  const G4Model model = g4_model(region);
  EXPECT_FALSE(model.topology_known);
  EXPECT_EQ(model.strand_directions, (std::array<std::string, 4>{"up", "up", "up", "up"}));
  EXPECT_THROW(project_g4(model, {.mode = "cube"}), std::invalid_argument);
}

TEST(G4Model, ChannelCationLabelFollowsTheSiteOccupancy) {
  struct Case {
    Buffer buffer;
    std::string topology;
    std::string label;
  };
  const Case cases[] = {
      {{.na_m = 0.0, .mg_m = 0.0, .k_m = 0.1}, "parallel", "K⁺"},
      {{.na_m = 0.1, .mg_m = 0.0, .k_m = 0.0}, "parallel", "Na⁺"},
      {{.na_m = 0.15, .mg_m = 0.002, .k_m = 0.1}, "parallel", "K⁺"},    // K+ binds 3x better
      {{.na_m = 0.1, .mg_m = 0.0, .k_m = 0.02}, "parallel", "Na⁺/K⁺"},  // both hold many sites
      {{.na_m = 0.2, .mg_m = 0.0, .k_m = 0.1}, "parallel", "K⁺/Na⁺"},
      {{.na_m = 0.0, .mg_m = 0.0, .k_m = 0.0}, "parallel", ""},
      // The label names the cation the titles credit: an antiparallel fold's sites favour K+
      // more strongly than a parallel one's, so 5 mM K+ beside 0.5 M Na+ leads there only.
      {{.na_m = 0.5, .mg_m = 0.01, .k_m = 0.005}, "antiparallel", "K⁺/Na⁺"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(g4_channel_cation_label(c.buffer, c.topology), c.label)
        << c.buffer.na_m << " " << c.buffer.k_m << " " << c.topology;
    const auto credited = credited_cation(c.buffer, c.topology);
    EXPECT_EQ(c.label.empty(), !credited.has_value());
  }
}

}  // namespace
