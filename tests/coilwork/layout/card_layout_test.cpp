// The layout every drawing of a fold takes: quadruplex cartoon when one applies, else stem-loop.
#include "coilwork/layout/card_layout.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "coilwork/layout/g4_layout.hpp"

using namespace coilwork::layout;

namespace {

TEST(CardLayout, TakesTheCartoonOnlyWithASequenceAndASingleQuadruplex) {
  struct Case {
    std::string db, seq;
    bool quadruplex;
  };
  const Case cases[] = {
      {"+++.+++.+++.+++", "GGGTGGGTGGGTGGG", true},
      {"+++.+++.+++.+++", "", false},  // no sequence: the marks count as unpaired
      {"((((..++..++...++..++..))))", "GGGGTTGGTTGGTTTGGTTGGTTCCCC", true},
      {"((((....))))", "GGGGTTTTCCCC", false},
      {"++.++.++.++.++.++.++.++", "GGTGGTGGTGGTGGTGGTGGTGG", false},  // two quadruplexes
  };
  for (const auto& c : cases) {
    const CardLayout drawn = card_layout(c.db, c.seq);
    ASSERT_EQ(drawn.points.size(), c.db.size()) << c.db;
    EXPECT_EQ(drawn.quadruplex, c.quadruplex) << c.db;
    const Layout expected = c.quadruplex ? *quadruplex_layout(c.db, c.seq) : structure_layout(c.db);
    EXPECT_EQ(drawn.points, expected) << c.db;
  }
}

TEST(CardLayout, RejectsASequenceOfAnotherLengthAndBadBrackets) {
  EXPECT_THROW(card_layout("((..))", "GGTT"), std::invalid_argument);
  EXPECT_THROW(card_layout("((..)", ""), std::invalid_argument);
  EXPECT_THROW(card_layout("", ""), std::invalid_argument);
}

}  // namespace
