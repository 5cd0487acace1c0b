// Structure files: what we write reads back as the same records, files as other programs write
// them read correctly, and malformed files fail with a message that says what is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "coilwork/structure_formats.hpp"
#include "thermo/fold_compound.hpp"
#include "thermo/params/parameter_set.hpp"

namespace coilwork {
namespace {

const std::vector<StructureRecord> kRecords = {
    {"hairpin", "GGGAAACCC", "(((...)))", -1.5},
    {"open chain", "ACGT", "....", 0.0},
    {"multi", "GGGAAACCCAGGGAAACCCA", "(((...)))((((...))))", std::nullopt},
    {"", "GGTTGGTGTGGTTGG", "++..++.++..++..", -3.25},
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StructureFormats, EveryFormatReadsBackWhatItWrote) {
  // The pair-list formats keep Watson-Crick pairs only: quadruplex guanines come back unpaired.
  std::vector<StructureRecord> plain = kRecords;
  plain[3].dot_bracket = "...............";
  // BPSEQ and CT title a nameless record; the vienna reader keeps it nameless.
  EXPECT_EQ(read_vienna(write_vienna(kRecords)), kRecords);
  for (const StructureFormat f : {StructureFormat::Ct, StructureFormat::Bpseq}) {
    std::vector<StructureRecord> got = read_structures(write_structures(kRecords, f), f);
    ASSERT_EQ(got.size(), plain.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(f) << " record " << i);
      EXPECT_EQ(got[i].sequence, plain[i].sequence);
      EXPECT_EQ(got[i].dot_bracket, plain[i].dot_bracket);
      EXPECT_EQ(got[i].dg_kcal_mol, plain[i].dg_kcal_mol);
      if (!plain[i].name.empty()) EXPECT_EQ(got[i].name, plain[i].name);
    }
  }
}

TEST(StructureFormats, WritesTheFieldsLayout) {
  const std::vector<StructureRecord> one = {{"hp", "GGAAACC", "((...))", -1.2}};
  EXPECT_EQ(write_vienna(one), ">hp\nGGAAACC\n((...)) ( -1.20)\n");
  EXPECT_EQ(write_bpseq(one),
            "# hp\n# ENERGY = -1.20\n1 G 7\n2 G 6\n3 A 0\n4 A 0\n5 A 0\n6 C 2\n7 C 1\n");
  const std::string ct = write_ct(one);
  EXPECT_EQ(ct.substr(0, ct.find('\n')), "    7  ENERGY = -1.20  hp");
  EXPECT_NE(ct.find("    1 G     0     2     7     1\n"), std::string::npos);
  EXPECT_NE(ct.find("    7 C     6     0     1     7\n"), std::string::npos);
}

TEST(StructureFormats, ReadsOtherProgramsVariants) {
  // mfold's "dG =" header, CRLF line ends and lower-case bases.
  const auto ct = read_ct(
      "5 dG = -0.4 my rna\r\n1 g 0 2 5 1\r\n2 a 1 3 0 2\r\n3 a 2 4 0 3\r\n"
      "4 a 3 5 0 4\r\n5 c 4 0 1 5\r\n");
  ASSERT_EQ(ct.size(), 1u);
  EXPECT_EQ(ct[0], (StructureRecord{"my rna", "GAAAC", "(...)", -0.4}));
  // RNAfold's bracketed energy with and without padding, and a record without a name.
  const auto v = read_vienna("GGGAAACCC\n(((...))) (-1.50)\n>b\nGAAAC\n(...) [ 0.40]\n");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], (StructureRecord{"", "GGGAAACCC", "(((...)))", -1.5}));
  EXPECT_EQ(v[1], (StructureRecord{"b", "GAAAC", "(...)", 0.4}));
  EXPECT_EQ(detect_structure_format("x.txt", "  5 ENERGY = -1\n1 G 0 2 5 1\n"),
            StructureFormat::Ct);
  EXPECT_EQ(detect_structure_format("x.txt", "# t\n1 G 5\n"), StructureFormat::Bpseq);
  EXPECT_EQ(detect_structure_format("x", ">a\nGA\n..\n"), StructureFormat::Vienna);
  EXPECT_EQ(detect_structure_format("x.BPSEQ", ""), StructureFormat::Bpseq);
  EXPECT_THROW(structure_format_named("pdb"), std::invalid_argument);
}

// Minimum free energy folds written by the viennarna module (tests/oracle checks the file is
// still what the module prints): read here, each structure's energy under our own model of
// the same parameters must be the energy the file states.
TEST(StructureFormats, ReadsTheOraclesFoldsWithTheirEnergies) {
  const auto records =
      read_vienna(slurp(TESSARIN_SOURCE_DIR "/tests/coilwork/data/oracle_folds.fa"));
  ASSERT_GE(records.size(), 4u);
  for (const StructureRecord& r : records) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.dg_kcal_mol.has_value());
    thermo::ModelDetails md;
    md.gquad = true;
    const thermo::FoldCompound fc(r.sequence, thermo::dna_mathews2004(), md);
    EXPECT_NEAR(fc.eval_structure(r.dot_bracket), *r.dg_kcal_mol, 0.005);
  }
}

TEST(StructureFormats, MalformedFilesAreClearErrors) {
  struct Case {
    StructureFormat format;
    std::string text;
    std::string message;  // a part of the error
  };
  const std::vector<Case> cases = {
      {StructureFormat::Vienna, ">a\nGGAAACC\n((...)).\n", "line 3: structure length 8"},
      {StructureFormat::Vienna, ">a\nGGAAACC\n((...)))\n", "differs"},
      {StructureFormat::Vienna, ">a\nGGAAACCA\n((...)))\n", "line 3: unbalanced ')' at position 8"},
      {StructureFormat::Vienna, ">a\nGGAAACC\n(((...)\n", "unbalanced '(' at position 2"},
      {StructureFormat::Vienna, ">a\nGGAAACC\n((.x.))\n", "unexpected character 'x'"},
      // The first fault in reading order is the one reported.
      {StructureFormat::Vienna, ">a\nGGAAACC\n.x)(..)\n", "unexpected character 'x' at position 2"},
      {StructureFormat::Vienna, ">a\nGGAAACC\n.)x(..)\n", "unbalanced ')' at position 2"},
      {StructureFormat::Vienna, ">a\nGGAAACC\n((.(.).\n", "unbalanced '(' at position 2"},
      {StructureFormat::Vienna, ">a\nGGAAACC\n", "no structure line"},
      {StructureFormat::Vienna, ">a\nGG1AACC\n((...))\n", "'1' at position 3 is not a base"},
      {StructureFormat::Vienna, ">a\nGGAAACC\n((...)) (-x)\n", "cannot read the energy '-x'"},
      {StructureFormat::Vienna, "", "holds no structure"},
      {StructureFormat::Ct, "3 t\n1 G 0 2 9 1\n2 A 1 3 0 2\n3 C 2 0 0 3\n",
       "line 2: base 1 pairs with 9, outside 1-3"},
      {StructureFormat::Ct, "3 t\n1 G 0 2 3 1\n2 A 1 3 0 2\n3 C 2 0 0 3\n",
       "line 2: base 1 pairs with 3, but base 3 pairs with 0"},
      {StructureFormat::Ct, "3 t\n1 G 0 2 0 1\n2 A 1 3 2 2\n3 C 2 0 0 3\n", "pairs with itself"},
      {StructureFormat::Ct, "4 t\n1 G 0 2 3 1\n2 A 1 3 4 2\n3 C 2 4 1 3\n4 U 3 0 2 4\n",
       "crosses another pair"},
      {StructureFormat::Ct, "5 t\n1 G 0 2 0 1\n2 A 1 3 0 2\n", "announces 5 bases but holds 2"},
      {StructureFormat::Ct, "3 t\n1 G 0 2 0 1\n3 A 1 3 0 2\n2 C 2 0 0 3\n",
       "line 3: base 2 expected, found 3"},
      {StructureFormat::Ct, "3 t\n1 G 0 2 0\n", "line 2: expected six columns"},
      {StructureFormat::Ct, "title only\n", "starts with its base count"},
      {StructureFormat::Bpseq, "1 G 0\n2 A 0\n4 C 0\n", "line 3: position 3 expected, found 4"},
      {StructureFormat::Bpseq, "1 G 3\n2 A 0\n3 C 0\n",
       "base 1 pairs with 3, but base 3 pairs with 0"},
      {StructureFormat::Bpseq, "1 G 0\n2 A\n", "line 2: expected three columns"},
      {StructureFormat::Bpseq, "1 G 0\n2 7 0\n", "'7' is not one base"},
      {StructureFormat::Bpseq, "# nothing here\n", "holds no structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      read_structures(c.text, c.format);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(write_vienna({{"a", "GGA", "((.", std::nullopt}}), std::invalid_argument);
  EXPECT_THROW(write_ct({{"a", "GGA", "..", std::nullopt}}), std::invalid_argument);
}

}  // namespace
}  // namespace coilwork
