// The quadruplex free-energy model against published facts: measured melting temperatures
// (data/g4/g4_melting.tsv) with honest tolerances, orderings the literature agrees on, cation
// competition, and the tetrads, strand directions and loop types of solved structures.
#include "coilwork/g4/g4_energy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coilwork/g4/g4_regions.hpp"

using namespace coilwork;

namespace {

constexpr const char* TBA = "GGTTGGTGTGGTTGG";
constexpr const char* HUM21 = "GGGTTAGGGTTAGGGTTAGGG";
constexpr const char* TEL22 = "AGGGTTAGGGTTAGGGTTAGGG";
constexpr const char* PU22 = "TGAGGGTGGGTAGGGTGGGTAA";

Buffer salt(double na, double k, double mg = 0.0, double ca = 0.0, double t = 37.0) {
  return {.temp_c = t, .na_m = na, .mg_m = mg, .k_m = k, .ca_m = ca};
}

double tm(const std::string& seq, const Buffer& b) {
  const auto g4 = predict_g4(seq, b);
  if (!g4 || !g4->energy.tm_c) return -100.0;
  return *g4->energy.tm_c;
}

TEST(G4Energy, MeasuredMeltingTemperaturesWithinTolerance) {
  // Every measured row of the data table; the tolerance is the scatter between laboratories
  // for one sequence (Hum21 in 0.1 M K+: 60.1 and 65 °C) plus the model's held-out error.
  std::ifstream in(std::string(TESSARIN_DATA_DIR) + "/g4/g4_melting.tsv");
  ASSERT_TRUE(in.good());
  std::string line;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    ASSERT_GE(f.size(), 12u) << line;
    if (f[10] == "constraint") continue;
    const Buffer b = salt(std::stod(f[4]), std::stod(f[5]), std::stod(f[6]), std::stod(f[7]));
    const double measured = std::stod(f[8]);
    const double predicted = tm(f[2], b);
    if (f[9] == "ge") {
      EXPECT_GE(predicted, measured) << f[0];
    } else {
      EXPECT_NEAR(predicted, measured, 12.0) << f[0];
    }
    ++rows;
  }
  EXPECT_GE(rows, 26);
}

TEST(G4Energy, PublishedOrderings) {
  // TBA: ~50 °C in 0.1 M K+, 20-25 °C lower in Na+ (Smirnov & Shafer 2000; Kankia & Marky 2001).
  EXPECT_NEAR(tm(TBA, salt(0.0, 0.1)), 50.0, 6.0);
  EXPECT_GT(tm(TBA, salt(0.0, 0.1)) - tm(TBA, salt(0.1, 0.0)), 15.0);
  // Telomeric repeat ~65 °C in ~0.1 M K+, more stable than in Na+; Pu22 above 80 °C in K+.
  EXPECT_NEAR(tm(TEL22, salt(0.0, 0.1)), 65.0, 6.0);
  EXPECT_GT(tm(HUM21, salt(0.0, 0.1)), tm(HUM21, salt(0.1, 0.0)));
  EXPECT_GT(tm(PU22, salt(0.0, 0.1)), 80.0);
  EXPECT_GT(tm(PU22, salt(0.0, 0.1)), tm(TEL22, salt(0.0, 0.1)));
  // Three tetrads outlast two.
  EXPECT_GT(tm(HUM21, salt(0.0, 0.1)), tm(TBA, salt(0.0, 0.1)));
  // G3(TnG3)3 in K+: stability falls with the loop length (Hazel et al. 2004; Guedin et al.
  // 2010), and the Tm of every member is its own (no common crossing temperature).
  double previous = 1e9;
  for (int n = 1; n <= 7; ++n) {
    const std::string loop(n, 'T');
    const std::string seq = "GGG" + loop + "GGG" + loop + "GGG" + loop + "GGG";
    const double t = tm(seq, salt(0.0, 0.1));
    EXPECT_LT(t, previous) << "n=" << n;
    previous = t;
  }
  EXPECT_GT(tm("GGGTGGGTGGGTGGG", salt(0.0, 0.1)) - previous, 25.0);
}

TEST(G4Energy, NoQuadruplexWithoutCationsOrBelowItsTm) {
  // Without any cation the channel has no ion: TBA does not fold at room temperature.
  EXPECT_GT(predict_g4(TBA, salt(0.0, 0.0, 0.0, 0.0, 25.0))->energy.dg, 0.0);
  // TBA in 0.15 M Na+ and 2 mM Mg2+ without K+ at 25 °C: at most marginal.
  EXPECT_GT(predict_g4(TBA, salt(0.15, 0.0, 0.002, 0.0, 25.0))->energy.dg, -1.0);
  // Valid over the whole range: continuous and monotonic in temperature from 0 to 100 °C.
  double previous = -1e9;
  for (double t = 0.0; t <= 100.0; t += 5.0) {
    const double dg = predict_g4(HUM21, salt(0.0, 0.1, 0.0, 0.0, t))->energy.dg;
    EXPECT_GT(dg, previous) << t;
    previous = dg;
  }
  // Calorimetry gives a few kcal/mol per quartet stack at 37 °C (about -2.2, Olsen, Gmeiner
  // & Marky 2006; Tran et al. 2011: -5.0 for Hum21 in 0.1 M K+).
  const auto hum = predict_g4(HUM21, salt(0.0, 0.1));
  EXPECT_NEAR(hum->energy.dg, -5.0, 1.5);
}

TEST(G4Energy, CationsCompeteAndKWinsEverySite) {
  const G4CationSites s;
  EXPECT_GT(s.na_over_k_k_preferring, 1.0);
  EXPECT_GT(s.na_over_k_antiparallel, 1.0);
  EXPECT_GT(s.mg_over_k, 1.0);
  EXPECT_GT(s.ca_over_k, 1.0);
  for (const char* topology : {"parallel", "antiparallel", "hybrid"}) {
    const double k = g4_site_log_polynomial(salt(0.0, 0.1), topology);
    const double na = g4_site_log_polynomial(salt(0.1, 0.0), topology);
    const double both = g4_site_log_polynomial(salt(0.1, 0.1), topology);
    EXPECT_GT(k, na) << topology;
    // One ion per site: the mixture is worth less than the two terms added.
    EXPECT_LT(both, k + na - 1.0) << topology;
    EXPECT_EQ(g4_site_log_polynomial(salt(0.0, 0.0), topology), 0.0);
  }
  // bcl-2-like promoter quadruplex: 0.15 M Na+ on top of 0.1 M K+ changes ΔG by well under
  // 1 kcal/mol (the summed model gave -17.6 against -24.9).
  const std::string bcl2 = "GGGCGCGGGAGGAATTGGGCGGG";
  const double k_only = predict_g4(bcl2, salt(0.0, 0.1, 0.0, 0.0, 25.0))->energy.dg;
  const double mixed = predict_g4(bcl2, salt(0.15, 0.1, 0.0, 0.0, 25.0))->energy.dg;
  EXPECT_LT(mixed, k_only);
  EXPECT_GT(mixed, k_only - 1.0);
}

// The cation a title names is the one the energy model credits: alone in the buffer, it earns
// the fold more channel free energy than any other of the buffer's ions alone does.
TEST(G4Energy, CreditedCationEarnsTheMostChannelEnergy) {
  const std::array<int, 3> loops{2, 3, 2};
  int checked = 0;
  for (const double na : {0.0, 0.01, 0.15, 0.5, 1.0})
    for (const double k : {0.0, 0.001, 0.005, 0.02, 0.1})
      for (const double mg : {0.0, 0.01, 0.1})
        for (const double ca : {0.0, 0.002})
          for (const char* topology : {"parallel", "antiparallel", "hybrid"}) {
            const Buffer buffer = salt(na, k, mg, ca, 25.0);
            const auto credited = credited_cation(buffer, topology);
            const std::vector<std::pair<std::string, Buffer>> alone = {
                {"K", salt(0.0, k, 0.0, 0.0, 25.0)},
                {"Na", salt(na, 0.0, 0.0, 0.0, 25.0)},
                {"Mg", salt(0.0, 0.0, mg, 0.0, 25.0)},
                {"Ca", salt(0.0, 0.0, 0.0, ca, 25.0)}};
            double best = 0.0;
            for (const auto& [ion, only] : alone)
              best = std::min(best, g4_energy(3, loops, topology, only).cation_dg);
            if (best == 0.0) {
              EXPECT_FALSE(credited.has_value());
              continue;
            }
            ASSERT_TRUE(credited.has_value()) << na << " " << k << " " << mg << " " << ca;
            for (const auto& [ion, only] : alone)
              if (ion == *credited)
                EXPECT_DOUBLE_EQ(g4_energy(3, loops, topology, only).cation_dg, best)
                    << topology << " Na " << na << " K " << k << " Mg " << mg << " Ca " << ca;
            ++checked;
          }
  EXPECT_GT(checked, 400);
  // The thrombin aptamer's fault: in the window's buffer (0.5 M Na+, 10 mM Mg2+, 5 mM K+) Na+
  // would fill a K+-preferring fold's sites, but the antiparallel fold is credited to K+.
  const Buffer window = salt(0.5, 0.005, 0.01, 0.0, 25.0);
  EXPECT_EQ(dominant_cation(window), "Na");
  EXPECT_EQ(credited_cation(window, "antiparallel"), "K");
  EXPECT_EQ(credited_cation(window, "hybrid"), "Na");
}

TEST(G4Geometry, SolvedStructures) {
  struct Case {
    const char* name;
    std::string structure;
    std::optional<std::string> cation;
    const char* topology;
    std::vector<std::array<int, 4>> tetrads;  // 1-based, bottom first
    std::array<const char*, 4> directions;
    std::array<const char*, 3> loops;
  };
  const std::vector<Case> cases = {
      // TBA: antiparallel chair, G1·G6·G10·G15 and G2·G5·G11·G14 (Macaya et al. 1993).
      {"TBA",
       "++..++...++..++",
       "K",
       "antiparallel",
       {{1, 6, 10, 15}, {2, 5, 11, 14}},
       {"up", "down", "up", "down"},
       {"lateral", "lateral", "lateral"}},
      // Telomeric repeat in Na+: basket, lateral-diagonal-lateral (Wang & Patel 1993).
      {"Tel22 in Na+",
       ".+++...+++...+++...+++",
       "Na",
       "antiparallel",
       {{2, 10, 14, 22}, {3, 9, 15, 21}, {4, 8, 16, 20}},
       {"up", "down", "up", "down"},
       {"lateral", "diagonal", "lateral"}},
      // c-MYC Pu22: parallel, propeller loops (Ambrus et al. 2005).
      {"Pu22",
       "...+++.+++..+++.+++...",
       "K",
       "parallel",
       {{4, 8, 13, 17}, {5, 9, 14, 18}, {6, 10, 15, 19}},
       {"up", "up", "up", "up"},
       {"propeller", "propeller", "propeller"}},
      // Telomeric repeat in K+: hybrid (3+1), first loop a propeller.
      {"Tel22 in K+",
       ".+++...+++...+++...+++",
       "K",
       "hybrid",
       {{2, 8, 16, 20}, {3, 9, 15, 21}, {4, 10, 14, 22}},
       {"up", "up", "down", "up"},
       {"propeller", "lateral", "lateral"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto regions = find_g4_regions(c.structure, std::nullopt, {.cation_context = c.cation});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].topology, c.topology);
    const auto g = g4_geometry(regions[0]);
    ASSERT_TRUE(g.has_value());
    std::vector<std::array<int, 4>> tetrads;
    for (auto t : g->tetrads) tetrads.push_back({t[0] + 1, t[1] + 1, t[2] + 1, t[3] + 1});
    EXPECT_EQ(tetrads, c.tetrads);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g->strand_directions[k], c.directions[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g->loop_types[k], c.loops[k]);
  }
}

TEST(G4Geometry, LongTractsUseTheRegisterOfTheEnergy) {
  // A region read with a four-G first tract: the tetrads use the guanines next to the loop.
  const auto regions = find_g4_regions("++++.+++.+++.+++");
  ASSERT_EQ(regions.size(), 1u);
  const auto g = g4_geometry(regions[0]);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->tetrads.front(), (std::array<int, 4>{1, 5, 9, 13}));
  EXPECT_EQ(register_loop_lengths(g4_register_in_tracts(regions[0].g_run_spans, 3)),
            (std::array<int, 3>{1, 1, 1}));
}

}  // namespace
