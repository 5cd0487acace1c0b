// The scene drawing the quadruplex-aware layouts with their tetrad decoration.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "coilwork/gui/structure/structure_scene.hpp"
#include "gui_test_support.hpp"

using namespace coilwork;
using namespace coilwork::gui;

namespace {

// A sequence that can fold into the structure: G for marks and "(", C for ")", T elsewhere.
std::string sequence_for(const std::string& dot_bracket) {
  std::string s;
  for (char c : dot_bracket) s += (c == '+' || c == '~' || c == '(') ? 'G' : c == ')' ? 'C' : 'T';
  return s;
}

class G4SceneTest : public ::testing::Test {
 protected:
  void SetUp() override { coilwork::gui::testing::ensure_app(); }
};

std::shared_ptr<StructurePayload> payload(const std::string& db) {
  auto p = std::make_shared<StructurePayload>();
  p->sequence = sequence_for(db);
  p->dot_bracket = db;
  p->title = "g4";
  return p;
}

TEST_F(G4SceneTest, SceneDrawsTheCartoonsWithTetradBonds) {
  struct Case {
    std::string db;
    std::size_t pairs;
    std::size_t oblique_bonds, flat_bonds;
  };
  const Case cases[] = {
      {"++..++...++..++", 0, 8, 6},
      {"+++.+++.+++.+++", 0, 12, 9},
      {"((((((..++..++...++..++..))))))", 6, 8, 6},
      {"((...))..+++.+++.+++.+++..((...))", 4, 12, 9},
  };
  for (const auto& c : cases) {
    auto p = payload(c.db);
    StructureScene scene(p, 320, 320);
    ASSERT_TRUE(scene.using_g4_layout()) << c.db;
    EXPECT_EQ(scene.pair_lines().size(), c.pairs) << c.db;
    EXPECT_EQ(scene.tetrad_lines().size(), c.oblique_bonds) << c.db;
    EXPECT_EQ(scene.back_edges().size(), c.oblique_bonds / 2) << c.db;
    scene.set_view_mode("flat");
    EXPECT_EQ(scene.tetrad_lines().size(), c.flat_bonds) << c.db;
    EXPECT_TRUE(scene.back_edges().empty()) << c.db;
  }
  // Two quadruplexes fall back to the stem-loop layout without tetrad bonds.
  StructureScene two(payload("++.++.++.++.++.++.++.++"), 320, 320);
  EXPECT_FALSE(two.using_g4_layout());
  EXPECT_TRUE(two.tetrad_lines().empty());
}

}  // namespace
