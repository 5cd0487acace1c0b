#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "coilwork/g4/gquad_motifs.hpp"

namespace coilwork {
namespace {

struct ExpectedMotif {
  int start;
  int end;
  std::array<int, 4> runs;
  std::array<int, 3> loops;
  std::string tier;
  std::string topology;
  std::string confidence;
};

struct MotifCase {
  std::string name;
  std::string sequence;
  std::vector<ExpectedMotif> expected;
};

class MotifScan : public ::testing::TestWithParam<MotifCase> {};

TEST_P(MotifScan, FindsTheExpectedMotifs) {
  const MotifCase& c = GetParam();
  const auto motifs = find_g4_motifs(c.sequence);
  ASSERT_EQ(motifs.size(), c.expected.size());
  for (std::size_t i = 0; i < motifs.size(); ++i) {
    SCOPED_TRACE("motif " + std::to_string(i));
    const G4Motif& m = motifs[i];
    const ExpectedMotif& e = c.expected[i];
    EXPECT_EQ(m.start, e.start);
    EXPECT_EQ(m.end, e.end);
    EXPECT_EQ(m.matched_sequence, c.sequence.substr(e.start, e.end - e.start));
    EXPECT_EQ(m.g_run_lengths, e.runs);
    EXPECT_EQ(m.loop_lengths, e.loops);
    EXPECT_EQ(m.quartet_count, *std::min_element(e.runs.begin(), e.runs.end()));
    EXPECT_EQ(m.tier, e.tier);
    if (!e.topology.empty()) {
      EXPECT_EQ(m.topology, e.topology);
      EXPECT_EQ(m.topology_confidence, e.confidence);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MotifScan,
    ::testing::Values(
        MotifCase{"thrombin_aptamer_is_permissive",
                  "GGTTGGTGTGGTTGG",
                  {{0, 15, {2, 2, 2, 2}, {2, 3, 2}, "permissive", "antiparallel", "medium"}}},
        // The permissive matches at 0 and 1 lie inside the strong motif and are dropped.
        MotifCase{"telomeric_repeat_is_strong",
                  "GGGTTAGGGTTAGGGTTAGGG",
                  {{0, 21, {3, 3, 3, 3}, {3, 3, 3}, "strong", "hybrid", "medium"}}},
        MotifCase{"one_nucleotide_loops",
                  "GGGTGGGTGGGTGGG",
                  {{0, 15, {3, 3, 3, 3}, {1, 1, 1}, "strong", "parallel", "high"}}},
        MotifCase{"flanked_motif",
                  "TGAGGGTGGGTAGGGTGGGTAA",
                  {{3, 19, {3, 3, 3, 3}, {1, 2, 1}, "strong", "parallel", "medium"}}},
        // Five runs: the greedy first loop swallows a whole run ("AGGGA").
        MotifCase{"five_runs_give_two_overlapping_motifs",
                  "GGGAGGGAGGGAGGGAGGG",
                  {{0, 19, {3, 3, 3, 3}, {5, 1, 1}, "strong", "hybrid", "medium"},
                   {4, 19, {3, 3, 3, 3}, {1, 1, 1}, "strong", "parallel", "high"}}},
        MotifCase{"polymorphic_aptamer_registers",
                  "GGTGGTGGTGGTTGTGGTGGTGGTGG",
                  {{0, 26, {2, 2, 2, 2}, {7, 7, 4}, "permissive", "", ""},
                   {3, 26, {2, 2, 2, 2}, {4, 7, 4}, "permissive", "", ""},
                   {6, 26, {2, 2, 2, 2}, {7, 4, 1}, "permissive", "", ""},
                   {9, 26, {2, 2, 2, 2}, {7, 1, 1}, "permissive", "", ""},
                   {15, 26, {2, 2, 2, 2}, {1, 1, 1}, "permissive", "", ""}}},
        MotifCase{"all_g_loops_are_dropped", std::string(16, 'G'), {}},
        MotifCase{"three_runs_only", "GGGTGGGTGGGTTTTTTTTTT", {}},
        MotifCase{"loop_of_eight_is_too_long", "GGGTGGGTTTTTTTTGGGTGGG", {}},
        MotifCase{"empty", "", {}},
        // A non-nucleotide character cannot sit in a loop.
        MotifCase{"foreign_character_breaks_the_loop", "GGGTGGGNGGGTGGG", {}},
        // Permissive matches reaching past the strong motif stay (greedy loops swallow runs);
        // at the shared start the strong motif, with more quartets, comes first.
        MotifCase{"permissive_reaching_past_strong_stays",
                  "GGGTGGGTGGGTGGGTGG",
                  {{0, 15, {3, 3, 3, 3}, {1, 1, 1}, "strong", "parallel", "high"},
                   {0, 18, {3, 2, 2, 2}, {6, 2, 1}, "permissive", "hybrid", "low"},
                   {1, 18, {2, 2, 2, 2}, {6, 2, 1}, "permissive", "hybrid", "low"},
                   {4, 18, {3, 2, 2, 2}, {2, 2, 1}, "permissive", "parallel", "medium"},
                   {5, 18, {2, 2, 2, 2}, {2, 2, 1}, "permissive", "parallel", "medium"}}}),
    [](const ::testing::TestParamInfo<MotifCase>& info) { return info.param.name; });

TEST(MotifScan, LowerCaseGivesTheSameMotifs) {
  const std::string upper = "TGAGGGTGGGTAGGGTGGGTAAGGTTGGTGTGGTTGG";
  std::string lower = upper;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto expected = find_g4_motifs(upper);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(find_g4_motifs(lower), expected);
}

TEST(MotifScan, RnaLoopsAreAccepted) {
  const auto motifs = find_g4_motifs("GGGUGGGUUGGGAGGG");
  ASSERT_EQ(motifs.size(), 1u);
  EXPECT_EQ(motifs[0].loop_lengths, (std::array<int, 3>{1, 2, 1}));
  EXPECT_EQ(motifs[0].matched_sequence, "GGGUGGGUUGGGAGGG");
}

TEST(MotifScan, SortsByStartThenQuartetCountWithStrongFirst) {
  // Both tiers find motifs at shared start positions; within a start the larger quartet count
  // leads and, at equal counts, strong precedes permissive.
  const auto motifs = find_g4_motifs("GGAGGGAGGGAGGGTTGGTTGGTTGGAGGGTGGGCGGGAGG");
  ASSERT_FALSE(motifs.empty());
  for (std::size_t i = 1; i < motifs.size(); ++i) {
    const auto& a = motifs[i - 1];
    const auto& b = motifs[i];
    ASSERT_TRUE(a.start < b.start || (a.start == b.start && a.quartet_count >= b.quartet_count));
    if (a.start == b.start && a.quartet_count == b.quartet_count) {
      EXPECT_FALSE(a.tier == "permissive" && b.tier == "strong");
    }
  }
}

TEST(MotifScan, LongGuanineRunsStayWithinMatchLimits) {
  // Long runs make the engine back off a lot; the scan must still finish with no motif.
  EXPECT_TRUE(find_g4_motifs(std::string(5000, 'G')).empty());
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += "GGGGGGGGGGGGGGGGGGGGA";
  EXPECT_FALSE(find_g4_motifs(mixed).empty());
}

}  // namespace
}  // namespace coilwork
