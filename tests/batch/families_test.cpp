#include <gtest/gtest.h>

#include "coilwork/batch/families.hpp"

using namespace coilwork::batch;

TEST(Families, ColoursSkipTheUngroupedFamily) {
  const auto colors = assign_family_colors({3, 1, -1, 7});
  EXPECT_EQ(colors.at(3), "#2563eb");
  EXPECT_EQ(colors.at(1), "#dc2626");
  EXPECT_EQ(colors.at(-1), "#94a3b8");
  EXPECT_EQ(colors.at(7), "#16a34a");
  std::vector<long long> thirteen;
  for (long long id = 0; id < 13; ++id) thirteen.push_back(id);
  EXPECT_EQ(assign_family_colors(thirteen).at(12), FAMILY_PALETTE[0]);
}

TEST(Families, ConservedKmersByFraction) {
  // Five sequences: AAAAA in four of them (qualifies at 0.8), CCCCC twice in one (does not).
  const std::vector<std::string> five = {"AAAAAG", "GAAAAA", "TAAAAAT", "AAAAAC", "CCCCCTCCCCC"};
  const auto units = conserved_kmers(five, 5, 0.8);
  EXPECT_TRUE(units.count("AAAAA"));
  EXPECT_FALSE(units.count("CCCCC"));
  // Two of three fall short of 0.8 (2 < 2.4); three of three qualify.
  EXPECT_TRUE(conserved_kmers({"GGGGG", "GGGGG", "TTTTT"}, 5, 0.8).empty());
  EXPECT_EQ(conserved_kmers({"GGGGG", "GGGGG", "GGGGG"}, 5, 0.8), (std::set<std::string>{"GGGGG"}));
  EXPECT_TRUE(conserved_kmers({}, 5, 0.8).empty());
  EXPECT_TRUE(kmer_set("ACGT", 0).empty());
}

TEST(Families, PositionsFromUnits) {
  EXPECT_EQ(conserved_positions("TTAAAAAGAAAAA", {"AAAAA"}),
            (std::set<int>{2, 3, 4, 5, 6, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(conserved_positions("AAAAA", {}).empty());
  // One sequence: everything of at least k nt is conserved; shorter has nothing.
  auto [positions, units] = family_conserved({"ACGTACG"});
  EXPECT_EQ(positions[0], (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(units, (std::vector<std::string>{"ACGTA", "CGTAC", "GTACG"}));
  EXPECT_TRUE(family_conserved({"ACGT"}).first[0].empty());
  // Different lengths are compared only through their k-mer sets.
  auto [pos2, units2] = family_conserved({"GGTTGGAAA", "CCCCGGTTGG"}, 6, 1.0);
  EXPECT_EQ(units2, (std::vector<std::string>{"GGTTGG"}));
  EXPECT_EQ(pos2[1], (std::set<int>{4, 5, 6, 7, 8, 9}));
}
