#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "coilwork/g4/reference_library.hpp"

namespace coilwork {
namespace {

TEST(ReferenceLibrary, TableOrderAndIndexSize) {
  std::vector<std::string> names;
  std::set<std::string> keys;
  for (const auto& entry : REFERENCE_APTAMERS) {
    names.push_back(entry.name);
    for (const auto& seq : entry.sequences) keys.insert(normalize_reference_sequence(seq));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"TBA (HD1 / Renn thrombin aptamer)",
                                             "HD22 (thrombin aptamer)", "NU172 (thrombin aptamer)",
                                             "AS1411 (AGRO100)", "ATP3 (ATP/AMP DNA aptamer)",
                                             "MNS-4.1 (cocaine aptamer)", "PDGF 36t aptamer",
                                             "VEGF aptamer (VEa5 / anti-VEGF165)"}));
  EXPECT_EQ(keys.size(), 9u);
  // Every canonical sequence finds its own entry.
  for (const auto& entry : REFERENCE_APTAMERS) {
    for (const auto& seq : entry.sequences) {
      const auto found = lookup(seq);
      ASSERT_TRUE(found.has_value()) << seq;
      EXPECT_EQ(found->name, entry.name);
    }
  }
}

TEST(ReferenceLibrary, LookupMatchesWholeNormalisedSequencesOnly) {
  struct Case {
    std::string input;
    std::optional<std::string> name;
  };
  const std::string tba = "TBA (HD1 / Renn thrombin aptamer)";
  const std::vector<Case> cases = {
      {"GGTTGGTGTGGTTGG", tba},
      {"ggttggtgtggttgg", tba},
      {"GGUUGGUGUGGUUGG", tba},
      {"GGT TGG-TGT GGT TGG", tba},
      {">\tggt 1tgg\n", std::nullopt},
      {"5'-GGT TGG TGT GGT TGG-3'", tba},
      {"GTCCGTGGTAGGGCAGGTTGGGGTGAC", "HD22 (thrombin aptamer)"},
      {"AGTCCGTGGTAGGGCAGGTTGGGGTGACT", "HD22 (thrombin aptamer)"},
      {"TGGTTGGTGTGGTTGGA", std::nullopt},
      {"GGTTGGTGTGGTTGN", std::nullopt},
      {"GGTTGGTGTGGTTG", std::nullopt},
      {"", std::nullopt},
      {"  --- 123 NNN ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = lookup(c.input);
    EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.name) << c.input;
  }
  EXPECT_EQ(normalize_reference_sequence("GGTTGGTGTGGTTGN"), "GGTTGGTGTGGTTG");
}

TEST(ReferenceLibrary, LabelAndNote) {
  const auto as1411 = lookup("GGTGGTGGTGGTTGTGGTGGTGGTGG");
  ASSERT_TRUE(as1411.has_value());
  EXPECT_EQ(short_label(*as1411),
            "Known: AS1411 (AGRO100) \u2014 polymorphic parallel G-quadruplex");
  EXPECT_EQ(as1411->aliases, (std::vector<std::string>{"AS1411", "AGRO100", "AGRO-100"}));

  const auto tba = lookup("GGTTGGTGTGGTTGG");
  ASSERT_TRUE(tba.has_value());
  EXPECT_EQ(detail_note(*tba),
            "Predicted free fold shown \u2014 the reference/bound structure may differ.\n"
            "Known aptamer: TBA (HD1 / Renn thrombin aptamer)\n"
            "Target: thrombin (exosite I)\n"
            "Known motif: antiparallel (chair) G-quadruplex, 2 G-tetrads  (preformed in K+)\n"
            "Functional fold is an antiparallel two-tetrad G-quadruplex in K+. A low-K+ free-fold "
            "prediction can come out as a stem-loop instead of the binding-competent G4.");
}

TEST(ReferenceLibrary, JsonKeepsFieldOrder) {
  const auto entry = lookup("CGCCTAGGTTGGGTAGGGTGGTGGCG");
  ASSERT_TRUE(entry.has_value());
  const auto json = to_json(*entry);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "sequences", "target", "known_motif",
                                            "binding_state", "note", "aliases"}));
}

}  // namespace
}  // namespace coilwork
