// The quadsalt engine's suboptimal band, hairpin-only band, seeded scaffold variants,
// terminal diversity and motif-biased folding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/quadsalt/band.hpp"
#include "coilwork/quadsalt/g4_model.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/quadsalt/scoring.hpp"
#include "coilwork/quadsalt/selection.hpp"

namespace coilwork {
namespace {

using namespace quadsalt;

const IonConditions BUFFER{25.0, 0.15, 0.002};
const std::string HAIRPIN = "GGGGAAAACCCC";  // folds to ((((....))))

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

PairList stem(int count, int n) {
  PairList pairs;
  for (int k = 0; k < count; ++k) pairs.emplace_back(k, n - 1 - k);
  return pairs;
}

TEST(IonAwareBand, ArgumentErrors) {
  const IonAwareDPEngine engine;
  struct Case {
    IonSuboptimalOptions options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{.max_delta_kcal = -0.1}, "max_delta_kcal must be a finite non-negative number"},
      {{.max_delta_kcal = std::numeric_limits<double>::infinity()},
       "max_delta_kcal must be a finite non-negative number"},
      {{.max_delta_kcal = std::nan("")}, "max_delta_kcal must be a finite non-negative number"},
      {{.limit = 0}, "limit must be at least 1"},
      {{.fold_budget = 0}, "fold_budget must be at least 1"},
      {{.max_forbidden = 0}, "max_forbidden must be at least 1"},
  };
  for (const auto& c : cases) {
    try {
      (void)engine.enumerate_suboptimals(HAIRPIN, 25.0, 0.15, 0.0, 0.0, c.options);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Input errors come first.
  EXPECT_THROW((void)engine.enumerate_suboptimals("ACG", 25.0, 0.15, 0.0, 0.0, {.limit = 0}),
               std::invalid_argument);
}

TEST(IonAwareBand, ZeroDeltaOrLimitOneGiveTheSelectionAlone) {
  const IonAwareDPEngine engine;
  const Selection selection = best_structure(engine.model(), HAIRPIN, BUFFER);
  for (const auto& options : {IonSuboptimalOptions{.max_delta_kcal = 0.0, .limit = 5},
                              IonSuboptimalOptions{.max_delta_kcal = 4.0, .limit = 1}}) {
    const auto [folds, search] =
        engine.enumerate_suboptimals(HAIRPIN, 25.0, 0.15, 0.002, 0.0, options);
    ASSERT_EQ(folds.size(), 1u);
    EXPECT_EQ(folds[0].structure, selection.dot_bracket);
    EXPECT_EQ(folds[0].dg_kcal_mol, selection.energy);
    EXPECT_EQ(folds[0].delta_from_mfe_kcal_mol, 0.0);
    EXPECT_TRUE(search.exhaustive);
    EXPECT_EQ(search.total_in_band, 1);
    EXPECT_EQ(search.method, "quadsalt_constrained_refold");
    EXPECT_EQ(search.max_delta_kcal_mol, options.max_delta_kcal);
    EXPECT_EQ(search.requested_limit, options.limit);
  }
}

TEST(IonAwareBand, GeneralBandIsSortedAndMeasuredAgainstTheSelection) {
  const IonAwareDPEngine engine;
  const std::string seq = "GACTAGCGCATCGGATCCATGCTAGCATCGATGCAAT";
  const auto [folds, search] =
      engine.enumerate_suboptimals(seq, 37.0, 0.1, 0.001, 0.0, {.max_delta_kcal = 3.0, .limit = 6});
  ASSERT_FALSE(folds.empty());
  EXPECT_LE(folds.size(), 6u);
  EXPECT_FALSE(search.exhaustive);
  EXPECT_GE(search.total_in_band, static_cast<long long>(folds.size()));
  const Selection selection = best_structure(engine.model(), seq, {37.0, 0.1, 0.001});
  EXPECT_EQ(folds[0].structure, selection.dot_bracket);
  for (std::size_t k = 0; k < folds.size(); ++k) {
    EXPECT_NEAR(folds[k].delta_from_mfe_kcal_mol,
                std::max(0.0, folds[k].dg_kcal_mol - selection.energy), 1e-12);
    EXPECT_LE(folds[k].dg_kcal_mol, folds[0].dg_kcal_mol + 3.0 + 1e-9);
    if (k > 0) EXPECT_GE(folds[k].dg_kcal_mol, folds[k - 1].dg_kcal_mol);
  }
  // The registry reaches the same band.
  const auto registry = get_engine("quadsalt");
  const auto via_registry =
      coilwork::enumerate_suboptimals(*registry, seq, {37.0, 0.1, 0.001, 0.0}, 3.0, 6);
  ASSERT_EQ(via_registry.first.size(), folds.size());
  EXPECT_EQ(via_registry.first[0].structure, folds[0].structure);
}

TEST(IonAwareBand, BandBelowAG4SelectionStartsWithTheG4AndStaysWithinItsWidth) {
  // The G4 wins the fold, far below the Watson-Crick band the reference folder enumerates:
  // the band starts with the G4 and keeps only the structures within its width of it.
  const IonAwareDPEngine engine;
  const std::string seq = "GGGTGGGTGGGTGGGAAGCGCGAAAACGCGC";
  const IonConditions k{25.0, 0.0, 0.0, 0.1};
  const Selection selection = best_structure(engine.model(), seq, k);
  ASSERT_TRUE(selection.g4_selected);
  for (const double delta : {2.0, 30.0}) {
    const auto [folds, search] = engine.enumerate_suboptimals(
        seq, 25.0, 0.0, 0.0, 0.1, {.max_delta_kcal = delta, .limit = 3});
    ASSERT_FALSE(folds.empty());
    EXPECT_EQ(folds[0].structure, selection.dot_bracket);
    EXPECT_EQ(folds[0].dg_kcal_mol, selection.energy);
    EXPECT_EQ(folds[0].delta_from_mfe_kcal_mol, 0.0);
    for (const auto& f : folds) {
      EXPECT_LE(f.delta_from_mfe_kcal_mol, delta + 1e-9);
      EXPECT_NEAR(f.delta_from_mfe_kcal_mol, f.dg_kcal_mol - selection.energy, 1e-12);
    }
    EXPECT_GE(search.total_in_band, static_cast<long long>(folds.size()));
    // A band wide enough to reach the hairpins lists them after the G4.
    if (delta > 20.0) EXPECT_GT(folds.size(), 1u);
  }

  // The hairpin-only band leads with the best hairpin and carries no G4 marks.
  const auto hairpins = engine.hairpin_only_suboptimals(seq, 25.0, 0.0, 0.0, 0.1);
  ASSERT_FALSE(hairpins.empty());
  EXPECT_EQ(hairpins[0].delta_from_mfe_kcal_mol, 0.0);
  for (const auto& h : hairpins) EXPECT_EQ(h.structure.find_first_of("+~"), std::string::npos);
}

TEST(IonAwareBand, StrictScaffoldSearchKeepsTerminalScaffolds) {
  const IonAwareDPEngine strict({}, {.loose_scaffold = false});
  const std::string seq = "GACGACTTAGCGCATCGGATCCATGCTAGCATCGATGTCGTC";
  const auto [folds, search] = strict.enumerate_suboptimals(seq, 25.0, 0.15, 0.002, 0.0,
                                                            {.max_delta_kcal = 3.0, .limit = 6});
  ASSERT_GE(folds.size(), 2u);
  const int n = static_cast<int>(seq.size());
  EXPECT_EQ(folds[0].delta_from_mfe_kcal_mol, 0.0);
  for (const auto& f : folds) {
    const auto pairs = pairs_from_dot_bracket(f.structure);
    ASSERT_TRUE(pairs.has_value()) << f.structure;
    EXPECT_TRUE(is_terminal_scaffold_loop(strict.params(), *pairs, n)) << f.structure;
    EXPECT_LE(f.delta_from_mfe_kcal_mol, 3.0 + 1e-9);
  }
  EXPECT_GE(search.total_in_band, static_cast<long long>(folds.size()));
}

TEST(IonAwareBand, LooseScaffoldBandIsTheReferencePlusSeededVariants) {
  // Forbidden pairs never reach the general fold, so the search finds only the reference.
  const IonAwareDPEngine loose;
  const std::string seq = "GACGACATGCTAGCTAGGATCCGATCGATGCATGCTAGCTAGCATCGATCGGATGTCGTC";
  const Selection reference = best_structure(loose.model(), seq, BUFFER);
  const double delta = 8.0;
  std::map<std::string, double> expected{{reference.dot_bracket, reference.energy}};
  for (const auto& [dot, energy] :
       seeded_pair_drop_variants(loose.params(), seq, reference.pairs, BUFFER))
    if (energy <= reference.energy + delta + 1e-9 && !expected.count(dot)) expected[dot] = energy;
  const auto [folds, search] = loose.enumerate_suboptimals(seq, 25.0, 0.15, 0.002, 0.0,
                                                           {.max_delta_kcal = delta, .limit = 50});
  EXPECT_EQ(search.total_in_band, static_cast<long long>(expected.size()));
  ASSERT_FALSE(folds.empty());
  EXPECT_EQ(folds[0].structure, reference.dot_bracket);
  for (const auto& f : folds) {
    ASSERT_TRUE(expected.count(f.structure)) << f.structure;
    EXPECT_EQ(f.dg_kcal_mol, expected.at(f.structure));
  }
}

TEST(IonAwareVariants, ShorterStemsDropsAndShorterStacks) {
  const IonAwareDPEngine strict({}, {.loose_scaffold = false});
  // A seven-pair terminal stem gives variants with 6, 5 and 4 terminal pairs.
  const std::string seq = "GACGACG" + std::string(20, 'A') + "CGTCGTC";
  const int n = static_cast<int>(seq.size());
  const auto variants = seeded_pair_drop_variants(strict.params(), seq, stem(7, n), BUFFER);
  ASSERT_EQ(variants.size(), 3u);
  for (int keep : {6, 5, 4}) EXPECT_TRUE(variants.count(dot_from_pairs(n, stem(keep, n)))) << keep;
  // Not a terminal scaffold: no variants.
  EXPECT_TRUE(seeded_pair_drop_variants(strict.params(), seq, {{10, 20}}, BUFFER).empty());

  // A 3-pair internal cluster yields five shorter runs: two of 2 pairs, three of 1.
  const PairList cluster = {{10, 30}, {11, 29}, {12, 28}};
  PairList pairs = stem(6, 42);
  pairs.insert(pairs.end(), cluster.begin(), cluster.end());
  std::sort(pairs.begin(), pairs.end());
  const auto shorter = internal_stack_length_variants(pairs, 42);
  ASSERT_EQ(shorter.size(), 5u);
  std::vector<std::size_t> sizes;
  for (const auto& v : shorter) sizes.push_back(v.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 7, 7, 7}));
  EXPECT_EQ(shorter[1].back(), IndexPair(12, 28));
}

TEST(IonAwareVariants, TerminalDiversityBringsInShortStacks) {
  const int n = 42;
  auto dot_with = [&](const PairList& internal) {
    PairList pairs = stem(6, n);
    pairs.insert(pairs.end(), internal.begin(), internal.end());
    std::sort(pairs.begin(), pairs.end());
    return dot_from_pairs(n, pairs);
  };
  const std::string three_a = dot_with({{8, 20}, {9, 19}, {10, 18}});
  const std::string three_b = dot_with({{22, 34}, {23, 33}, {24, 32}});
  const std::string three_c = dot_with({{12, 30}, {13, 29}, {14, 28}});
  const std::string three_d = dot_with({{16, 32}, {17, 31}, {18, 30}});
  const std::string two = dot_with({{8, 20}, {9, 19}});
  const std::string one = dot_with({{8, 20}});
  const std::vector<RankedStructure> ranked = {{three_a, -9.0}, {three_b, -8.5}, {three_c, -8.0},
                                               {three_d, -7.8}, {two, -7.0},     {one, -6.0}};
  // No change when everything fits.
  EXPECT_EQ(ensure_terminal_suboptimal_diversity(ranked, n, 6), ranked);
  // Limit 4: the 2-pair variant replaces the last unprotected 3-pair single (index 2; the
  // last single, index 3, is protected), then the 1-pair variant replaces index 1.
  const auto selected = ensure_terminal_suboptimal_diversity(ranked, n, 4);
  const std::vector<RankedStructure> expected = {
      {three_a, -9.0}, {three_d, -7.8}, {two, -7.0}, {one, -6.0}};
  EXPECT_EQ(selected, expected);
  // With only three shown, the second insertion finds no unprotected single and takes the
  // last place, where the 2-pair variant sits.
  const auto tight = ensure_terminal_suboptimal_diversity(ranked, n, 3);
  const std::vector<RankedStructure> expected_tight = {
      {three_a, -9.0}, {three_c, -8.0}, {one, -6.0}};
  EXPECT_EQ(tight, expected_tight);
  EXPECT_EQ(
      terminal_diversity_replacement_index({{three_a, -9.0}, {three_b, -8.5}, {three_c, -8.0}}, n),
      1u);
  EXPECT_EQ(terminal_diversity_replacement_index({{three_a, -9.0}, {two, -7.0}}, n), 1u);
  EXPECT_EQ(terminal_diversity_replacement_index({{three_a, -9.0}, {three_b, -8.5}}, n), 1u);
}

struct BiasCase {
  std::string name;
  std::vector<long long> positions;
  std::string mode;
  double bonus;
  double threshold;
  bool applied;
  std::string mode_used;
  bool downgraded;
};

TEST(IonAwareMotifBias, ModesAndFallbacks) {
  const IonAwareDPEngine engine;
  const std::vector<BiasCase> cases = {
      {"out_of_range_only", {0, 13, 99}, "hard", 0.5, 0.4, false, "", false},
      // Four of five motif positions unpaired (0.8): the easy case.
      {"easy_case", {1, 5, 6, 7, 8}, "soft", 0.5, 0.4, true, "soft_easy_case_skip", false},
      {"re_rank", {1, 2, 5, 6, 7}, "soft", 0.5, 0.4, true, "soft", false},
      // Half of the motif pairs within itself: downgraded at 0.4, kept hard at 1.5.
      {"downgrade", {1, 12, 5, 6}, "hard", 0.5, 0.4, true, "soft", true},
      {"forced_hard", {1, 12, 5, 6}, "hard", 0.5, 1.5, true, "hard", false},
      // Nothing can pair: hard finds no structure, and with no bonus soft does not run.
      {"infeasible",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "hard",
       0.0,
       1.5,
       false,
       "hard_infeasible_falling_back_to_soft",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Selection selection = best_structure(engine.model(), HAIRPIN, BUFFER);
    ASSERT_EQ(selection.dot_bracket, "((((....))))");
    const auto outcome = apply_motif_bias(engine.model(), HAIRPIN, BUFFER, selection, c.positions,
                                          c.bonus, c.mode, c.threshold);
    EXPECT_EQ(outcome.applied, c.applied);
    EXPECT_EQ(outcome.mode_used.value_or(""), c.mode_used);
    EXPECT_EQ(outcome.downgraded, c.downgraded);
  }
}

TEST(IonAwareMotifBias, HardModeRefoldsWithoutTheMotifAndReportsIt) {
  const IonAwareDPEngine engine;
  const std::string seq = "GGGGAAAACCCCTTGCGCAAAAGCGC";
  const FoldResult free = engine.fold(seq, {25.0, 0.15, 0.002});
  const FoldResult hard = engine.fold(seq, {25.0, 0.15, 0.002, 0.0},
                                      {.prefer_unpaired_positions = {15, 16, 17, 18},
                                       .prefer_unpaired_mode = "hard",
                                       .hard_safety_threshold = 1.5});
  ASSERT_EQ(free.dot_bracket, "..............((((....))))");
  EXPECT_EQ(hard.dot_bracket.substr(14, 4), "....");
  EXPECT_GE(hard.dg_kcal_mol, free.dg_kcal_mol);
  EXPECT_TRUE(contains(hard.notes, "motif-constraint (hard): 4 positions"));

  const FoldResult downgraded =
      engine.fold(HAIRPIN, {25.0, 0.15, 0.002, 0.0},
                  {.prefer_unpaired_positions = {1, 12, 5, 6}, .prefer_unpaired_mode = "hard"});
  EXPECT_TRUE(contains(downgraded.notes, "motif-constraint SAFETY DOWNGRADE"));
  EXPECT_TRUE(contains(downgraded.notes, "50%"));
  EXPECT_TRUE(contains(downgraded.notes, "40%"));

  const FoldResult failed =
      engine.fold(HAIRPIN, {25.0, 0.15, 0.002, 0.0},
                  {.prefer_unpaired_positions = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                   .prefer_unpaired_bonus_kcal = 0.0,
                   .prefer_unpaired_mode = "hard",
                   .hard_safety_threshold = 1.5});
  EXPECT_EQ(failed.dot_bracket, "((((....))))");
  EXPECT_TRUE(contains(failed.notes,
                       "motif-constraint (hard) requested but "
                       "hard_infeasible_falling_back_to_soft; no biased fold "
                       "returned. Try mode='soft' or relax positions."));

  // Positions outside the sequence change nothing and write no motif note.
  const FoldResult outside =
      engine.fold(HAIRPIN, {25.0, 0.15, 0.002, 0.0}, {.prefer_unpaired_positions = {0, 40}});
  EXPECT_EQ(outside.dot_bracket, "((((....))))");
  EXPECT_FALSE(contains(outside.notes, "motif"));
}

TEST(IonAwareMotifBias, SoftReRankReportsTheUnbiasedEnergy) {
  const IonAwareDPEngine engine;
  // A strong bonus pulls the 3' stem apart; the energy reported is that of the chosen
  // structure without the bonus.
  const std::string seq = "GGGGAAAACCCCTTGCGCAAAAGCGC";
  const FoldResult soft =
      engine.fold(seq, {25.0, 0.15, 0.002, 0.0},
                  {.prefer_unpaired_positions = {15, 16, 17, 18, 23, 24, 25, 26},
                   .prefer_unpaired_bonus_kcal = 5.0});
  EXPECT_EQ(soft.dot_bracket.substr(14), "............");
  EXPECT_TRUE(contains(soft.notes, "motif-bias (soft): 8 positions"));
  EXPECT_TRUE(contains(soft.notes, "-5.00 kcal/mol each"));
  const auto band = engine.enumerate_suboptimals(seq, 25.0, 0.15, 0.002, 0.0,
                                                 {.max_delta_kcal = 5.0, .limit = 20});
  bool listed = soft.dot_bracket == engine.fold(seq, {25.0, 0.15, 0.002}).dot_bracket;
  for (const auto& f : band.first)
    if (f.structure == soft.dot_bracket) {
      listed = true;
      EXPECT_NEAR(f.dg_kcal_mol, soft.dg_kcal_mol, 1e-9);
    }
  EXPECT_TRUE(listed);
}

TEST(IonAwareFold, SuboptimalBandInsideTheFold) {
  const IonAwareDPEngine engine;
  const FoldResult r = engine.fold(HAIRPIN, {25.0, 0.15, 0.002, 0.0},
                                   {.suboptimal_delta_kcal = 2.0, .suboptimal_limit = 3});
  ASSERT_TRUE(r.suboptimal_search.has_value());
  EXPECT_EQ(r.suboptimal_search->method, "quadsalt_constrained_refold");
  EXPECT_LE(r.suboptimal_folds.size(), 3u);
  EXPECT_TRUE(contains(r.notes, "Suboptimal search returned " +
                                    std::to_string(r.suboptimal_folds.size()) +
                                    " structures within 2.00 kcal/mol."));
  EXPECT_FALSE(engine.fold(HAIRPIN, {25.0, 0.15, 0.002}).suboptimal_search.has_value());
}

}  // namespace
}  // namespace coilwork
