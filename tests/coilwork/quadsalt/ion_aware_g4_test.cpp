// The quadsalt engine's G-quadruplex candidates: energies from the quadruplex model, the
// register and its marks, flanking pairs, gates, competing cations and the candidate lists.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "coilwork/g4/gquad_motifs.hpp"
#include "coilwork/quadsalt/band.hpp"
#include "coilwork/quadsalt/g4_model.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/quadsalt/scoring.hpp"
#include "coilwork/quadsalt/selection.hpp"

namespace coilwork {
namespace {

using namespace quadsalt;

constexpr double TOL = 5e-5;
constexpr const char* PROPELLER = "GGGTGGGTGGGTGGG";
constexpr const char* THROMBIN = "GGTTGGTGTGGTTGG";

G4Motif motif(int start, int end, std::array<int, 4> runs, std::array<int, 3> loops,
              const std::string& tier) {
  G4Motif m;
  m.start = start;
  m.end = end;
  m.g_run_lengths = runs;
  m.loop_lengths = loops;
  m.quartet_count = *std::min_element(runs.begin(), runs.end());
  m.tier = tier;
  return m;
}

TEST(IonAwareG4, CandidateEnergyIsTheQuadruplexModelsFreeEnergy) {
  // Without flanking pairs a candidate's energy is the model's ΔG at the fold's temperature, its
  // cation correction the channel-site part of it, and the temperature acts from 0 °C up (no
  // plateau below 25 °C).
  const IonAwareDPEngine engine;
  struct Case {
    const char* sequence;
    double temp_c, na_m, k_m;
    const char* topology;
    std::array<int, 3> loops;
    int q;
  };
  const Case cases[] = {
      {PROPELLER, 25.0, 0.0, 0.1, "parallel", {1, 1, 1}, 3},
      {PROPELLER, 5.0, 0.0, 0.1, "parallel", {1, 1, 1}, 3},
      {PROPELLER, 37.0, 0.1, 0.0, "parallel", {1, 1, 1}, 3},
      {THROMBIN, 25.0, 0.0, 0.1, "antiparallel", {2, 3, 2}, 2},
      {THROMBIN, 15.0, 0.1, 0.0, "antiparallel", {2, 3, 2}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.sequence) + " T=" + std::to_string(k.temp_c));
    const Buffer b{.temp_c = k.temp_c, .na_m = k.na_m, .mg_m = 0.0, .k_m = k.k_m};
    const G4Energy model = g4_energy(k.q, k.loops, k.topology, b);
    const auto folds = engine.all_g4_folds(k.sequence, k.temp_c, k.na_m, 0.0, k.k_m);
    ASSERT_FALSE(folds.empty());
    EXPECT_NEAR(folds.front().energy, model.dg, 1e-12);
    EXPECT_NEAR(folds.front().cation_correction, model.cation_dg, 1e-12);
    EXPECT_LT(model.cation_dg, 0.0);
  }
  const double at_5 = engine.all_g4_folds(PROPELLER, 5.0, 0.0, 0.0, 0.1).front().energy;
  const double at_25 = engine.all_g4_folds(PROPELLER, 25.0, 0.0, 0.0, 0.1).front().energy;
  EXPECT_LT(at_5, at_25);
}

TEST(IonAwareG4, MarksTheRegisterWithShortestLoopsAndTildeOnTheLast) {
  const IonAwareDPEngine engine;
  const IonConditions c{25.0, 0.1};
  EXPECT_EQ(g4_dot_bracket(engine.params(), THROMBIN,
                           motif(0, 15, {2, 2, 2, 2}, {2, 3, 2}, "permissive"), c)
                .first,
            "++..++...++..+~");
  // A tract longer than q gives the guanines next to the loop: one register for energy and
  // label, here (1, 1, 1) rather than (2, 1, 1).
  const std::string longer = "GGGGTGGGTGGGTGGG";
  const auto [dot, flanking] =
      g4_dot_bracket(engine.params(), longer, motif(0, 16, {4, 3, 3, 3}, {1, 1, 1}, "strong"), c);
  EXPECT_EQ(dot, ".+++.+++.+++.++~");
  EXPECT_EQ(flanking, 0.0);
  // VEGF promoter: the register with the shortest loops is the 1:4:1 one of its structure.
  const std::string vegf = "GGGGCGGGCCGGGGGCGGGG";
  const auto vegf_motif = find_g4_motifs(vegf).front();
  const auto placed = g4_placement(engine.params(), vegf, vegf_motif,
                                   {.temp_c = 25.0, .na_m = 0.15, .mg_m = 0.002, .k_m = 0.0});
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->loop_lengths, (std::array<int, 3>{1, 4, 1}));
  // Fewer than four runs of q in the span: no marks.
  EXPECT_EQ(g4_dot_bracket(engine.params(), "GGGAGGGAGGGAGG",
                           motif(0, 14, {3, 3, 3, 3}, {1, 1, 1}, "strong"), c)
                .first,
            "..............");
}

TEST(IonAwareG4, FlankingPairsStartAtTheEndsAndStopAtTheFirstMismatch) {
  const IonAwareDPEngine engine;
  const IonConditions c{25.0, 0.1};
  const G4Motif core = motif(5, 20, {3, 3, 3, 3}, {1, 1, 1}, "strong");
  // 5' CGATC + core + GATCG 3': ends C·G, G·C, A·T, T·A pair, the fifth (C·G) is capped at four.
  const std::string seq = std::string("CGATC") + PROPELLER + "GATCG";
  const auto [dot, flanking] = g4_dot_bracket(engine.params(), seq, core, c);
  EXPECT_EQ(dot, "((((.+++.+++.+++.++~.))))");
  double expected = 0.0;
  for (int k = 0; k < 4; ++k)
    expected +=
        0.35 * pair_energy(engine.params(), seq, k, static_cast<int>(seq.size()) - 1 - k, c, false);
  EXPECT_NEAR(flanking, expected, 1e-12);
  // An A at the 5' end facing a G at the 3' end: no flanking pair even though the next would pair.
  const std::string blocked = std::string("ACGAT") + PROPELLER + "ATCGG";
  EXPECT_EQ(g4_dot_bracket(engine.params(), blocked, core, c).first, ".....+++.+++.+++.++~.....");
}

TEST(IonAwareG4, CationsCompeteForTheSitesAndKWins) {
  const IonAwareDPEngine engine;
  const G4Motif telomeric = motif(0, 21, {3, 3, 3, 3}, {3, 3, 3}, "strong");
  auto term = [&](double na, double k, double mg = 0.0, double ca = 0.0) {
    return g4_cation_correction(engine.params(), {telomeric},
                                {.temp_c = 37.0, .na_m = na, .mg_m = mg, .k_m = k, .ca_m = ca});
  };
  EXPECT_EQ(term(0.0, 0.0), 0.0);             // no cation, no site term
  EXPECT_LT(term(0.0, 0.1), term(0.1, 0.0));  // K+ binds better than Na+ at equal molarity
  // Mixed buffers do not add: Na+ on top of K+ gains far less than Na+ alone.
  EXPECT_GT(term(0.15, 0.1) - term(0.0, 0.1), 0.5 * (term(0.15, 0.0) - 0.0));
  EXPECT_GT(term(0.15, 0.1) - term(0.0, 0.1), -1.0);
  EXPECT_LT(term(0.15, 0.0) - 0.0, -3.0);
  // A one-tetrad motif has no site; terms add over the motifs given.
  EXPECT_EQ(
      g4_cation_correction(engine.params(), {motif(0, 8, {1, 1, 1, 1}, {1, 1, 1}, "permissive")},
                           {.temp_c = 37.0, .na_m = 0.1, .mg_m = 0.0, .k_m = 0.1}),
      0.0);
  EXPECT_NEAR(g4_cation_correction(engine.params(), {telomeric, telomeric},
                                   {.temp_c = 37.0, .na_m = 0.1, .mg_m = 0.0, .k_m = 0.0}),
              2 * term(0.1, 0.0), 1e-12);
}

TEST(IonAwareG4, GatesDependOnTheScaffoldSwitch) {
  const IonAwareDPEngine loose;
  const IonAwareDPEngine strict({}, {.loose_scaffold = false});
  const G4Motif wide_loop = motif(0, 17, {2, 2, 2, 2}, {5, 1, 1}, "permissive");
  EXPECT_TRUE(g4_motif_passes_qgrs_bounds(wide_loop));
  EXPECT_TRUE(g4_motif_is_confident(loose.model(), wide_loop));
  EXPECT_FALSE(g4_motif_is_confident(strict.model(), wide_loop));
  EXPECT_TRUE(
      g4_motif_is_confident(strict.model(), motif(0, 40, {3, 3, 3, 3}, {7, 7, 7}, "strong")));
  EXPECT_FALSE(g4_motif_passes_qgrs_bounds(motif(0, 31, {3, 3, 3, 3}, {6, 7, 6}, "strong")));
  EXPECT_TRUE(
      g4_motif_is_confident(strict.model(), motif(0, 18, {2, 2, 2, 2}, {4, 4, 2}, "permissive")));
  EXPECT_FALSE(
      g4_motif_is_confident(strict.model(), motif(0, 19, {2, 2, 2, 2}, {4, 4, 3}, "permissive")));

  // Such a motif can be listed but never wins a strict fold.
  const std::string seq = "GGAAAAAGGTGGTGG";
  const IonConditions c{25.0, 0.0, 0.0, 0.1};
  const auto motifs = find_g4_motifs(seq);
  ASSERT_FALSE(motifs.empty());
  EXPECT_FALSE(best_g4_candidate(strict.model(), seq, motifs, c).has_value());
  EXPECT_TRUE(best_g4_candidate(strict.model(), seq, motifs, c, "qgrs").has_value());
  EXPECT_FALSE(strict.all_g4_folds(seq, 25.0, 0.0, 0.0, 0.1).empty());

  try {
    (void)iter_g4_candidates(loose.model(), seq, {}, c, "tight");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown gate: 'tight'");
  }
}

TEST(IonAwareG4, AlternativeAndAllFolds) {
  const IonAwareDPEngine engine;
  EXPECT_FALSE(engine.alternative_g4_fold("ACGTACGTACGT", 25.0, 0.1, 0.0, 0.1).has_value());
  EXPECT_TRUE(engine.all_g4_folds("ACGTACGTACGT", 25.0, 0.1, 0.0, 0.1).empty());

  // Two registers of one G-rich stretch collapse into the most stable one.
  const std::string shifted = "GGGTGGGTGGGTGGGTGGG";
  const auto all = engine.all_g4_folds(shifted, 25.0, 0.0, 0.0, 0.1);
  ASSERT_EQ(all.size(), 1u);
  const auto best = engine.alternative_g4_fold(shifted, 25.0, 0.0, 0.0, 0.1);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(*best, all.front());
  // Excluding the best register gives the next one.
  const auto next =
      engine.alternative_g4_fold(shifted, 25.0, 0.0, 0.0, 0.1, {.exclude_dot = best->dot_bracket});
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->dot_bracket, best->dot_bracket);
  EXPECT_GE(next->energy, best->energy);

  // Two quadruplexes in different parts of a sequence both stay, most stable first.
  const std::string twin = std::string(PROPELLER) + "AAAAAAAAAA" + THROMBIN;
  const auto twins = engine.all_g4_folds(twin, 25.0, 0.0, 0.0, 0.1);
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_LT(twins[0].energy, twins[1].energy);
  EXPECT_EQ(g4_position_overlap(g4_marked_positions(twins[0].dot_bracket),
                                g4_marked_positions(twins[1].dot_bracket)),
            0.0);
  EXPECT_THROW((void)engine.all_g4_folds("ACG", 25.0, 0.1, 0.0), std::invalid_argument);
}

TEST(IonAwareG4, JaccardOverlap) {
  using E = IonAwareDPEngine;
  EXPECT_EQ(g4_marked_positions("+.~(.)+"), (std::set<int>{0, 2, 6}));
  EXPECT_DOUBLE_EQ(g4_position_overlap({1, 2, 3}, {2, 3, 4}), 0.5);
  EXPECT_EQ(g4_position_overlap({}, {1}), 0.0);
}

}  // namespace
}  // namespace coilwork
