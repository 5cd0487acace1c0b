// The fold-compound builder of the ViennaRNA engines, their suboptimal band and pair
// probabilities, and the forced-pair fold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "coilwork/nn/seqfold_engine.hpp"
#include "coilwork/vienna/vienna_services.hpp"
#include "coilwork/vienna/viennarna_engine.hpp"
#include "support/error_message.hpp"

using namespace coilwork;
using tessarin_test::error_message;

namespace {

// Message for any forced-pair set that cannot hold in one fold, used both for crossing pairs and
// for one base in two pairs.
const std::string NO_JOINT_FOLD =
    "the requested forced pairs have no valid joint fold (they may cross each other or be too "
    "close together)";

}  // namespace

// Any engine outside the ViennaRNA classes is refused with a TypeError naming its class.
TEST(ViennaBuilder, OnlyViennaEnginesBackAFoldCompound) {
  const SeqfoldEngine seqfold;
  try {
    build_vienna_fold_compound(seqfold, "ACGTACGTACGT", {25, 0.1, 0, 0});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "engine SeqfoldEngine does not back a ViennaRNA fold_compound");
  }
}

// The builder must reproduce what fold sets up: converted sequence, salt rule, temperature,
// quadruplex switch and callback.
TEST(ViennaBuilder, SetsUpTheCompoundAsTheEngineFoldDoes) {
  const std::string seq = "gcgcaaaagcgcuuuu";
  const ViennaRNAEngine plain;
  ViennaFoldCompound a = build_vienna_fold_compound(plain, seq, {30, 0.1, 0.002, 0.05});
  // Lowercase input with u becomes upper-case DNA with T.
  EXPECT_EQ(a.working_sequence, "GCGCAAAAGCGCTTTT");
  // Plain engine: Mg2+ is folded into one Na+-equivalent salt.
  EXPECT_DOUBLE_EQ(a.fold_compound.model().salt,
                   na_equivalent_m({.na_m = 0.1, .mg_m = 0.002, .k_m = 0.05}));
  EXPECT_EQ(a.fold_compound.model().temperature, 30);
  EXPECT_TRUE(a.fold_compound.model().gquad);
  EXPECT_FALSE(a.fold_compound.constraints().has_callback());
  const FoldResult r = plain.fold(seq, {30, 0.1, 0.002, 0.05});
  const thermo::MfeResult m = a.fold_compound.mfe();
  EXPECT_EQ(m.structure, r.dot_bracket);
  // The builder's compound gives the engine's MFE structure, and its energy plus the reported
  // cation term equals the engine's energy.
  EXPECT_DOUBLE_EQ(m.energy() + r.gquad_cation_dg_kcal_mol, r.dg_kcal_mol);

  const ViennaRNAMg2Engine mg2("rna", false);
  // Mg2 engine: the sequence becomes RNA and the salt is 0.1 + 0.05 = 0.15 M without Mg2+. Because
  // Mg2+ is above zero, the callback is bound.
  ViennaFoldCompound b =
      build_vienna_fold_compound(mg2, "GCGCAAAAGCGCTTTT", {30, 0.1, 0.002, 0.05}, true);
  EXPECT_EQ(b.working_sequence, "GCGCAAAAGCGCUUUU");
  EXPECT_DOUBLE_EQ(b.fold_compound.model().salt, 0.15);
  EXPECT_FALSE(b.fold_compound.model().gquad);
  EXPECT_TRUE(b.fold_compound.constraints().has_callback());
  // With Mg2+ at zero, the built compound has no callback.
  EXPECT_FALSE(build_vienna_fold_compound(mg2, "GCGCAAAAGCGC", {30, 0.1, 0.0, 0.0})
                   .fold_compound.constraints()
                   .has_callback());
}

TEST(ForcedPairs, NoPairsIsAPlainFoldUnderItsSaltRule) {
  const std::string seq = "GGGGAAAACCCCATGCAAAAGCAT";
  // Without forced pairs, the constrained fold follows the plain engine's salt rule, so structure
  // and energy must match the engine's fold.
  const ConstrainedFold f = constrained_vienna_fold(seq, {25, 0.1, 0.0, 0.05});
  const FoldResult r = ViennaRNAEngine().fold(seq, {25, 0.1, 0.0, 0.05});
  EXPECT_EQ(f.sequence, seq);
  EXPECT_EQ(f.dot_bracket, r.dot_bracket);
  EXPECT_DOUBLE_EQ(f.dg_kcal_mol, r.dg_kcal_mol);

  // An unpaired-only fold is not an error without forced pairs.
  const ConstrainedFold open = constrained_vienna_fold("AAAAAAAA", {25, 0.1, 0.0, 0.0});
  // An all-A sequence folds open with energy 0; that is not an error when no forced pair is asked
  // for.
  EXPECT_EQ(open.dot_bracket, "........");
  EXPECT_EQ(open.dg_kcal_mol, 0.0);
}

TEST(ForcedPairs, CalciumEntersAtPointSixFiveOfMagnesium) {
  const std::string seq = "GCGCTTTTGCGCAAAAGGGCTTTTGCCC";
  // Ca2+ counts as 0.65 of its molarity in Mg2+, so 0.01 M Ca2+ acts as 0.0065 M, or 6.5 mM, of
  // Mg2+.
  const ConstrainedFold ca = constrained_vienna_fold(seq, {37, 0.05, 0.0, 0.0, 0.01});
  // The same fold directly with the von Ahsen salt, in mM: 50 + 120 * sqrt(6.5).
  thermo::FoldCompound fc(seq, thermo::dna_mathews2004(),
                          vienna_model_details(37, (50 + 120 * std::sqrt(6.5)) / 1000, true));
  // With 50 mM Na+: 50 + 120 × sqrt(6.5) ≈ 50 + 305.9 = 355.9 mM, about 0.356 M after dividing by
  // 1000.
  const thermo::MfeResult m = fc.mfe();
  EXPECT_EQ(ca.dot_bracket, m.structure);
  EXPECT_EQ(ca.dg_kcal_mol, m.energy());
  // 6.5 mM Mg2+ given directly must give the same energy as the calcium buffer.
  const ConstrainedFold mg = constrained_vienna_fold(seq, {37, 0.05, 0.0065, 0.0});
  EXPECT_EQ(mg.dg_kcal_mol, ca.dg_kcal_mol);
}

TEST(ForcedPairs, ForcedPairsAreHonoured) {
  const std::string seq = "GGGGAAAACCCCATGCAAAAGCAT";
  const ConstrainedFold f =
      constrained_vienna_fold(seq, {25, 0.1, 0.0, 0.0}, {.forced_pairs = {{1, 24}, {3, 10}}});
  // Forced pairs are 1-based, so pair (1,24) is read at indices 0 and 23 and pair (3,10) at
  // indices 2 and 9.
  EXPECT_EQ(f.dot_bracket[0], '(');
  EXPECT_EQ(f.dot_bracket[23], ')');
  EXPECT_EQ(f.dot_bracket[2], '(');
  EXPECT_EQ(f.dot_bracket[9], ')');
  EXPECT_LT(f.dg_kcal_mol, 10000.0);
  // RNA: T read as U, and the pair forced in the RNA set.
  const ConstrainedFold r = constrained_vienna_fold(
      "GGGGAAAACCCC", {25, 1.0, 0.0, 0.0}, {.nucleic_type = "rna", .forced_pairs = {{2, 11}}});
  // The sequence holds no T, so RNA conversion leaves it unchanged.
  EXPECT_EQ(r.sequence, "GGGGAAAACCCC");
  // Pair (2,11) sits at indices 1 and 10.
  EXPECT_EQ(r.dot_bracket.substr(1, 1) + r.dot_bracket.substr(10, 1), "()");
}

TEST(ForcedPairs, InfeasibleRequestsFailWithRuntimeErrors) {
  const std::string seq = "GGGGAAAACCCCATGCAAAAGCAT";
  // Each case holds the forced pairs and the exact runtime_error text expected.
  struct Case {
    std::vector<std::pair<int, int>> pairs;
    std::string message;
  };
  // (5,7) encloses only position 6, one nucleotide, below the minimum of three. In the last case,
  // (1,12) is valid, so checking reaches (20,30), which runs past the 24 nucleotides.
  const Case cases[] = {
      {{{1, 12}, {6, 20}}, NO_JOINT_FOLD},  // crossing
      {{{1, 12}, {1, 20}}, NO_JOINT_FOLD},  // one base in two pairs
      {{{5, 7}},
       "forced pair (5,7) rejected by the constraint engine: forced pair (5,7) encloses fewer "
       "than 3 nucleotides"},
      {{{1, 12}, {20, 30}},
       "forced pair (20,30) rejected by the constraint engine: forced pair (20,30) is out of "
       "range for a sequence of 24 nucleotides"},
  };
  // error_message runs the lambda and returns the text of the named exception type it throws.
  for (const Case& c : cases)
    EXPECT_EQ(error_message<std::runtime_error>([&] {
                constrained_vienna_fold(seq, {25, 0.1, 0.0, 0.0}, {.forced_pairs = c.pairs});
              }),
              c.message);

  // Crossing pairs leave no pair-compatible fold, but a G-quadruplex (which hard constraints do
  // not govern) still gives a finite structure with brackets; it holds neither forced pair.
  const std::string g_rich =
      "AGGTTCTCGCTGGGAGCCAGACTATATTATGGGCCAATCCCGCGCGCGGCGACTTTGGCGGGGGACAGGC";
  // The wrapper reports no joint fold here, even though the bare compound below finds a structure.
  EXPECT_EQ(error_message<std::runtime_error>([&] {
              constrained_vienna_fold(g_rich, {18.6, 10.724709297958261, 0.0, 0.0},
                                      {.forced_pairs = {{16, 34}, {31, 41}}});
            }),
            NO_JOINT_FOLD);
  // The same two hard pairs on a bare library compound still yield an MFE, because the quadruplex
  // is not governed by hard constraints. A structure alone therefore does not show that the forced
  // pairs hold.
  thermo::FoldCompound fc(g_rich, thermo::dna_mathews2004(),
                          vienna_model_details(18.6, 10.724709297958261, true));
  fc.hc_add_bp(16, 34);
  fc.hc_add_bp(31, 41);
  const thermo::MfeResult lost = fc.mfe();
  // The structure holds brackets, so it is more than an open chain.
  EXPECT_NE(lost.structure.find('('), std::string::npos);
  EXPECT_LT(lost.energy(), 10000.0);
}

TEST(WuchtyBand, RankingLimitsAndTies) {
  // Seven distinct structures, one listed twice (the lower energy counts), one empty entry.
  const std::vector<SuboptimalSolution> solutions = {
      {"((....))..", -3.0}, {"..........", 0.0},  {".((....)).", -2.5},
      {"(((...))).", -2.5}, {"((....)).)", -1.0}, {"((....))..", -3.5},
      {"", -9.0},           {"(.(...).).", -1.5}, {"((...))...", -2.0}};
  // The band runs from the MFE -3.5 up to -3.5 + 4.0 = 0.5 kcal/mol. All seven distinct non-empty
  // structures fall inside, so total_in_band is 7 for every limit.
  struct Case {
    int limit;
    std::size_t returned;
    bool exhaustive;
  };
  // exhaustive holds only when the limit returns all seven: limits 7 and 10 do, 3 and 1 do not.
  for (const Case& c :
       {Case{3, 3, false}, Case{7, 7, true}, Case{10, 7, true}, Case{1, 1, false}}) {
    // Arguments: candidate list, MFE energy, band width, limit.
    const auto [folds, search] = rank_wuchty_band(solutions, -3.5, 4.0, c.limit);
    ASSERT_EQ(folds.size(), c.returned) << c.limit;
    EXPECT_EQ(search.method, "viennarna_wuchty");
    EXPECT_EQ(search.total_in_band, 7);
    EXPECT_EQ(search.exhaustive, c.exhaustive);
    EXPECT_EQ(search.requested_limit, c.limit);
    EXPECT_EQ(search.max_delta_kcal_mol, 4.0);
    // The duplicate's lower energy, -3.5, wins and ranks first with delta 0.
    EXPECT_EQ(folds[0].structure, "((....))..");
    EXPECT_EQ(folds[0].dg_kcal_mol, -3.5);
    EXPECT_EQ(folds[0].delta_from_mfe_kcal_mol, 0.0);
  }
  const auto [all, search] = rank_wuchty_band(solutions, -3.5, 4.0, 10);
  // Equal energies come out in the order of their texts ("(" before ")" before ".").
  EXPECT_EQ(all[1].structure, "(((...))).");
  // In ASCII, '(' sorts before '.', so "(((...)))." precedes ".((....))." at -2.5. Each has delta
  // -2.5 - (-3.5) = 1.0.
  EXPECT_EQ(all[2].structure, ".((....)).");
  EXPECT_DOUBLE_EQ(all[2].delta_from_mfe_kcal_mol, 1.0);
  // The open chain at 0.0 has the highest energy and comes last.
  EXPECT_EQ(all.back().structure, "..........");
}

TEST(WuchtyBand, EnergiesAsGivenAndDeltaFloor) {
  // The library's energies already hold the channel-site term: nothing is added here.
  const std::string g4 = "++..++..++..++..";
  // Given MFE -5.0 and band width 3.0, so the band reaches -2.0.
  const auto [folds, search] =
      rank_wuchty_band({{g4, -6.0}, {"((((......))))..", -3.0}}, -5.0, 3.0, 5);
  ASSERT_EQ(folds.size(), 2u);
  EXPECT_EQ(folds[0].structure, g4);
  EXPECT_EQ(folds[0].dg_kcal_mol, -6.0);
  EXPECT_EQ(folds[0].delta_from_mfe_kcal_mol, 0.0);  // below the given MFE: floored at 0
  // -3.0 - (-5.0) = 2.0.
  EXPECT_DOUBLE_EQ(folds[1].delta_from_mfe_kcal_mol, 2.0);
}

namespace {

// A nine-nucleotide ensemble with five nonzero pair probabilities; the MFE of -1.2 and the
// ensemble energy of -1.5 differ by 0.3 kcal/mol.
EnsembleSummary toy_ensemble() {
  EnsembleSummary e;
  e.working_sequence = "GGGAAACCC";
  e.mfe_structure = "(((...)))";
  e.mfe_energy = -1.2;
  e.propensity = "(((...)))";
  e.ensemble_energy = -1.5;
  e.temp_c = 37.0;
  e.probability = [](int i, int j) {
    if (i == 1 && j == 9) return 1.0;
    if (i == 2 && j == 8) return 0.75;
    if (i == 3 && j == 7) return 0.75;
    if (i == 1 && j == 8) return 0.000009;
    if (i == 2 && j == 9) return 0.00001;
    return 0.0;
  };
  return e;
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(PairProbabilities, ThresholdsOrderAndFrequency) {
  const EnsembleSummary e = toy_ensemble();
  struct Case {
    double threshold;
    std::size_t pairs;
  };
  // Pairs at or above the threshold are kept. 1.0 keeps (1,9); 0.5 adds the two 0.75 pairs;
  // 0.00001 keeps (2,9) at exactly 0.00001 but not (1,8) at 0.000009; 0.0 keeps every cell with i
  // < j, 9 × 8 / 2 = 36.
  for (const Case& c : {Case{1.0, 1}, Case{0.5, 3}, Case{0.00001, 4}, Case{0.0, 36}}) {
    const BasePairProbabilities b = summarize_pair_probabilities(e, c.threshold, std::nullopt);
    EXPECT_EQ(b.pairs.size(), c.pairs) << c.threshold;
    EXPECT_EQ(b.threshold, c.threshold);
  }
  const BasePairProbabilities b = summarize_pair_probabilities(e, 0.5, std::nullopt);
  // Pairs are ordered by falling probability, ties by i.
  EXPECT_EQ(b.pairs[0].i, 1);
  EXPECT_EQ(b.pairs[1].i, 2);  // equal probabilities: by i
  EXPECT_EQ(b.pairs[2].i, 3);
  EXPECT_EQ(b.ensemble_dg_kcal_mol, -1.5);
  EXPECT_EQ(b.centroid_dot_bracket, "(((...)))");
  // Frequency is exp(-(MFE - ensemble)/RT) at 37 °C = 310.15 K, here exp(-0.3 / (R × 310.15)).
  EXPECT_NEAR(b.frequency_of_mfe, std::exp(-0.3 / (GAS_CONSTANT_KCAL * 310.15)), 1e-12);
  const BasePairProbabilities zero = summarize_pair_probabilities(e, 0.0, std::nullopt);
  EXPECT_EQ(zero.pairs.back().probability, 0.0);
  // Among the zero cells the order falls back to (i, j), so (8,9) comes last.
  EXPECT_EQ(zero.pairs.back().i, 8);  // the last zero cell in (i, j) order
  EXPECT_EQ(zero.pairs.back().j, 9);
  // Clamped: an MFE below the ensemble energy cannot be more than certain.
  EXPECT_EQ(mfe_frequency(-2.0, -1.5, 37.0), 1.0);
}

TEST(PairProbabilities, DotPlotFile) {
  // The file is prefilled so the test shows it is truncated, not appended to.
  const std::string path = ::testing::TempDir() + "vienna_dot_plot.tsv";
  { std::ofstream(path) << "old content that must go\n\n\n\n\n\n\n\n"; }
  // Threshold 0 returns every cell, yet the file lists only four pairs: it drops the zero cells
  // and the 0.000009 cell but keeps 0.00001.
  summarize_pair_probabilities(toy_ensemble(), 0.0, path);
  // Four header lines come first, then i, j and a six-decimal probability in falling order; the
  // ensemble energy uses four decimals.
  EXPECT_EQ(read_all(path),
            "# i\tj\tprobability\t# sequence: GGGAAACCC\n"
            "# mfe_dot_bracket\t(((...)))\n"
            "# centroid_propensity\t(((...)))\n"
            "# ensemble_dg_kcal_mol\t-1.5000\n"
            "1\t9\t1.000000\n"
            "2\t8\t0.750000\n"
            "3\t7\t0.750000\n"
            "2\t9\t0.000010\n");
  std::remove(path.c_str());
  // A path in a directory that does not exist throws runtime_error.
  EXPECT_THROW(summarize_pair_probabilities(toy_ensemble(), 0.5, "/nonexistent-dir/x/plot.tsv"),
               std::runtime_error);
}

TEST(WuchtyBand, DisabledResults) {
  // The Mg2+ engine with Mg2+: nothing, before any fold.
  const ViennaRNAMg2Engine mg2;
  // With Mg2+ above zero, the Mg2 engine returns no structures and a disabled tag before folding,
  // echoing the requested width and limit.
  const auto [none, off] =
      enumerate_suboptimals(mg2, "GGGGAAAACCCC", {25, 0.1, 0.001, 0.0}, 2.0, 5);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(off.method, "disabled_for_viennarna+mg2");
  EXPECT_EQ(off.total_in_band, 0);
  EXPECT_FALSE(off.exhaustive);
  EXPECT_EQ(off.max_delta_kcal_mol, 2.0);
  EXPECT_EQ(off.requested_limit, 5);

  // An MFE holding a G-quadruplex: the MFE alone, with its channel correction.
  const ViennaRNAEngine plain;
  // Mg2+ is zero in this buffer, so both engines reach the quadruplex branch. When the MFE holds a
  // quadruplex, only the MFE comes back, counted as one and not exhaustive.
  for (const FoldEngine* engine :
       {static_cast<const FoldEngine*>(&plain), static_cast<const FoldEngine*>(&mg2)}) {
    const std::string tba = "GGTTGGTGTGGTTGG";
    const FoldResult mfe = engine->fold(tba, {25, 0.0, 0.0, 0.1});
    ASSERT_TRUE(mfe.has_gquad);
    const auto [alone, search] = enumerate_suboptimals(*engine, tba, {25, 0.0, 0.0, 0.1}, 3.0, 4);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].structure, mfe.dot_bracket);
    // The single entry carries the fold's energy, channel term included.
    EXPECT_DOUBLE_EQ(alone[0].dg_kcal_mol, mfe.dg_kcal_mol);
    EXPECT_EQ(alone[0].delta_from_mfe_kcal_mol, 0.0);
    EXPECT_EQ(search.method, "disabled_for_viennarna+gquad");
    EXPECT_EQ(search.total_in_band, 1);
    EXPECT_FALSE(search.exhaustive);
    EXPECT_EQ(search.max_delta_kcal_mol, 3.0);
    EXPECT_EQ(search.requested_limit, 4);
  }
  // The lower-level enumerator refuses a non-ViennaRNA engine with TypeError.
  EXPECT_THROW(vienna_wuchty_suboptimals(SeqfoldEngine(), "GGGGAAAACCCC", {25, 0.1, 0, 0}, 1, 1),
               TypeError);
}

TEST(PairProbabilities, ThresholdCheckedFirstAndOtherEnginesGetNothing) {
  const SeqfoldEngine seqfold;
  const ViennaRNAEngine vienna;
  // NaN fails every comparison, so it must be refused alongside values outside [0, 1]. The check
  // runs before the engine type matters, so seqfold throws the same error.
  for (double bad : {-0.01, 1.01, std::nan("")}) {
    for (const FoldEngine* engine :
         {static_cast<const FoldEngine*>(&seqfold), static_cast<const FoldEngine*>(&vienna)}) {
      try {
        pairing_probabilities(*engine, "GGGGAAAACCCC", {25, 0.1, 0, 0}, {.threshold = bad});
        FAIL() << bad;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "threshold must be in [0, 1]");
      }
    }
  }
  // With a valid threshold, seqfold gets an empty optional rather than an error.
  EXPECT_FALSE(pairing_probabilities(seqfold, "GGGGAAAACCCC", {25, 0.1, 0, 0}).has_value());
}

TEST(WuchtyBand, EnumeratedBandWidthTiesAndLimit) {
  const ViennaRNAEngine plain;
  // Two structures share the MFE energy: a band of width 0 holds both, in text order.
  const std::string tied = "ACTACGCTGAATTCTCAGGCGTAGCAA";
  // Width 0 keeps exactly the structures at the MFE energy of -5.67.
  const auto [both, search] = enumerate_suboptimals(plain, tied, {37, 0.15, 0.0, 0.0}, 0.0, 5);
  ASSERT_EQ(both.size(), 2u);
  // The two structures first differ where one has ')' and the other '.'; ')' sorts first.
  EXPECT_EQ(both[0].structure, ".(((((((((....)))).)))))...");
  EXPECT_EQ(both[1].structure, ".(((((((((....))).))))))...");
  for (const SuboptimalFold& f : both) {
    EXPECT_DOUBLE_EQ(f.dg_kcal_mol, -5.67);
    EXPECT_EQ(f.delta_from_mfe_kcal_mol, 0.0);
  }
  EXPECT_EQ(search.method, "viennarna_wuchty");
  EXPECT_EQ(search.total_in_band, 2);
  EXPECT_TRUE(search.exhaustive);
  // Limit 1 returns only the first, but total_in_band still counts both and exhaustive is false.
  const auto [one, cut] = enumerate_suboptimals(plain, tied, {37, 0.15, 0.0, 0.0}, 0.0, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].structure, both[0].structure);
  EXPECT_EQ(cut.total_in_band, 2);
  EXPECT_FALSE(cut.exhaustive);

  // A wider band: energies ascending, deltas from the MFE, the band never left.
  const auto [band, wide] = enumerate_suboptimals(plain, tied, {37, 0.15, 0.0, 0.0}, 2.5, 1000);
  ASSERT_EQ(static_cast<long long>(band.size()), wide.total_in_band);
  EXPECT_GT(band.size(), 2u);
  for (std::size_t k = 1; k < band.size(); ++k) {
    EXPECT_LE(band[k - 1].dg_kcal_mol, band[k].dg_kcal_mol);
    // The MFE is -5.67, so each delta is the energy plus 5.67 and never exceeds the 2.5 width.
    EXPECT_NEAR(band[k].delta_from_mfe_kcal_mol, band[k].dg_kcal_mol + 5.67, 1e-9);
    EXPECT_LE(band[k].delta_from_mfe_kcal_mol, 2.5 + 1e-9);
  }

  // Widths past every structure's energy do not overflow the library's integer band; a band
  // width that is not a number is refused.
  const std::string small = "GCGCAAAAGCGC";
  const auto [all, everything] =
      enumerate_suboptimals(plain, small, {37, 0.15, 0.0, 0.0}, 1e300, 1);
  const auto [all2, everything2] =
      enumerate_suboptimals(plain, small, {37, 0.15, 0.0, 0.0}, 500, 1);
  // Width 1e300 and width 500 must report the same band size, so the huge width does not overflow
  // into a smaller band.
  EXPECT_EQ(everything.total_in_band, everything2.total_in_band);
  EXPECT_GT(everything.total_in_band, 10);
  // A NaN width is refused with invalid_argument.
  EXPECT_THROW(vienna_wuchty_suboptimals(plain, small, {37, 0.15, 0, 0}, std::nan(""), 1),
               std::invalid_argument);
}

TEST(WuchtyBand, Mg2EngineWithoutMagnesiumEnumeratesLikeThePlainModel) {
  const std::string seq = "CCGTATGTTTGACAAGACATGTACC";
  // Without Mg2+, the Mg2 engine runs the normal enumeration, so it must match the plain engine
  // entry by entry.
  const auto [plain, a] =
      enumerate_suboptimals(ViennaRNAEngine(), seq, {37, 0.1, 0.0, 0.05}, 1.0, 50);
  const auto [mg2, b] =
      enumerate_suboptimals(ViennaRNAMg2Engine(), seq, {37, 0.1, 0.0, 0.05}, 1.0, 50);
  EXPECT_EQ(b.method, "viennarna_wuchty");
  EXPECT_EQ(a.total_in_band, b.total_in_band);
  ASSERT_EQ(plain.size(), mg2.size());
  for (std::size_t k = 0; k < plain.size(); ++k) {
    EXPECT_EQ(plain[k].structure, mg2[k].structure);
    EXPECT_EQ(plain[k].dg_kcal_mol, mg2[k].dg_kcal_mol);
  }
}

TEST(WuchtyBand, QuadruplexInTheBandCarriesItsChannelTerm) {
  // At 40 °C with little K+ the thrombin aptamer's quadruplex does not win the MFE but lies in
  // the band, with the (destabilising) channel-site term inside its energy.
  const std::string tba = "GGTTGGTGTGGTTGG";
  const ViennaRNAEngine plain;
  // Buffer is 40 °C, 0.01 M Na+ and 0.02 M K+; band width 5.0, limit 10.
  const auto [band, search] = enumerate_suboptimals(plain, tba, {40, 0.01, 0.0, 0.02}, 5.0, 10);
  EXPECT_EQ(search.method, "viennarna_wuchty");
  // Structures holding a quadruplex are marked with '+'.
  const auto quad = std::find_if(band.begin(), band.end(), [](const SuboptimalFold& f) {
    return f.structure.find('+') != std::string::npos;
  });
  ASSERT_NE(quad, band.end());
  const Buffer buffer{.temp_c = 40, .na_m = 0.01, .mg_m = 0.0, .k_m = 0.02};
  // gquad_cation_correction computes the term from the structure and buffer alone; at 0.02 M K+ it
  // comes out positive.
  const double term = gquad_cation_correction(quad->structure, buffer);
  EXPECT_GT(term, 0.0);
  thermo::ModelDetails md;
  md.temperature = 40;
  // The library salt is Na+ + K+ = 0.03 M, with no Mg2+.
  md.salt = 0.03;
  md.gquad = true;
  const thermo::FoldCompound library(tba, thermo::dna_mathews2004(), md);
  // The band energy is the library energy plus the term.
  EXPECT_NEAR(quad->dg_kcal_mol, library.eval_structure(quad->structure) + term, 1e-9);
}

TEST(PairProbabilities, EnsembleOfAnEngine) {
  const std::string seq = "GCGCTTTTGCGCAAAAGGGCTTTTGCCC";
  const ViennaRNAEngine plain;
  const BasePairProbabilities all =
      *pairing_probabilities(plain, seq, {37, 0.1, 0.0, 0.0}, {.threshold = 0.0});
  const std::size_t n = seq.size();
  // Threshold 0 keeps every cell: 28 × 27 / 2 = 378 pairs.
  EXPECT_EQ(all.pairs.size(), n * (n - 1) / 2);  // every cell, zeros included
  // Index 0 stays unused because positions are 1-based.
  std::vector<double> paired(n + 1, 0.0);
  for (const BasePair& p : all.pairs) {
    paired[p.i] += p.probability;
    paired[p.j] += p.probability;
  }
  // A position pairs with at most one partner per structure, so its summed probability cannot pass
  // 1.
  for (std::size_t k = 1; k <= n; ++k) EXPECT_LE(paired[k], 1.0 + 1e-9);
  EXPECT_EQ(all.centroid_dot_bracket.size(), n);
  EXPECT_GT(all.frequency_of_mfe, 0.0);
  EXPECT_LT(all.frequency_of_mfe, 1.0);
  const FoldResult mfe = plain.fold(seq, {37, 0.1, 0.0, 0.0});
  // The ensemble free energy lies below the MFE energy.
  EXPECT_LT(all.ensemble_dg_kcal_mol, mfe.dg_kcal_mol);
  EXPECT_NEAR(all.frequency_of_mfe, mfe_frequency(mfe.dg_kcal_mol, all.ensemble_dg_kcal_mol, 37.0),
              1e-12);

  // Threshold 1 keeps only certain pairs (none in this ensemble); the listed pairs are a
  // prefix of the full list.
  EXPECT_TRUE(
      pairing_probabilities(plain, seq, {37, 0.1, 0.0, 0.0}, {.threshold = 1.0})->pairs.empty());
  const BasePairProbabilities some =
      *pairing_probabilities(plain, seq, {37, 0.1, 0.0, 0.0}, {.threshold = 0.2});
  ASSERT_FALSE(some.pairs.empty());
  // Both lists are sorted by falling probability, so the thresholded list is a prefix of the full
  // one.
  for (std::size_t k = 0; k < some.pairs.size(); ++k) {
    EXPECT_EQ(some.pairs[k].i, all.pairs[k].i);
    EXPECT_EQ(some.pairs[k].j, all.pairs[k].j);
    EXPECT_GE(some.pairs[k].probability, 0.2);
  }

  // The Mg2+ engine's per-loop bonus applies in the ensemble too: it stabilises pairing.
  const ViennaRNAMg2Engine mg2;
  const BasePairProbabilities with_mg =
      *pairing_probabilities(mg2, seq, {37, 0.1, 0.01, 0.0}, {.threshold = 0.0});
  const BasePairProbabilities without_mg =
      *pairing_probabilities(mg2, seq, {37, 0.1, 0.0, 0.0}, {.threshold = 0.0});
  // 0.01 M Mg2+ must lower the ensemble energy by more than 0.1 kcal/mol.
  EXPECT_LT(with_mg.ensemble_dg_kcal_mol, without_mg.ensemble_dg_kcal_mol - 0.1);
  // Without Mg2+, the Mg2 engine's ensemble equals the plain engine's.
  EXPECT_DOUBLE_EQ(without_mg.ensemble_dg_kcal_mol, all.ensemble_dg_kcal_mol);
}

TEST(PairProbabilities, DotPlotOfAnEngineAndFileErrorsAfterTheComputation) {
  const std::string path = ::testing::TempDir() + "vienna_engine_dot_plot.tsv";
  const ViennaRNAEngine rna("rna");
  // The file is written alongside the returned summary; lowercase input appears upper-cased in its
  // header.
  const BasePairProbabilities b =
      *pairing_probabilities(rna, "gggaaaucccagcuaaagcu", {37, 1.0, 0.0, 0.0},
                             {.threshold = 0.5, .dot_plot_tsv_path = path});
  const std::string text = read_all(path);
  std::remove(path.c_str());
  // rfind at position 0 checks that the text starts with the header.
  EXPECT_EQ(text.rfind("# i\tj\tprobability\t# sequence: GGGAAAUCCCAGCUAAAGCU\n", 0), 0u);
  EXPECT_NE(text.find("\n# centroid_propensity\t" + b.centroid_dot_bracket + "\n"),
            std::string::npos);
  EXPECT_NE(text.find(fmt::format("\n# ensemble_dg_kcal_mol\t{:.4f}\n", b.ensemble_dg_kcal_mol)),
            std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // A path in a directory that does not exist throws runtime_error.
  EXPECT_THROW(pairing_probabilities(rna, "GGGAAAUCCC", {37, 1.0, 0.0, 0.0},
                                     {.dot_plot_tsv_path = "/nonexistent-dir/x/plot.tsv"}),
               std::runtime_error);
}

TEST(ForcedPairs, AQuadruplexOverAForcedBaseGivesWayAndTheBandHoldsThePairs) {
  // The thrombin aptamer in K+: its quadruplex covers G1 and G15, so the pair (1,15) holds only
  // without the quadruplex model; the fold and its band are then made without it.
  const std::string tba = "GGTTGGTGTGGTTGG";
  // 25 °C with 0.1 M K+ only.
  const Buffer potassium{25, 0.0, 0.0, 0.1};
  // Band width 4.0, limit 100.
  const ForcedPairRun run =
      constrained_vienna_run(tba, potassium, {.forced_pairs = {{1, 15}}}, 4.0, 100);
  // The quadruplex covers G1 and G15, so pair (1,15) holds only with the quadruplex model off, and
  // the run reports it off.
  EXPECT_FALSE(run.gquad);
  EXPECT_EQ(run.dot_bracket.front(), '(');
  EXPECT_EQ(run.dot_bracket.back(), ')');
  ASSERT_TRUE(run.band);
  const auto& [folds, search] = *run.band;
  EXPECT_EQ(search.method, "viennarna_wuchty");
  ASSERT_FALSE(folds.empty());
  // The band starts with the run's own MFE structure.
  EXPECT_EQ(folds.front().structure, run.dot_bracket);
  // Reference compound without quadruplexes at the buffer's Na+-equivalent salt. Each band energy
  // must match its score, and each structure keeps the forced pair at both ends.
  thermo::FoldCompound plain(tba, thermo::dna_mathews2004(),
                             vienna_model_details(25, na_equivalent_m(potassium), false));
  for (const SuboptimalFold& f : folds) {
    EXPECT_EQ(f.structure.front(), '(') << f.structure;
    EXPECT_EQ(f.structure.back(), ')') << f.structure;
    EXPECT_NEAR(f.dg_kcal_mol, plain.eval_structure(f.structure), 1e-9) << f.structure;
  }

  // The viennarna+mg2 engine has no band with Mg2+, forced pairs or not; seqfold cannot force.
  const ViennaRNAMg2Engine mg2;
  // With Mg2+ above zero, the forced pair still holds at indices 1 and 10, but the band is
  // present, empty and tagged disabled.
  const ForcedPairRun with_mg =
      mg2.fold_with_forced_pairs("GCGCAAAAGCGC", {25, 0.1, 0.002, 0.0}, {{2, 11}}, 2.0, 10);
  EXPECT_EQ(with_mg.dot_bracket.substr(1, 1) + with_mg.dot_bracket.substr(10, 1), "()");
  ASSERT_TRUE(with_mg.band);
  EXPECT_TRUE(with_mg.band->first.empty());
  EXPECT_EQ(with_mg.band->second.method, "disabled_for_viennarna+mg2");
  // Asking seqfold to force a pair throws logic_error.
  EXPECT_EQ(error_message<std::logic_error>([] {
              SeqfoldEngine().fold_with_forced_pairs("GCGCAAAAGCGC", {}, {{2, 11}});
            }),
            "the seqfold engine cannot force base pairs");
}
