// The radial layout keeps every base clear of every other and no segment crosses another, on
// minimum free energy folds of random sequences and on random bracket strings far denser than
// any fold.
#include "coilwork/layout/radial.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "thermo/fold_compound.hpp"
#include "thermo/params/parameter_set.hpp"

using namespace coilwork::layout;

namespace {

constexpr double HALF_STEP = 0.5;

std::string random_sequence(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 3);
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGU"[pick(rng)];
  return s;
}

// A random balanced structure: pairs open and close at random, hairpins of any size (none
// included), so it holds deep multiloops, lone pairs, bulges and empty loops.
std::string random_brackets(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 2);
  std::string s;
  int open = 0;
  for (int i = 0; i < n; ++i) {
    const int left = n - i;
    const int choice = pick(rng);
    if (open > 0 && (open >= left || choice == 0)) {
      s += ')';
      --open;
    } else if (open + 1 < left && choice == 1) {
      s += '(';
      ++open;
    } else {
      s += '.';
    }
  }
  return s;
}

void expect_clear(const std::string& structure, const std::string& what) {
  const auto points = radial_coordinates(structure);
  ASSERT_EQ(points.size(), structure.size()) << what;
  const OverlapReport r = measure_overlaps(structure, points, HALF_STEP);
  EXPECT_EQ(r.close_pairs, 0) << what << " closest " << r.closest_bases << "\n" << structure;
  EXPECT_EQ(r.crossings, 0) << what << "\n" << structure;
  // Backbone steps and pairs stay one step long.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double d = std::hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
    EXPECT_GE(d, 1.0 - 1e-6) << what << " step " << i;
  }
}

TEST(RadialLayout, MinimumFreeEnergyFoldsOfRandomSequencesNeverOverlap) {
  const auto rna = thermo::rna_turner2004();
  const auto dna = thermo::dna_mathews2004();
  unsigned seed = 1;
  for (const int n : {40, 60, 100, 200, 400, 700, 1000}) {
    for (const bool use_dna : {false, true}) {
      const std::string seq = random_sequence(n, seed++);
      thermo::FoldCompound fc(seq, use_dna ? dna : rna);
      expect_clear(fc.mfe().structure, std::to_string(n) + (use_dna ? " nt DNA" : " nt RNA"));
    }
  }
}

TEST(RadialLayout, DenseRandomStructuresNeverOverlap) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const int n = 20 + static_cast<int>(seed) * 12;
    expect_clear(random_brackets(n, seed), "random " + std::to_string(seed));
  }
}

TEST(RadialLayout, SmallAndRegularShapes) {
  // A hairpin keeps Vienna-like geometry: a ladder of width 1 and a regular loop.
  const auto hairpin = radial_coordinates("((((....))))");
  for (int k = 0; k < 4; ++k) {
    const auto& a = hairpin[k];
    const auto& b = hairpin[11 - k];
    EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), 1.0, 1e-9);
  }
  for (const char* s : {".", "()", "(())", "..", "(((...)))(((...)))", "((.((...))((...)).))",
                        "...........", "(((((((((((((((())))))))))))))))"}) {
    expect_clear(s, s);
  }
  EXPECT_TRUE(radial_coordinates("").empty());
  EXPECT_THROW(radial_coordinates("(()"), std::invalid_argument);
}

TEST(OverlapMeasure, CountsCloseBasesAndCrossings) {
  // Four bases with the pair line (0, 3) crossing the backbone step (1, 2).
  const std::vector<Point2D> crossed{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  const OverlapReport r = measure_overlaps("(..)", crossed, 0.5);
  EXPECT_EQ(r.crossings, 1);
  EXPECT_EQ(r.close_pairs, 0);
  const std::vector<Point2D> close{{0, 0}, {1, 0}, {0.2, 0.1}};
  EXPECT_EQ(measure_overlaps("...", close, 0.5).close_pairs, 1);
}

}  // namespace
