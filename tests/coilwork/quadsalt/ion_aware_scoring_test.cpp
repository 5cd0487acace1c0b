// The quadsalt engine's pair rule, conversions, closed-form salt model, per-pair energies,
// loop penalties, topology score and fallback dynamic program.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "coilwork/quadsalt/band.hpp"
#include "coilwork/quadsalt/g4_model.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/quadsalt/scoring.hpp"
#include "coilwork/quadsalt/selection.hpp"

namespace coilwork {
namespace {

using namespace quadsalt;

constexpr double TOL = 5e-5;  // worked values are quoted to four decimals

const IonAwareDPEngine& engine() {
  static const IonAwareDPEngine e;
  return e;
}

TEST(IonAwareSalt, ClosedFormPerPairValues) {
  const auto& e = engine();
  EXPECT_NEAR(salt_ddg(e.params(), 1, 0.15, 0.0, 0.0, 0.0), -0.1743, TOL);
  EXPECT_NEAR(salt_ddg(e.params(), 1, 0.15, 0.002, 0.0, 0.0), -0.2186, TOL);
  // Na+ and K+ count alike; the term scales with the number of pairs.
  EXPECT_DOUBLE_EQ(salt_ddg(e.params(), 3, 0.05, 0.0, 0.10, 0.0),
                   3 * salt_ddg(e.params(), 1, 0.15, 0.0, 0.0, 0.0));
  // 1 mM Ca2+ screens like 0.65 mM Mg2+.
  EXPECT_DOUBLE_EQ(salt_ddg(e.params(), 1, 0.0, 0.0, 0.0, 0.001),
                   salt_ddg(e.params(), 1, 0.0, 0.00065, 0.0, 0.0));
  EXPECT_LT(salt_ddg(e.params(), 1, 0.0, 0.0, 0.0, 0.001), 0.0);
  // No salt, or no pairs, gives nothing.
  EXPECT_EQ(salt_ddg(e.params(), 5, 0.0, 0.0, 0.0, 0.0), 0.0);
  EXPECT_EQ(salt_ddg(e.params(), 0, 1.0, 0.01, 0.0, 0.0), 0.0);
  EXPECT_EQ(salt_ddg(e.params(), -2, 1.0, 0.01, 0.0, 0.0), 0.0);
}

TEST(IonAwareSalt, SaltFunctionOfTheOpenChainIsZero) {
  const auto& e = engine();
  const auto salt = salt_ddg_fn(e.params(), "GGGGAAAACCCC", {25.0, 0.15, 0.002, 0.0, 0.0});
  EXPECT_EQ(salt("............"), 0.0);
  // 0.15 M Na+ with 2 mM Mg2+ is worth 0.32 M Na+: a hairpin is less stable than at 1 M.
  EXPECT_GT(salt("((((....))))"), 0.0);
}

struct PairEnergyCase {
  const char* sequence;
  int i;
  int j;
  IonConditions c;
  double expected;
};

TEST(IonAwarePairEnergy, WorkedValues) {
  // Six-nt loops keep the pairs isolated (no stacking neighbour) unless stated.
  const std::vector<PairEnergyCase> cases = {
      {"GAAAAC", 0, 5, {25.0}, -1.1352},
      {"AAAAAT", 0, 5, {25.0}, -0.2278},
      {"GAAAAC", 0, 5, {37.0}, -0.9072},
      {"TAAAAA", 0, 5, {37.0}, -0.0478},
      // Stacked G-C (outer neighbour C·G could pair) in 0.15 M Na+ and 2 mM Mg2+.
      {"CGAAAACG", 1, 6, {25.0, 0.15, 0.002}, -1.5038},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sequence);
    EXPECT_NEAR(pair_energy(engine().params(), k.sequence, k.i, k.j, k.c), k.expected, TOL);
  }
}

TEST(IonAwarePairEnergy, LongPairPenaltyOnlyWhenAsked) {
  const std::string seq = "G" + std::string(20, 'A') + "C";  // 20 enclosed, 2 above the start
  const IonConditions c{25.0};
  const double plain = pair_energy(engine().params(), seq, 0, 21, c, false);
  EXPECT_NEAR(plain, -1.1352, TOL);
  EXPECT_NEAR(pair_energy(engine().params(), seq, 0, 21, c, true), plain + 2 * 0.25, 1e-12);
}

TEST(IonAwarePairRule, NeedsTableKeyAndLoop) {
  const auto& e = engine();
  EXPECT_TRUE(can_pair(e.params(), "GAAAC", 0, 4));
  EXPECT_FALSE(can_pair(e.params(), "GAAC", 0, 3));   // two enclosed nucleotides
  EXPECT_FALSE(can_pair(e.params(), "GAAAT", 0, 4));  // G·T is not in the table
  EXPECT_TRUE(can_pair(e.params(), "UAAAA", 0, 4));
  EXPECT_TRUE(can_pair(IonAwareParams{.min_hairpin_loop = 0}, "GC", 0, 1));
  // A stack needs only that the outer bases could pair.
  EXPECT_TRUE(is_stack("CGAAAACG", 1, 6));
  EXPECT_FALSE(is_stack("AGAAAACG", 1, 6));
  EXPECT_FALSE(is_stack("GAAAAC", 0, 5));
  EXPECT_EQ(helix_start_penalty(e.params(), "CGAAAACG", 1, 6), 0.0);
  EXPECT_EQ(helix_start_penalty(e.params(), "CGAAAACG", 0, 7), 0.15);
}

TEST(IonAwareConversions, DotBracketAndPairs) {
  using E = IonAwareDPEngine;
  EXPECT_EQ(*pairs_from_dot_bracket("((..)).()"), (PairList{{0, 5}, {1, 4}, {7, 8}}));
  EXPECT_EQ(*pairs_from_dot_bracket("...."), PairList{});
  for (const char* bad : {"(()", "())(", "++..++...++..+~", "((.x))", ")("}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pairs_from_dot_bracket(bad).has_value());
  }
  EXPECT_EQ(dot_from_pairs(9, {{0, 5}, {1, 4}, {7, 8}}), "((..)).()");
  EXPECT_EQ(dot_from_pairs(3, {}), "...");
}

TEST(IonAwareLoops, EntropyAndInnermostLoop) {
  using E = IonAwareDPEngine;
  EXPECT_EQ(loop_entropy_penalty(0), 0.0);
  EXPECT_EQ(loop_entropy_penalty(-3), 0.0);
  EXPECT_NEAR(loop_entropy_penalty(3), 0.1664, TOL);
  EXPECT_NEAR(loop_entropy_penalty(12), 0.3078, TOL);
  EXPECT_NEAR(loop_entropy_penalty(30), 1.1321, TOL);
  // The helix (0,19),(1,18),(2,17) encloses 3..16 whatever is paired inside.
  const PairSet pairs{{0, 19}, {1, 18}, {2, 17}, {5, 12}};
  EXPECT_EQ(innermost_loop_size(0, 19, pairs), 14);
  EXPECT_EQ(innermost_loop_size(5, 12, pairs), 6);
  EXPECT_EQ(innermost_loop_size(0, 1, {}), 0);
}

TEST(IonAwareTopologyScore, HelixStartsPayInitiationAndLoop) {
  const auto& e = engine();
  const std::string seq = "GGGGAAAACCCC";
  const IonConditions c{25.0, 1.0};
  const PairList stem{{0, 11}, {1, 10}, {2, 9}, {3, 8}};
  double expected = 0.0;
  for (const auto& [i, j] : stem) expected += pair_energy(e.params(), seq, i, j, c, false);
  expected += 0.15 + loop_entropy_penalty(4);
  EXPECT_NEAR(*score_pair_topology(e.params(), seq, stem, c), expected, 1e-12);
  EXPECT_EQ(*score_pair_topology(e.params(), seq, {}, c), 0.0);
  // A pair the rule rejects (too short a loop, or not in the table) voids the score.
  EXPECT_FALSE(score_pair_topology(e.params(), seq, {{3, 6}}, c).has_value());
  EXPECT_FALSE(score_pair_topology(e.params(), seq, {{0, 7}}, c).has_value());
}

TEST(IonAwareFallbackDP, FoldsHairpinsAndRespectsForbiddenPairs) {
  const auto& e = engine();
  const IonConditions c{25.0, 1.0};
  const auto tiny = solve(e.params(), "GAAC", c);
  EXPECT_EQ(tiny.dot_bracket, "....");
  EXPECT_EQ(tiny.energy, 0.0);
  EXPECT_TRUE(tiny.pairs.empty());

  const auto hairpin = solve(e.params(), "GGGGAAAACCCC", c);
  EXPECT_EQ(hairpin.dot_bracket, "((((....))))");
  EXPECT_EQ(hairpin.pairs, (PairList{{0, 11}, {1, 10}, {2, 9}, {3, 8}}));
  double expected = 0.15;  // only the outermost pair starts a helix
  for (const auto& [i, j] : hairpin.pairs)
    expected += pair_energy(e.params(), "GGGGAAAACCCC", i, j, c);
  EXPECT_NEAR(hairpin.energy, expected, 1e-12);

  const auto avoided = solve(e.params(), "GGGGAAAACCCC", c, {{0, 11}});
  EXPECT_EQ(avoided.dot_bracket.find('('), 1u);
  for (const auto& p : avoided.pairs) EXPECT_NE(p, IndexPair(0, 11));
  EXPECT_EQ(solve(e.params(), "", c).dot_bracket, "");
}

TEST(IonAwareFallbackDP, SplitsPayTheBifurcationPenalty) {
  // Two hairpins side by side: the split costs 1.2 on top of the two halves, whose pairs
  // have the same neighbours (and so the same energies) as in a lone hairpin.
  const IonConditions c{25.0, 1.0};
  const auto fold = solve(engine().params(), "GGGGAAAACCCCGGGGAAAACCCC", c);
  const auto single = solve(engine().params(), "GGGGAAAACCCC", c);
  EXPECT_EQ(fold.dot_bracket, "((((....))))((((....))))");
  EXPECT_NEAR(fold.energy, 2 * single.energy + 1.2, 1e-12);
}

}  // namespace
}  // namespace coilwork
