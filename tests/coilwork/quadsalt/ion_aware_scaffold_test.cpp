// The quadsalt engine's strict selection for primer-flanked aptamer scaffolds: terminal
// seeds, internal stack clusters, scores, shape tests and the G4 margin.
#include <gtest/gtest.h>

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

const IonAwareDPEngine& strict() {
  static const IonAwareDPEngine e({}, {.loose_scaffold = false});
  return e;
}

const IonConditions BUFFER{25.0, 0.15, 0.002};
const std::string LOOP30 = "TTAGCGCATCGGATCCATGCTAGCATCGAT";

PairList stem(int count, int n) {
  PairList pairs;
  for (int k = 0; k < count; ++k) pairs.emplace_back(k, n - 1 - k);
  return pairs;
}

PairList with(PairList a, const PairList& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

TEST(IonAwareScaffold, StrictFoldOfAPrimerFlankedAptamerIsOneStemAndOneLoop) {
  const std::string seq = "GACGAC" + LOOP30 + "GTCGTC";
  const FoldResult r = strict().fold(seq, {25.0, 0.15, 0.002});
  EXPECT_EQ(r.dot_bracket, "((((((" + std::string(30, '.') + "))))))");
  EXPECT_FALSE(r.has_gquad);
  EXPECT_LT(r.dg_kcal_mol, -0.3);
  const auto pairs = *pairs_from_dot_bracket(r.dot_bracket);
  EXPECT_TRUE(is_single_large_loop(strict().params(), pairs));
  EXPECT_TRUE(has_explicit_terminal_scaffold_ends(strict().params(), seq, pairs));
}

TEST(IonAwareScaffold, OnlyStrictPrimedSequencesTakeTheStrictPath) {
  const IonAwareDPEngine loose;
  const std::string primed = "GACGAC" + LOOP30 + "GTCGTC";
  const std::string unprimed = "CCCGAC" + LOOP30 + "GTCGGG";
  auto same = [](const Selection& a, const Selection& b) {
    return a.dot_bracket == b.dot_bracket && a.energy == b.energy;
  };
  EXPECT_TRUE(same(best_structure(loose.model(), primed, BUFFER),
                   best_general_structure(loose.model(), primed, BUFFER)));
  EXPECT_TRUE(same(best_structure(strict().model(), unprimed, BUFFER),
                   best_general_structure(strict().model(), unprimed, BUFFER)));
  EXPECT_FALSE(same(best_structure(strict().model(), primed, BUFFER),
                    best_general_structure(strict().model(), primed, BUFFER)));
}

TEST(IonAwareScaffold, TerminalSeedSearchesTheLoopOnlyBehindSixTerminalPairs) {
  // Six terminal pairs: a C-G stack around a 5-nt loop inside the scaffold loop is placed.
  const std::string inner = "AAAACCCAAAAAGGGAAAAAAAAAAAAAAA";
  const std::string six = "GACGAC" + inner + "GTCGTC";
  const auto seed6 = terminal_scaffold_seed(strict().params(), six, BUFFER);
  ASSERT_TRUE(seed6.has_value());
  EXPECT_EQ(seed6->pairs, with(stem(6, 42), {{10, 20}, {11, 19}, {12, 18}}));
  EXPECT_NEAR(*score_terminal_scaffold_topology(strict().params(), six, seed6->pairs, BUFFER),
              seed6->energy, 1e-12);
  // With the 3' end GCGTC exactly four terminal pairs form: the seed is the bare stem.
  const std::string four = "GACGAC" + inner + "GCGTC";
  const auto seed4 = terminal_scaffold_seed(strict().params(), four, BUFFER);
  ASSERT_TRUE(seed4.has_value());
  EXPECT_EQ(seed4->pairs, stem(4, 41));
  // A forbidden terminal pair, or too short a loop, gives no seed.
  EXPECT_FALSE(terminal_scaffold_seed(strict().params(), six, BUFFER, {{2, 39}}).has_value());
  EXPECT_FALSE(
      terminal_scaffold_seed(strict().params(), "GACGAC" + std::string(11, 'A') + "GTCGTC", BUFFER)
          .has_value());
}

TEST(IonAwareScaffold, ClusterScoresAndPlacement) {
  const auto& e = strict();
  struct Case {
    std::string loop;
    PairList cluster;
    bool allowed;
    double score;
  };
  const std::vector<Case> cases = {
      {"CCCAAAAAGGG", {{0, 10}, {1, 9}, {2, 8}}, true, 12.0},  // C-G stack around 5 nt
      {"GGGAAAAACCC", {{0, 10}, {1, 9}, {2, 8}}, true, 6.0},   // G-C stack: too weak
      {"CCCAAAAAAAAAAAGGG", {{0, 16}, {1, 15}, {2, 14}}, true, 12.0 - 0.25 * 6},
      // Mixed A-T / G-C stacks need three C or G in the loop they close.
      {"CCAAAAAATGG", {{0, 10}, {1, 9}, {2, 8}}, false, 8.8},
      {"CCACGCAATGG", {{0, 10}, {1, 9}, {2, 8}}, true, 8.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    EXPECT_EQ(internal_stack_candidate_allowed(e.params(), c.loop, c.cluster), c.allowed);
    EXPECT_NEAR(std::get<0>(internal_stack_candidate_score(c.loop, c.cluster)), c.score, 1e-12);
  }
  EXPECT_FALSE(internal_stack_candidate_allowed(
      IonAwareDPEngine({}, {.loose_scaffold = false, .nucleic_type = "rna"}).params(), "CAAAAAAUGG",
      {{0, 9}, {1, 8}}));
  EXPECT_EQ(place_internal_clusters(e.params(), "CCCAAAAAGGG"),
            (PairList{{0, 10}, {1, 9}, {2, 8}}));
  EXPECT_TRUE(place_internal_clusters(e.params(), "GGGAAAAACCC").empty());
  // A forbidden pair breaks the run.
  EXPECT_TRUE(place_internal_clusters(e.params(), "CCCAAAAAGGG", {{1, 9}}).empty());
}

TEST(IonAwareScaffold, OverlappingClustersAreNeverBothPlaced) {
  // (0,10)-(2,8) and (5,15)-(7,13) share no position but their outer intervals cross.
  const std::string loop = "CCCAACCCGGGAAGGG";
  const PairList placed = place_internal_clusters(strict().params(), loop);
  EXPECT_EQ(placed, (PairList{{0, 10}, {1, 9}, {2, 8}}));
  // Side by side they are both placed.
  EXPECT_EQ(place_internal_clusters(strict().params(), "CCCAAAAAGGGACCCAAAAAGGG").size(), 6u);
}

TEST(IonAwareScaffold, PenaltiesAndShapeTests) {
  const auto& e = strict();
  EXPECT_EQ(terminal_scaffold_bulge_penalty(e.params(), {{0, 41}}), 0.0);
  EXPECT_EQ(terminal_scaffold_bulge_penalty(e.params(), {{0, 41}, {1, 40}}), 0.0);
  EXPECT_NEAR(terminal_scaffold_bulge_penalty(e.params(), {{0, 41}, {2, 40}, {3, 37}}), 0.35 * 3,
              1e-12);
  EXPECT_EQ(terminal_scaffold_bulge_penalty(e.params(), {{0, 10}, {12, 20}}), 0.0);  // not nested

  EXPECT_EQ(fragmentation_penalty({}), 0.0);
  EXPECT_EQ(fragmentation_penalty(stem(6, 42)), 0.0);
  // Two helices (one of them an isolated pair): one extra start and one isolated pair.
  EXPECT_EQ(fragmentation_penalty(with(stem(6, 42), {{10, 20}})), 2.5);

  const int n = 42;
  const PairList bare = stem(6, n);
  const PairList clustered = with(bare, {{10, 20}, {11, 19}});
  EXPECT_TRUE(is_single_large_loop(e.params(), bare));
  EXPECT_FALSE(is_single_large_loop(e.params(), clustered));
  EXPECT_FALSE(is_single_large_loop(e.params(), stem(3, n)));
  EXPECT_TRUE(is_terminal_scaffold_loop(e.params(), clustered, n));
  EXPECT_FALSE(is_terminal_scaffold_loop(e.params(), stem(6, 22), 22));  // loop of 10
  EXPECT_TRUE(is_bare_terminal_scaffold(e.params(), bare, n));
  EXPECT_FALSE(is_bare_terminal_scaffold(e.params(), clustered, n));
  EXPECT_EQ(terminal_stem_length(with(stem(3, n), {{4, 37}}), n), 3);

  struct Anchor {
    PairList pairs;
    bool anchored;
  };
  for (const auto& [pairs, anchored] : std::vector<Anchor>{{{{0, 30}}, true},
                                                           {{{0, 59}}, false},
                                                           {{{5, 59}}, true},
                                                           {{{3, 40}}, false},
                                                           {{}, false}})
    EXPECT_EQ(is_end_anchored(pairs, 60), anchored);

  const auto clusters =
      terminal_internal_clusters(with(bare, {{14, 18}, {20, 32}, {21, 31}, {22, 30}}), n);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0], (PairList{{14, 18}}));
  EXPECT_EQ(clusters[1], (PairList{{20, 32}, {21, 31}, {22, 30}}));
  EXPECT_EQ(internal_cluster_lengths_from_dot(dot_from_pairs(n, clustered), n),
            std::vector<int>{2});
  EXPECT_TRUE(internal_cluster_lengths_from_dot("((+", 3).empty());
}

TEST(IonAwareScaffold, TerminalScaffoldScoreRejectsClustersOfTheWrongLength) {
  const std::string seq = "GACGAC" + std::string("AAAACCCAAAAAGGGAAAAAAAAAAAAAAA") + "GTCGTC";
  const PairList base = stem(6, 42);
  const PairList three = with(base, {{10, 20}, {11, 19}, {12, 18}});
  const PairList two = with(base, {{10, 20}, {11, 19}});
  const auto& e = strict();
  const auto plain = *score_pair_topology(e.params(), seq, three, BUFFER);
  // One cluster: 2.9 + 0.11 per nucleotide of its 5-nt loop.
  EXPECT_NEAR(*score_terminal_scaffold_topology(e.params(), seq, three, BUFFER),
              plain + 2.9 + 0.11 * 5, 1e-12);
  EXPECT_FALSE(score_terminal_scaffold_topology(e.params(), seq, two, BUFFER).has_value());
  EXPECT_TRUE(score_terminal_scaffold_topology(e.params(), seq, two, BUFFER, 1).has_value());
  // A terminal pair missing from the stem costs the bulge penalty.
  PairList gapped = base;
  gapped.erase(gapped.begin() + 2);
  EXPECT_NEAR(*score_terminal_scaffold_topology(e.params(), seq, gapped, BUFFER),
              *score_pair_topology(e.params(), seq, gapped, BUFFER) + 0.35 * 2, 1e-12);
}

TEST(IonAwareScaffold, SingleLargeLoopCollapseKeepsTheLongestHelix) {
  const auto& e = strict();
  const int n = 50;
  const PairList outer = stem(5, n);
  const PairList hairpin = {{10, 20}, {11, 19}, {12, 18}, {13, 17}};  // 4 pairs, loop 3
  const PairList mixed = with(outer, hairpin);
  const auto [dot, pairs] =
      prefer_single_large_loop(e.params(), "", dot_from_pairs(n, mixed), mixed);
  EXPECT_EQ(pairs, outer);
  EXPECT_EQ(dot, dot_from_pairs(n, outer));
  // Nothing qualifies (loops too small): unchanged.
  EXPECT_EQ(prefer_single_large_loop(e.params(), "", dot_from_pairs(n, hairpin), hairpin).second,
            hairpin);
}

TEST(IonAwareScaffold, G4MustBeatExplicitPrimerEndsByTheMargin) {
  // The thrombin aptamer inside a scaffold: with both primers its G4 must win by 8 kcal/mol;
  // with a 3' end outside the primer list it only has to be lower.
  // The telomeric repeat: stable enough to beat the scaffold, not by the margin.
  const std::string tba = "GGGTTAGGGTTAGGGTTAGGG";
  const IonConditions k{25.0, 0.0, 0.0, 0.1};
  struct Case {
    std::string seq;
    bool explicit_ends;
  };
  for (const auto& c :
       std::vector<Case>{{"GACGAC" + std::string("AAAA") + tba + "AAAA" + "GTCGTC", true},
                         {"GACGAC" + std::string("AAAA") + tba + "AAAA" + "ACGTC", false}}) {
    SCOPED_TRACE(c.seq);
    const auto& e = strict();
    ASSERT_TRUE(is_aptamer_scaffold(e.params(), c.seq));
    const auto g4 = best_g4_candidate(e.model(), c.seq, find_g4_motifs(c.seq), k);
    ASSERT_TRUE(g4.has_value());
    const auto terminal = terminal_scaffold_seed(e.params(), c.seq, k);
    ASSERT_TRUE(terminal.has_value());
    const Selection chosen = best_structure(e.model(), c.seq, k);
    if (c.explicit_ends) {
      EXPECT_FALSE(chosen.g4_selected);
      EXPECT_GE(g4->energy, chosen.energy - 8.0);
      EXPECT_LT(g4->energy, chosen.energy);  // it would win without the margin
    } else {
      EXPECT_TRUE(chosen.g4_selected);
      EXPECT_EQ(chosen.dot_bracket, g4->dot_bracket);
      EXPECT_TRUE(chosen.pairs.empty());
      EXPECT_EQ(chosen.g4_cation_correction, g4->cation_correction);
    }
  }
}

}  // namespace
}  // namespace coilwork
