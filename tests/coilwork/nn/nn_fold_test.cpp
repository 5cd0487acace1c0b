// The reference nearest-neighbour folder and the fast dynamic program: set choice, edge
// cases, forbidden pairs. Agreement with the seqfold library itself is checked by the
// differential tests in tests/oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/nnfold_fast.hpp"
#include "coilwork/rounding.hpp"

using namespace coilwork;
using nnfold::NNTable;

namespace {

bool has_pair(const std::string& db, int i, int j) {
  std::vector<int> open;
  for (int k = 0; k < static_cast<int>(db.size()); ++k) {
    if (db[k] == '(') open.push_back(k);
    if (db[k] == ')') {
      if (open.back() == i && k == j) return true;
      open.pop_back();
    }
  }
  return false;
}

const char* APTAMER = "ATACCAGCTTATTCAATTGGGCGGTCTATGCTAGCGCTGGGAGATAGTAAGTGCAATCT";

}  // namespace

TEST(NNReference, TableIsChosenByTheLetters) {
  struct Case {
    const char* seq;
    std::optional<NNTable> table;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"ACGU", NNTable::RNA, nullptr},
      {"ACGT", NNTable::DNA, nullptr},
      {"ACGG", NNTable::RNA, nullptr},  // no T and no U counts as RNA
      {"ACGTU", std::nullopt, "sequence mixes T and U; provide DNA or RNA, not both"},
      {"ACGTN", std::nullopt, "sequence has unfoldable bases: N"},
      {"ACGTXN", std::nullopt, "sequence has unfoldable bases: N, X"},
  };
  for (const Case& c : cases) {
    if (c.table) {
      EXPECT_EQ(nnfold::choose_table(c.seq), *c.table) << c.seq;
    } else {
      try {
        nnfold::choose_table(c.seq);
        ADD_FAILURE() << c.seq;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

TEST(NNReference, FoldsIntoElementsWithRoundedShares) {
  // Figures of the seqfold library for this sequence (RNA set: no T in it).
  const auto el = nnfold::fold("GCGCAAAAGCGC", 37.0);
  const std::vector<nnfold::NNElement> expected = {{0, 11, -3.4, "STACK:GC/CG"},
                                                   {1, 10, -2.4, "STACK:CG/GC"},
                                                   {2, 9, -3.4, "STACK:GC/CG"},
                                                   {3, 8, 4.1, "HAIRPIN:CA/GA"}};
  EXPECT_EQ(el, expected);
  EXPECT_EQ(nnfold::total_energy(el), -5.1);
  EXPECT_EQ(nnfold::dot_bracket("GCGCAAAAGCGC", el), "((((....))))");
  EXPECT_EQ(nnfold::fold("gcgcaaaagcgc", 37.0), el);
}

TEST(NNReference, NoPossibleStructureIsAnEmptyFoldOfInfiniteEnergy) {
  for (const char* seq : {"AAAAAAAA", "ACGT", "A", ""}) {
    const auto el = nnfold::fold(seq, 37.0);
    EXPECT_TRUE(el.empty()) << seq;
    EXPECT_TRUE(std::isinf(nnfold::total_energy(el)));
    EXPECT_EQ(nnfold::dot_bracket(seq, el), std::string(std::string(seq).size(), '.'));
  }
  // The lone possible pair has no stacking neighbour: the isolated-pair penalty.
  const auto lone = nnfold::fold("ACCCCT", 37.0);
  EXPECT_EQ(nnfold::dot_bracket("ACCCCT", lone), "(....)");
  EXPECT_EQ(nnfold::total_energy(lone), 1600.0);
}

TEST(NNReference, ForbiddenPairsNeverFormAndOthersAreIgnored) {
  const std::string seq = APTAMER;
  const double k = 37.0 + 273.15;
  const auto free = nnfold::fold_kelvin(seq, k, NNTable::DNA);
  const std::string db = nnfold::dot_bracket(seq, free);
  const auto first = free.front();
  ASSERT_TRUE(has_pair(db, first.i, first.j));

  const auto refold = nnfold::fold_kelvin(seq, k, NNTable::DNA, {{first.i, first.j}});
  EXPECT_FALSE(has_pair(nnfold::dot_bracket(seq, refold), first.i, first.j));
  EXPECT_GE(nnfold::total_energy(refold), nnfold::total_energy(free) - 0.2);

  // Reversed, out-of-range and duplicate entries change nothing.
  const int n = static_cast<int>(seq.size());
  EXPECT_EQ(
      nnfold::fold_kelvin(seq, k, NNTable::DNA, {{first.j, first.i}, {-1, 3}, {2, n}, {5, 5}}),
      free);
  EXPECT_EQ(nnfold::fold_kelvin(seq, k, NNTable::DNA, {{first.i, first.j}, {first.i, first.j}}),
            refold);
  EXPECT_THROW(nnfold::fold_kelvin("ACGU", k, NNTable::DNA), std::invalid_argument);
}

// The refolder recomputes only the cells that can see a forbidden pair; every refold must
// equal a fresh fold, elements and all, whatever the forbidden set (pairs of the structure,
// random pairs, out-of-range and reversed ones) and for both parameter sets.
TEST(NNReference, RefolderEqualsAFreshFold) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 24; ++round) {
    const bool rna = round % 3 == 2;
    const int n = std::uniform_int_distribution<int>(5, 70)(rng);
    std::string seq;
    for (int k = 0; k < n; ++k) seq += (rna ? "ACGU" : "ACGT")[rng() % 4];
    const NNTable table = rna ? NNTable::RNA : NNTable::DNA;
    const double kelvin = 273.15 + std::uniform_real_distribution<double>(20, 70)(rng);
    nnfold::Refolder refolder(seq, kelvin, table);
    EXPECT_EQ(refolder.fold({}), nnfold::fold_kelvin(seq, kelvin, table)) << seq;
    nnfold::ForbiddenPairs forbidden;
    for (const nnfold::NNElement& e : nnfold::fold_kelvin(seq, kelvin, table)) {
      forbidden.emplace_back(e.i, e.j);
      if (rng() % 3 == 0)
        forbidden.emplace_back(static_cast<int>(rng() % n), static_cast<int>(rng() % n));
      if (rng() % 5 == 0) forbidden.emplace_back(n, -1);
      EXPECT_EQ(refolder.fold(forbidden), nnfold::fold_kelvin(seq, kelvin, table, forbidden))
          << seq << " with " << forbidden.size() << " forbidden";
    }
    // After refolds with many forbidden pairs, fewer again: nothing of them may linger.
    EXPECT_EQ(refolder.fold({}), nnfold::fold_kelvin(seq, kelvin, table)) << seq;
    if (!forbidden.empty()) {
      const nnfold::ForbiddenPairs last{forbidden.back()};
      EXPECT_EQ(refolder.fold(last), nnfold::fold_kelvin(seq, kelvin, table, last)) << seq;
    }
  }
}

// Refolds asked for without labels: the same pairs and energies as a fresh fold, with every
// element's desc empty, and the next labelled refold labelled again.
TEST(NNReference, RefolderWithoutLabelsKeepsPairsAndEnergies) {
  const std::string seq = "GGGAGCTCCAATTGCCGCAAGGCTTTTGCCTTGCGGCAACCATGGTTTTCCATGG";
  const double kelvin = 310.15;
  nnfold::Refolder refolder(seq, kelvin, NNTable::DNA);
  const auto fresh = nnfold::fold_kelvin(seq, kelvin, NNTable::DNA);
  ASSERT_FALSE(fresh.empty());
  for (const nnfold::ForbiddenPairs& forbidden :
       {nnfold::ForbiddenPairs{}, nnfold::ForbiddenPairs{{fresh[0].i, fresh[0].j}},
        nnfold::ForbiddenPairs{{fresh[0].i, fresh[0].j}, {fresh.back().i, fresh.back().j}}}) {
    auto expected = nnfold::fold_kelvin(seq, kelvin, NNTable::DNA, forbidden);
    const auto bare = refolder.fold(forbidden, false);
    for (auto& e : expected) e.desc.clear();
    EXPECT_EQ(bare, expected) << forbidden.size() << " forbidden";
    EXPECT_EQ(refolder.fold(forbidden), nnfold::fold_kelvin(seq, kelvin, NNTable::DNA, forbidden));
  }
}

// Refolds as a suboptimal search makes them: every pair of the fold alone, then each with a
// pair of its own result, then a third, in the order a breadth-first search meets them, so that
// cells kept for one set of forbidden pairs serve later sets that share it; each must equal a
// fresh fold.
TEST(NNReference, RefolderKeepsCellsAcrossForbiddenSets) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 6; ++round) {
    const bool rna = round % 3 == 2;
    const int n = std::uniform_int_distribution<int>(30, 80)(rng);
    std::string seq;
    for (int k = 0; k < n; ++k) seq += (rna ? "ACGU" : "ACGT")[rng() % 4];
    const NNTable table = rna ? NNTable::RNA : NNTable::DNA;
    const double kelvin = 273.15 + 37.0;
    nnfold::Refolder refolder(seq, kelvin, table);
    std::vector<nnfold::ForbiddenPairs> queue{{}};
    std::set<nnfold::ForbiddenPairs> seen{{}};
    int folds = 0;
    for (std::size_t next = 0; next < queue.size() && folds < 60; ++next, ++folds) {
      const nnfold::ForbiddenPairs forbidden = queue[next];  // a copy: the queue grows
      const auto got = refolder.fold(forbidden);
      ASSERT_EQ(got, nnfold::fold_kelvin(seq, kelvin, table, forbidden))
          << seq << " with " << forbidden.size() << " forbidden";
      if (forbidden.size() >= 3) continue;
      for (const nnfold::NNElement& e : got) {
        nnfold::ForbiddenPairs more = forbidden;
        more.emplace_back(e.i, e.j);
        std::sort(more.begin(), more.end());
        if (seen.insert(more).second) queue.push_back(more);
      }
    }
    EXPECT_GE(folds, 20) << seq;
  }
}

// A fold too large for the machine's memory fails before filling anything, naming the length
// and the memory it would need.
TEST(NNReference, FoldBeyondMemoryFailsWithItsSize) {
  EXPECT_GT(nnfold::reference_fold_bytes(2000), 3 * nnfold::reference_fold_bytes(1000));
  EXPECT_LT(nnfold::reference_fold_bytes(2000), 300u << 20);
  try {
    nnfold::fold(std::string(2'000'000, 'A'));
    FAIL() << "a 2,000,000-nt fold should not fit";
  } catch (const nnfold::FoldMemoryError& e) {
    EXPECT_NE(std::string(e.what()).find("2000000-nt sequence needs about"), std::string::npos)
        << e.what();
  }
}

TEST(NNReference, RoundingIsPythonRound) {
  EXPECT_EQ(round_decimals_half_even(-0.25, 1), -0.2);
  EXPECT_EQ(round_decimals_half_even(0.35, 1), 0.3);  // the binary value lies below .35
  EXPECT_EQ(round_decimals_half_even(2.675, 2), 2.67);
  EXPECT_EQ(round_decimals_half_even(1.5, 0), 2.0);
  EXPECT_TRUE(std::isinf(round_decimals_half_even(-INFINITY, 1)));
}

TEST(NNFast, EdgeCases) {
  struct Case {
    const char* seq;
    const char* dot_bracket;
    double dg;
    const char* backend;
  };
  const std::vector<Case> cases = {
      {"ACGT", "....", 0.0, "trivial"},
      {"", "", 0.0, "trivial"},
      {"AAAAAAAA", "........", 0.0, nnfold_fast::NATIVE_BACKEND},
      {"ACCCCT", "(....)", 1600.0, nnfold_fast::NATIVE_BACKEND},
      // Pairs closing fewer than three bases cannot form, not even at the isolated-pair
      // penalty: no structure at all.
      {"ATATGGG", ".......", 0.0, nnfold_fast::NATIVE_BACKEND},
  };
  for (const Case& c : cases) {
    const auto r = nnfold_fast::fold(c.seq, 37.0);
    EXPECT_EQ(r.dot_bracket, c.dot_bracket) << c.seq;
    EXPECT_EQ(r.dg_kcal_mol, c.dg) << c.seq;
    EXPECT_EQ(r.backend_used, c.backend) << c.seq;
  }
}

TEST(NNFast, CaseAndUracilDoNotMatterButOtherLettersFail) {
  const auto upper = nnfold_fast::fold("GCGCAAAAGCGC", 37.0);
  EXPECT_EQ(upper.dot_bracket, "((((....))))");
  const auto lower = nnfold_fast::fold("gcgcaaaagcgc", 37.0);
  EXPECT_EQ(lower.dot_bracket, upper.dot_bracket);
  EXPECT_EQ(lower.dg_kcal_mol, upper.dg_kcal_mol);
  const auto t = nnfold_fast::fold("GGGATTTTTATCCC", 37.0);
  const auto u = nnfold_fast::fold("GGGAUUUUUAUCCC", 37.0);
  EXPECT_EQ(t.dot_bracket, u.dot_bracket);
  EXPECT_EQ(t.dg_kcal_mol, u.dg_kcal_mol);
  try {
    nnfold_fast::fold("ACGTN", 37.0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "sequence has unfoldable bases: N");
  }
}

TEST(NNFast, ForbiddenPairsAndAcceleratedChoice) {
  const std::string seq = APTAMER;
  const auto free = nnfold_fast::fold(seq, 37.0);
  ASSERT_NE(free.dot_bracket.find('('), std::string::npos);
  EXPECT_EQ(nnfold_fast::fold(seq, 37.0, {}, false).dot_bracket, free.dot_bracket);
  EXPECT_EQ(nnfold_fast::fold(seq, 37.0, {}, false).dg_kcal_mol, free.dg_kcal_mol);

  // Forbid every pair of the MFE one at a time: it never comes back.
  std::vector<int> open;
  for (int k = 0; k < static_cast<int>(seq.size()); ++k) {
    if (free.dot_bracket[k] == '(') open.push_back(k);
    if (free.dot_bracket[k] != ')') continue;
    const int i = open.back();
    open.pop_back();
    const auto r = nnfold_fast::fold(seq, 37.0, {{i, k}});
    EXPECT_FALSE(has_pair(r.dot_bracket, i, k)) << i << "," << k;
    EXPECT_GE(r.dg_kcal_mol, free.dg_kcal_mol);
    // The reversed pair and pairs outside the sequence have no effect.
    const auto same = nnfold_fast::fold(seq, 37.0, {{k, i}, {-2, 4}, {3, 1000}});
    EXPECT_EQ(same.dot_bracket, free.dot_bracket);
  }
}

TEST(NNFast, TemperatureRaisesEnergies) {
  const std::string seq = APTAMER;
  const auto cold = nnfold_fast::fold(seq, 20.0);
  const auto warm = nnfold_fast::fold(seq, 60.0);
  EXPECT_LT(cold.dg_kcal_mol, warm.dg_kcal_mol);
}
