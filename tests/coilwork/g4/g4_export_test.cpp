// The region tables: JSON layout and numbers, CSV quoting and line ends.
#include "coilwork/g4/g4_export.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

using namespace coilwork;

namespace {

TEST(G4Export, JsonDocumentLayout) {
  const std::string seq = "GGTTGGTGTGGTTGG";
  const std::string db = "++..++...++..++";
  const auto regions = find_g4_regions(db, seq);
  const std::string text = g4_regions_json(seq, db, regions);
  const std::string head =
      "{\n  \"sequence\": \"GGTTGGTGTGGTTGG\",\n  \"structure\": \"++..++...++..++\",\n  "
      "\"gquad_cation_dg_kcal_mol\": 0.0,\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"regions\": [\n    {\n      \"start_1based\": 1,"), std::string::npos);
  // Shortest round-trip form for real numbers; non-ASCII escaped.
  EXPECT_NE(g4_regions_json(seq, db, regions, -4.0086).find("\": -4.0086,"), std::string::npos);
  G4Region odd = regions.front();
  odd.topology = "\xC3\xA9";  // é
  EXPECT_NE(g4_regions_json(seq, db, {odd}).find("\\u00e9"), std::string::npos);
  EXPECT_NE(g4_regions_json(seq, db, {}).find("\"regions\": []"), std::string::npos);
}

TEST(G4Export, JsonRegionsCarryTheirGeometry) {
  const std::string seq = "GGTTGGTGTGGTTGG";
  const std::string db = "++..++...++..++";
  const auto doc = nlohmann::json::parse(g4_regions_json(seq, db, find_g4_regions(db, seq)));
  const auto& region = doc["regions"][0];
  EXPECT_EQ(region["tetrads_1based"], nlohmann::json::parse("[[1, 6, 10, 15], [2, 5, 11, 14]]"));
  EXPECT_EQ(region["strand_directions"], nlohmann::json::parse(R"(["up","down","up","down"])"));
  EXPECT_EQ(region["loop_types"], nlohmann::json::parse(R"(["lateral","lateral","lateral"])"));
  G4Region unknown = find_g4_regions(db, seq).front();
  unknown.topology = "ambiguous";  // nothing decided: null, not a guess
  const auto none = nlohmann::json::parse(g4_regions_json(seq, db, {unknown}));
  EXPECT_TRUE(none["regions"][0]["tetrads_1based"].is_null());
  EXPECT_TRUE(none["regions"][0]["loop_types"].is_null());
}

TEST(G4Export, CsvQuotesOnlyWhatNeedsItAndEndsRowsWithCrLf) {
  const std::string seq = "GGTTGGTGTGGTTGG";
  auto regions = find_g4_regions("++..++...++..++", seq);
  std::string csv = g4_regions_csv(seq, regions);
  EXPECT_EQ(csv,
            "region_index,start_1based,end_1based,topology,tetrad_count,g_run1_1based,g_run1_seq,"
            "g_run2_1based,g_run2_seq,g_run3_1based,g_run3_seq,g_run4_1based,g_run4_seq,"
            "loop1_seq,loop1_len,loop2_seq,loop2_len,loop3_seq,loop3_len,matched_sequence,"
            "tetrads_1based,strand_directions,loop_types\r\n"
            "1,1,15,antiparallel,2,1-2,GG,5-6,GG,10-11,GG,14-15,GG,TT,2,TGT,3,TT,2,"
            "GGTTGGTGTGGTTGG,1-6-10-15;2-5-11-14,up;down;up;down,lateral;lateral;lateral\r\n");
  regions.front().topology = "odd, \"quoted\"\nlabel";
  csv = g4_regions_csv(seq, regions);
  EXPECT_NE(csv.find(",15,\"odd, \"\"quoted\"\"\nlabel\",2,"), std::string::npos);
  EXPECT_EQ(g4_regions_csv(seq, {}).find("\r\n"), csv.find("\r\n"));
}

}  // namespace
