#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coilwork/g4/g4_regions.hpp"

namespace coilwork {
namespace {

using Spans4 = std::array<G4Span, 4>;
using Spans3 = std::array<G4Span, 3>;

TEST(G4Regions, ThrombinAptamerRegion) {
  const auto regions = find_g4_regions("++..++...++..++", "GGTTGGTGTGGTTGG");
  ASSERT_EQ(regions.size(), 1u);
  const G4Region& r = regions[0];
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, 15);
  EXPECT_EQ(r.g_run_spans, (Spans4{{{0, 2}, {4, 6}, {9, 11}, {13, 15}}}));
  EXPECT_EQ(r.loop_spans, (Spans3{{{2, 4}, {6, 9}, {11, 13}}}));
  EXPECT_EQ(r.tetrad_count, 2);
  EXPECT_EQ(r.topology, "antiparallel");
  EXPECT_EQ(r.topology_confidence, "medium");
  EXPECT_EQ(r.g_run_sequences("GGTTGGTGTGGTTGG"),
            (std::array<std::string, 4>{"GG", "GG", "GG", "GG"}));
  EXPECT_EQ(r.loop_sequences("GGTTGGTGTGGTTGG"), (std::array<std::string, 3>{"TT", "TGT", "TT"}));
  EXPECT_EQ(r.matched_sequence("GGTTGGTGTGGTTGG"), "GGTTGGTGTGGTTGG");

  const auto in_na = find_g4_regions("++..++...++..++", std::nullopt, {.cation_context = "Na"});
  ASSERT_EQ(in_na.size(), 1u);
  EXPECT_EQ(in_na[0].topology, "antiparallel");
  EXPECT_EQ(in_na[0].topology_confidence, "high");

  // The anchor mark counts like "+".
  EXPECT_EQ(find_g4_regions("++..++...++..+~"), regions);
}

struct SpanCase {
  std::string structure;
  std::vector<G4Span> spans;  // (start, end) of each region
  std::vector<int> tetrads;
};

TEST(G4Regions, StretchesAndRecovery) {
  const std::vector<SpanCase> cases = {
      {"((...))..+++.+++.+++.+++..((...))", {{9, 24}}, {3}},
      {"+++.+++.+++.++", {{0, 14}}, {2}},
      // Dots after the last tract are trimmed off the stretch.
      {"++.++.++.++....", {{0, 11}}, {2}},
      {"++.++.++.++.++", {{0, 11}}, {2}},
      {"++.++.++.++.++.++.++.++", {{0, 11}, {12, 23}}, {2, 2}},
      // Five tracts whose first window has a loop of eight: only the second window reads.
      {"++........++.++.++.++", {{10, 21}}, {2}},
      // A one-G tract spoils only the windows that contain it.
      {"+.++.++.++.++", {{2, 13}}, {2}},
      // Two quadruplexes in separate stretches.
      {"++.++.++.++(((...)))+++.+++.+++.+++", {{0, 11}, {20, 35}}, {2, 3}},
      {"++.++.++.+", {}, {}},
      {"++.++........++.++", {}, {}},
      {"++(++.++.++)", {}, {}},
      {"..........", {}, {}},
      {"", {}, {}},
      // Four tracts that fail do not fall back to recovery.
      {"+.++.++.++", {}, {}},
      // Anything but a mark or "." ends a stretch.
      {"++.++x++.++", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.structure);
    const auto regions = find_g4_regions(c.structure);
    ASSERT_EQ(regions.size(), c.spans.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      EXPECT_EQ(regions[i].start, c.spans[i].first);
      EXPECT_EQ(regions[i].end, c.spans[i].second);
      EXPECT_EQ(regions[i].tetrad_count, c.tetrads[i]);
    }
  }
}

TEST(G4Regions, RecoveryPrefersEarliestEndingWindows) {
  // Six tracts; windows 1-4 and 3-6 overlap on tracts 3 and 4, windows 1-4 and 2-5 too.
  // Greedy by end keeps 1-4 only (the later windows all start before it ends).
  const auto regions = find_g4_regions("++.++.++.++.++.++");
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].start, 0);
  EXPECT_EQ(regions[0].end, 11);
  // With the first window broken by a long loop, the second and later windows compete.
  const auto later = find_g4_regions("++.........++.++.++.++.++.++.++.++");
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].start, 11);
  EXPECT_EQ(later[0].end, 22);
  EXPECT_EQ(later[1].start, 23);
  EXPECT_EQ(later[1].end, 34);
}

TEST(G4Regions, SequenceOfAnotherLengthIsRejected) {
  try {
    find_g4_regions("++.++.++.++", "GGTGGTGGTG");
    FAIL() << "expected invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "sequence and structure must have equal length");
  }
}

TEST(G4Regions, ToDict) {
  const auto r = find_g4_regions("++..++...++..++")[0];
  const auto plain = r.to_dict();
  ASSERT_EQ(plain.size(), 8u);
  std::vector<std::string> keys;
  for (const auto& item : plain.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"start_1based", "end_1based", "topology",
                                            "topology_confidence", "cation", "tetrad_count",
                                            "g_runs_1based", "loops_1based"}));
  EXPECT_TRUE(plain["cation"].is_null());
  EXPECT_EQ(plain["start_1based"], 1);
  EXPECT_EQ(plain["end_1based"], 15);
  EXPECT_EQ(plain["g_runs_1based"][2].dump(), R"({"start":10,"end":11,"length":2})");
  EXPECT_EQ(plain["loops_1based"][1].dump(), R"({"start":7,"end":9,"length":3})");

  const auto full = r.to_dict("GGTTGGTGTGGTTGG");
  ASSERT_EQ(full.size(), 11u);
  EXPECT_EQ(full["g_run_sequences"], nlohmann::ordered_json({"GG", "GG", "GG", "GG"}));
  EXPECT_EQ(full["loop_sequences"], nlohmann::ordered_json({"TT", "TGT", "TT"}));
  EXPECT_EQ(full["matched_sequence"], "GGTTGGTGTGGTTGG");

  // Exactly long enough is fine; one short is not.
  EXPECT_NO_THROW(r.to_dict("GGTTGGTGTGGTTGG"));
  try {
    r.to_dict("GGTTGGTGTGGTTG");
    FAIL() << "expected invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "sequence is shorter than the G4 region it should describe");
  }
}

struct TopologyCase {
  std::array<int, 3> loops;
  std::vector<int> runs;
  std::optional<std::string> cation;
  std::string topology;
  std::string confidence;
};

TEST(ClassifyTopology, RulesInOrder) {
  const std::vector<TopologyCase> cases = {
      // Long loops.
      {{2, 6, 2}, {}, std::nullopt, "antiparallel", "medium"},
      {{3, 7, 3}, {}, std::nullopt, "antiparallel", "medium"},
      {{4, 6, 1}, {}, std::nullopt, "hybrid", "low"},
      {{6, 1, 1}, {}, std::nullopt, "hybrid", "low"},
      {{1, 1, 6}, {3, 3, 3, 3}, "K", "hybrid", "low"},
      // Medium loops.
      {{1, 4, 1}, {3, 3, 3, 3}, std::nullopt, "parallel", "medium"},
      {{2, 5, 2}, {3, 4, 3, 3}, std::nullopt, "parallel", "medium"},
      {{1, 4, 1}, {2, 2, 2, 2}, std::nullopt, "antiparallel", "medium"},
      {{1, 4, 1}, {}, std::nullopt, "antiparallel", "medium"},
      {{1, 4, 3}, {3, 3, 3, 3}, std::nullopt, "hybrid", "medium"},
      {{4, 1, 1}, {}, std::nullopt, "hybrid", "medium"},
      {{4, 4, 1}, {3, 3, 3, 3}, std::nullopt, "hybrid", "medium"},
      // Short loops.
      {{1, 1, 1}, {}, std::nullopt, "parallel", "high"},
      {{0, 1, 0}, {}, std::nullopt, "parallel", "high"},
      {{1, 2, 1}, {}, std::nullopt, "parallel", "medium"},
      {{2, 2, 2}, {}, std::nullopt, "parallel", "medium"},
      // Telomere-like loops.
      {{3, 3, 3}, {}, std::nullopt, "hybrid", "medium"},
      {{3, 3, 3}, {}, "K", "hybrid", "high"},
      {{3, 3, 3}, {}, "Na", "antiparallel", "medium"},
      {{3, 3, 3}, {}, "Mg", "hybrid", "medium"},
      // Three-nucleotide middle loop.
      {{2, 3, 2}, {3, 3, 3, 3}, std::nullopt, "parallel", "medium"},
      {{2, 3, 2}, {3, 3, 3, 3}, "Na", "parallel", "medium"},
      {{2, 3, 2}, {}, std::nullopt, "antiparallel", "medium"},
      {{2, 3, 2}, {2, 3, 3, 3}, "K", "antiparallel", "medium"},
      {{2, 3, 2}, {2, 2, 2, 2}, "Na", "antiparallel", "high"},
      // Leftovers.
      {{3, 1, 1}, {}, std::nullopt, "hybrid", "low"},
      {{1, 2, 3}, {}, std::nullopt, "hybrid", "low"},
      {{3, 2, 3}, {}, "K", "hybrid", "low"},
      {{0, 2, 2}, {}, std::nullopt, "parallel", "low"},
      {{1, 3, 3}, {3, 3, 3, 3}, std::nullopt, "hybrid", "low"},
      {{2, 2, 0}, {}, std::nullopt, "parallel", "low"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loops[0] << "," << c.loops[1] << "," << c.loops[2] << " "
                                    << c.cation.value_or("-") << " runs " << c.runs.size());
    const auto [topology, confidence] =
        classify_topology(c.loops, {.g_run_lengths = c.runs, .cation_context = c.cation});
    EXPECT_EQ(topology, c.topology);
    EXPECT_EQ(confidence, c.confidence);
  }
}

TEST(DominantCation, TheBestSiteBinderByOccupancy) {
  // Site occupancy [X]/Kd_X decides, not molarity: K+ binds a channel site best.
  struct Case {
    double na, k, mg, ca;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {0.15, 0.0, 0.002, 0.0, "Na"},
      {0.01, 0.0, 0.005, 0.0, "Na"},  // 5 mM Mg2+ occupies fewer sites than 10 mM Na+
      {0.1, 0.1, 0.0, 0.0, "K"},
      {0.15, 0.1, 0.002, 0.0, "K"},  // K+ wins at lower molarity than Na+
      {0.0, 0.0, 0.001, 0.001, "Ca"},
      {0.0, 0.0, 0.002, 0.0, "Mg"},
      {0.0, 0.0, 0.0, 0.0, std::nullopt},
      {-0.1, -0.2, 0.0, 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dominant_cation({.na_m = c.na, .mg_m = c.mg, .k_m = c.k, .ca_m = c.ca}), c.expected)
        << c.na << " " << c.k << " " << c.mg << " " << c.ca;
  }
  // Equal occupancy: the tie goes to the first of K, Na, Mg, Ca.
  const G4CationSites sites;
  EXPECT_EQ(dominant_cation({.na_m = 0.1 * sites.na_over_k_k_preferring, .mg_m = 0.0, .k_m = 0.1}),
            "K");
}

TEST(G4TextReport, ThrombinAptamerLines) {
  const std::string report = build_g4_text_report("GGTTGGTGTGGTTGG", "++..++...++..++");
  EXPECT_EQ(report,
            "G-quadruplex regions (n=1):\n"
            "  Region 1: positions 1-15, 2 tetrads, antiparallel\n"
            "    G-tracts:  GG @ 1-2   GG @ 5-6   GG @ 10-11   GG @ 14-15\n"
            "    Loops:     TT (2 nt)   TGT (3 nt)   TT (2 nt)\n"
            "    Sequence:  GGTTGGTGTGGTTGG");
}

TEST(G4TextReport, CationLineConfidenceTagAndSeveralRegions) {
  const std::string seq = "GGTGGTGGTGGAGGGTGGGTGGGTGGG";
  const std::string db = "++.++.++.++.+++.+++.+++.+++";
  const std::string report =
      build_g4_text_report(seq, db, std::nullopt, {.gquad_cation_dg_kcal_mol = -4.0086});
  EXPECT_EQ(report,
            "G-quadruplex regions (n=2):\n"
            "  Region 1: positions 1-11, 2 tetrads, parallel (high confidence)\n"
            "    G-tracts:  GG @ 1-2   GG @ 4-5   GG @ 7-8   GG @ 10-11\n"
            "    Loops:     T (1 nt)   T (1 nt)   T (1 nt)\n"
            "    Sequence:  GGTGGTGGTGG\n"
            "  Region 2: positions 13-27, 3 tetrads, parallel (high confidence)\n"
            "    G-tracts:  GGG @ 13-15   GGG @ 17-19   GGG @ 21-23   GGG @ 25-27\n"
            "    Loops:     T (1 nt)   T (1 nt)   T (1 nt)\n"
            "    Sequence:  GGGTGGGTGGGTGGG\n"
            "  K+/Na+ channel \u0394G (whole fold): -4.01 kcal/mol");
  EXPECT_EQ(build_g4_text_report(seq, db, std::nullopt, {.gquad_cation_dg_kcal_mol = 0.5})
                .substr(report.rfind('\n') + 1),
            "  K+/Na+ channel \u0394G (whole fold): +0.50 kcal/mol");
  EXPECT_EQ(build_g4_text_report(seq, db).find("channel"), std::string::npos);
}

// In a buffer, the topology is called as the energy model calls it and every region carries the
// cation credited to that topology, which the report names.
TEST(G4Regions, ABufferCallsTheTopologyAndCreditsTheCation) {
  const std::string tel = "GGGTTAGGGTTAGGGTTAGGG";
  const std::string tel_db = "+++...+++...+++...+++";
  const std::string tba = "GGTTGGTGTGGTTGG";
  const std::string tba_db = "++..++...++..++";
  const Buffer window{.temp_c = 25.0, .na_m = 0.5, .mg_m = 0.01, .k_m = 0.005, .ca_m = 0.0};
  struct Case {
    std::string sequence, structure;
    Buffer buffer;
    std::string topology;
    std::optional<std::string> cation;
  };
  const std::vector<Case> cases = {
      {tba, tba_db, window, "antiparallel", "K"},
      {tel, tel_db, {.na_m = 0.1, .mg_m = 0.0, .k_m = 0.0}, "antiparallel", "Na"},
      {tel, tel_db, {.na_m = 0.0, .mg_m = 0.0, .k_m = 0.1}, "hybrid", "K"},
      {tel, tel_db, {.na_m = 0.0, .mg_m = 0.0, .k_m = 0.0}, "hybrid", std::nullopt},
      {"GGGTGGGTGGGTGGG", "+++.+++.+++.+++", window, "parallel", "Na"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence + " " + c.topology);
    const auto regions = find_g4_regions(c.structure, c.sequence, {.buffer = c.buffer});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].topology, c.topology);
    EXPECT_EQ(regions[0].cation, c.cation);
    EXPECT_EQ(regions[0].to_dict()["cation"],
              c.cation ? nlohmann::ordered_json(*c.cation) : nlohmann::ordered_json(nullptr));
    const std::string report =
        build_g4_text_report(c.sequence, c.structure, std::nullopt, {.buffer = c.buffer});
    EXPECT_NE(report.find(", " + c.topology), std::string::npos) << report;
    const auto line = report.find("    Cation:    ");
    if (c.cation)
      EXPECT_EQ(report.substr(line, report.find('\n', line) - line),
                "    Cation:    " + *c.cation + "+ (main channel ion)");
    else
      EXPECT_EQ(line, std::string::npos);
  }
  // A cation context alone credits that cation.
  EXPECT_EQ(find_g4_regions(tba_db, tba, {.cation_context = "Na"})[0].cation, "Na");
}

TEST(G4TextReport, GivenRegionsAndEmptyCases) {
  EXPECT_EQ(build_g4_text_report("GGGAAACCC", "(((...)))"), "");
  EXPECT_EQ(build_g4_text_report("", "", std::nullopt, {.gquad_cation_dg_kcal_mol = -3.0}), "");
  // Regions passed in are reported as given (here with a cation-aware topology and a "low" tag).
  auto regions = find_g4_regions("++..++...++..++", std::nullopt, {.cation_context = "Na"});
  std::string report = build_g4_text_report("GGTTGGTGTGGTTGG", "", regions);
  EXPECT_NE(report.find("  Region 1: positions 1-15, 2 tetrads, antiparallel (high confidence)"),
            std::string::npos);
  regions[0].topology = "ambiguous";
  regions[0].topology_confidence = "low";
  report = build_g4_text_report("GGTTGGTGTGGTTGG", "", regions);
  EXPECT_NE(report.find("2 tetrads, ambiguous (low confidence)"), std::string::npos);
  EXPECT_EQ(build_g4_text_report("GGTTGGTGTGGTTGG", "", std::vector<G4Region>{}), "");
  // A sequence too short for given regions is clipped rather than read out of bounds.
  report = build_g4_text_report("GGTTGG", "", find_g4_regions("++..++...++..++"));
  EXPECT_NE(report.find("    Sequence:  GGTTGG"), std::string::npos);
  // Structure and sequence of different lengths: the region finder rejects them.
  EXPECT_THROW(build_g4_text_report("GGTT", "++..++...++..++"), std::invalid_argument);
}

}  // namespace
}  // namespace coilwork
