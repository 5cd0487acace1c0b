// Regression cases of the quadsalt engine's fold paths: the fast DP serves DNA folds without a
// band only, the MFE a fold reports is the lowest structure it found, and a best structure
// above the open chain is reported as the open chain at 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/nnfold_fast.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/quadsalt/scoring.hpp"

namespace coilwork {
namespace {

using namespace quadsalt;

constexpr const char* RNA_HAIRPIN = "GGGAGACUUCGGUCUCCCAUGCAUGGCAUAGCUUCG";
// The reference folder's MFE of this one is not the lowest structure its refolds reach.
constexpr const char* BAND_BELOW = "GGATACCAAATTCCTCCTTATTCAGGACCT";
// The fast DP's MFE is 2.2 kcal/mol above the reference folder's here.
constexpr const char* FAST_DIFFERS = "GGGATGGCAAGTACATTTTTTCGTAGATGTGCCTTGCTAACGAAAGTATTAAACACGTCC";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The engine's general-path energy of the reference folder's structure: its nearest-neighbour
// energy, zipped wobbles with their bonus, and the salt term.
double reference_energy(const IonAwareDPEngine& engine, const std::string& sequence,
                        const IonConditions& c, std::string* dot) {
  const auto elements =
      nnfold::fold(sequence, c.temp_c, nnfold::table_of_type(engine.nucleic_type()));
  double nn = 0.0;
  for (const auto& e : elements) nn += e.e;
  const std::string raw = nnfold::dot_bracket(sequence, elements);
  const auto [zipped, added] =
      zip_wobble_pairs(engine.params(), sequence, raw, *pairs_from_dot_bracket(raw));
  *dot = zipped.dot_bracket;
  return nn + salt_ddg_fn(engine.params(), sequence, c)(zipped.dot_bracket) +
         added * engine.params().wobble_pair_bonus_kcal;
}

TEST(IonAwarePaths, RnaFoldsTakeTheReferenceFolderWhateverTheFastSwitch) {
  const IonAwareDPEngine fast({}, {.fast_backend = true, .nucleic_type = "rna"});
  const IonAwareDPEngine reference({}, {.nucleic_type = "rna"});
  const IonConditions k{25.0, 0.0, 0.0, 0.1};
  const FoldResult f = fast.fold(RNA_HAIRPIN, {25.0, 0.0, 0.0, 0.1});
  const FoldResult r = reference.fold(RNA_HAIRPIN, {25.0, 0.0, 0.0, 0.1});
  EXPECT_EQ(f.dot_bracket, r.dot_bracket);
  EXPECT_EQ(f.dg_kcal_mol, r.dg_kcal_mol);
  std::string dot;
  EXPECT_NEAR(f.dg_kcal_mol, reference_energy(fast, f.sequence, k, &dot), 1e-9);
  EXPECT_EQ(f.dot_bracket, dot);
  EXPECT_TRUE(contains(f.notes, "from the reference folder (Turner 2004 RNA parameters)"));
  EXPECT_TRUE(contains(f.notes, "The fast DP has DNA parameters only"));
  EXPECT_FALSE(contains(f.notes, "from the fast DP ("));

  // Read as DNA (U as T) the fast DP folds it with the DNA tables, kcal/mol higher, and the
  // notes name that path.
  const FoldResult dna =
      IonAwareDPEngine({}, {.fast_backend = true}).fold(RNA_HAIRPIN, {25.0, 0.0, 0.0, 0.1});
  EXPECT_GT(dna.dg_kcal_mol, f.dg_kcal_mol + 3.0);
  EXPECT_TRUE(contains(dna.notes, "from the fast DP (SantaLucia"));
  EXPECT_FALSE(contains(dna.notes, "from the reference folder ("));
}

TEST(IonAwarePaths, ABandStructureBelowTheSelectionBecomesTheMfe) {
  const IonAwareDPEngine engine;
  const std::string lower = "((.(.....).....(((.....))).)).";
  const std::string selected = "..............((((.....))))...";
  // Without a band the fold is the reference folder's structure.
  const FoldResult plain = engine.fold(BAND_BELOW, {25.0, 0.5, 0.01, 0.005});
  ASSERT_EQ(plain.dot_bracket, selected);
  EXPECT_NEAR(plain.dg_kcal_mol, -2.37, 1e-6);

  const FoldResult r = engine.fold(BAND_BELOW, {25.0, 0.5, 0.01, 0.005},
                                   {.suboptimal_delta_kcal = 3.0, .suboptimal_limit = 5});
  EXPECT_EQ(r.dot_bracket, lower);
  EXPECT_NEAR(r.dg_kcal_mol, -2.51, 1e-6);
  EXPECT_TRUE(contains(r.notes,
                       "held a structure 0.14 kcal/mol below the selected fold (-2.37 "
                       "kcal/mol); it is reported as the MFE"));
  ASSERT_FALSE(r.suboptimal_folds.empty());
  EXPECT_EQ(r.suboptimal_folds.front().structure, lower);
  bool listed = false;
  for (const auto& f : r.suboptimal_folds) {
    EXPECT_GE(f.dg_kcal_mol, r.dg_kcal_mol);
    EXPECT_NEAR(f.delta_from_mfe_kcal_mol, f.dg_kcal_mol - r.dg_kcal_mol, 1e-9);
    if (f.structure == selected) listed = true;
  }
  EXPECT_TRUE(listed);

  // Motif positions already unpaired (the soft bias's easy case) leave the replacement; a hard
  // constraint's structure stays what the constraint gave.
  const FoldResult easy =
      engine.fold(BAND_BELOW, {25.0, 0.5, 0.01, 0.005},
                  {.prefer_unpaired_positions = {1, 2, 3}, .suboptimal_delta_kcal = 3.0});
  EXPECT_EQ(easy.dot_bracket, lower);
  const FoldResult hard = engine.fold(BAND_BELOW, {25.0, 0.5, 0.01, 0.005},
                                      {.prefer_unpaired_positions = {1, 2, 3},
                                       .prefer_unpaired_mode = "hard",
                                       .hard_safety_threshold = 1.5,
                                       .suboptimal_delta_kcal = 3.0});
  EXPECT_EQ(hard.dot_bracket.substr(0, 3), "...");
  EXPECT_FALSE(contains(hard.notes, "reported as the MFE"));

  // The registry's band measures its deltas from the same structure.
  const auto [band, search] =
      enumerate_suboptimals(*get_engine("quadsalt"), BAND_BELOW, {25.0, 0.5, 0.01, 0.005}, 3.0, 5);
  ASSERT_FALSE(band.empty());
  EXPECT_EQ(band.front().structure, lower);
  EXPECT_EQ(band.front().delta_from_mfe_kcal_mol, 0.0);
  for (const auto& f : band)
    if (f.structure == selected) EXPECT_NEAR(f.delta_from_mfe_kcal_mol, 0.14, 1e-6);
}

TEST(IonAwarePaths, AFoldWithABandTakesTheReferenceScoringNotTheFastDp) {
  const IonAwareDPEngine fast({}, {.fast_backend = true});
  const IonAwareDPEngine reference;
  const FoldOptions with_band{.suboptimal_delta_kcal = 2.0, .suboptimal_limit = 6};
  // Without a band the fast DP serves the fold.
  const FoldResult quick = fast.fold(FAST_DIFFERS, {25.0, 1.0, 0.0});
  EXPECT_EQ(quick.dot_bracket, nnfold_fast::fold(FAST_DIFFERS, 25.0).dot_bracket);
  EXPECT_TRUE(contains(quick.notes, "from the fast DP ("));

  const FoldResult banded = fast.fold(FAST_DIFFERS, {25.0, 1.0, 0.0, 0.0}, with_band);
  const FoldResult expected = reference.fold(FAST_DIFFERS, {25.0, 1.0, 0.0, 0.0}, with_band);
  EXPECT_EQ(banded.dot_bracket, expected.dot_bracket);
  EXPECT_EQ(banded.dg_kcal_mol, expected.dg_kcal_mol);
  EXPECT_LT(banded.dg_kcal_mol, quick.dg_kcal_mol - 1.0);
  ASSERT_EQ(banded.suboptimal_folds.size(), expected.suboptimal_folds.size());
  for (const auto& f : banded.suboptimal_folds) EXPECT_GE(f.dg_kcal_mol, banded.dg_kcal_mol);
  EXPECT_TRUE(contains(banded.notes, "from the reference folder (SantaLucia"));
  EXPECT_TRUE(contains(banded.notes, "its MFE comes from the reference folder"));

  // The engine's own band never takes the fast DP either: its deltas count from the
  // reference selection.
  const auto band = fast.enumerate_suboptimals(FAST_DIFFERS, 25.0, 1.0, 0.0, 0.0,
                                               {.max_delta_kcal = 2.0, .limit = 6});
  ASSERT_FALSE(band.first.empty());
  for (const auto& f : band.first)
    EXPECT_NEAR(f.delta_from_mfe_kcal_mol, f.dg_kcal_mol - expected.dg_kcal_mol, 1e-9);
}

TEST(IonAwarePaths, WithTheLooseSwitchOffTheScaffoldSelectionStaysTheFold) {
  // A primer-flanked construct: the strict selection is the fold's own structure, with or
  // without a band, and the band's deltas count from it.
  const IonAwareDPEngine strict({}, {.loose_scaffold = false, .fast_backend = true});
  const std::string seq = "GACGACTTAGCGCATCGGATCCATGCTAGCATCGATGTCGTC";
  const FoldResult plain = strict.fold(seq, {25.0, 0.15, 0.002, 0.0});
  const FoldResult banded = strict.fold(seq, {25.0, 0.15, 0.002, 0.0},
                                        {.suboptimal_delta_kcal = 3.0, .suboptimal_limit = 6});
  EXPECT_EQ(banded.dot_bracket, plain.dot_bracket);
  EXPECT_EQ(banded.dg_kcal_mol, plain.dg_kcal_mol);
  ASSERT_FALSE(banded.suboptimal_folds.empty());
  EXPECT_EQ(banded.suboptimal_folds.front().structure, plain.dot_bracket);
  for (const auto& f : banded.suboptimal_folds)
    EXPECT_NEAR(f.delta_from_mfe_kcal_mol, std::max(0.0, f.dg_kcal_mol - plain.dg_kcal_mol), 1e-9);
}

TEST(IonAwarePaths, ABestStructureAboveTheOpenChainIsTheOpenChain) {
  struct Case {
    std::string name;
    std::string sequence;
    IonConditions c;
  };
  const std::string dna_hairpin = "GGGAGACTTCGGTCTCCCATGCATGGCATAGCTTCG";
  const std::vector<Case> cases = {
      {"no salt", dna_hairpin, {25.0, 0.0, 0.0, 0.0}},
      {"120 °C", dna_hairpin, {120.0, 0.15, 0.002, 0.0}},
      {"weak stem", "GCGCAAAAGCGC", {90.0, 0.15, 0.0, 0.0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The reference folder finds a structure, but the salt and heat put it above 0.
    std::string dot;
    ASSERT_GT(reference_energy(IonAwareDPEngine(), k.sequence, k.c, &dot), 0.0);
    ASSERT_NE(dot.find('('), std::string::npos);
    for (bool fast : {false, true}) {
      const IonAwareDPEngine engine({}, {.fast_backend = fast});
      for (const auto& options : {FoldOptions{}, FoldOptions{.suboptimal_delta_kcal = 2.0}}) {
        const FoldResult r =
            engine.fold(k.sequence, {k.c.temp_c, k.c.na_m, k.c.mg_m, k.c.k_m}, options);
        EXPECT_EQ(r.dot_bracket, std::string(k.sequence.size(), '.'));
        EXPECT_EQ(r.dg_kcal_mol, 0.0);
        for (const auto& f : r.suboptimal_folds) EXPECT_GE(f.delta_from_mfe_kcal_mol, 0.0);
      }
    }
  }
}

}  // namespace
}  // namespace coilwork
