// The rules every reader shares: cleaning, header normalisation, numbers, labels, the
// literal reader and nucleic-type inference.
#include <gtest/gtest.h>

#include "coilwork/batch/py_literal.hpp"
#include "coilwork/batch/tarnlab_io.hpp"

using namespace coilwork::batch;

TEST(TarnLabRules, CleanName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Name: TBA-1", "TBA-1"},
      {"  **`TBA`**  ", "TBA"},
      {"| id：X7 |", "X7"},
      {"名称: 凝血酶", "凝血酶"},
      {"APTAMER:   A1", "A1"},
      {"Aptamer 1:", "Aptamer 1:"},  // only a colon right after the label word goes
      {"__name__", "name"},
      {"identity: x", "identity: x"},
      {"", ""},
      {"\u3000 TBA \u00a0", "TBA"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(clean_name(raw), want) << raw;
}

TEST(TarnLabRules, CleanSequenceAndHeader) {
  EXPECT_EQ(clean_sequence(" gg tt\tag\u3000gc\n"), "GGTTAGGC");
  EXPECT_EQ(clean_sequence(""), "");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Display_Sequence", "displaysequence"},
      {"Read Count (raw)", "readcountraw"},
      {" 核酸序列（5'-3'）", "核酸序列5'3'"},
      {"Seq/ID【a】,b，c:d：e\\f[g]", "seqidabcdefg"},
  };
  for (const auto& [raw, want] : headers) EXPECT_EQ(normalize_header(raw), want) << raw;
}

TEST(TarnLabRules, ToInt) {
  const std::vector<std::tuple<std::string, long long, long long>> cases = {
      {"12.0", 1, 12},    {" 7 ", 1, 7},
      {"-3.9", 1, -3},    {"1e3", 1, 1000},
      {"1_000", 1, 1000}, {"abc", 1, 1},
      {"", -1, -1},       {"inf", 5, 5},
      {"nan", 5, 5},      {"1e400", 2, 2},
      {"1__0", 1, 1},     {".5", 1, 0},
      {"True", -1, -1},   {"99999999999999999999", 4, 4},
  };
  for (const auto& [raw, def, want] : cases) EXPECT_EQ(to_int(raw, def), want) << raw;
}

TEST(TarnLabRules, ParseLabel) {
  using Label = std::pair<long long, std::string>;
  const std::vector<std::pair<std::optional<std::string>, Label>> cases = {
      {std::nullopt, {-1, ""}},
      {"   ", {-1, ""}},
      {"{'cluster': 2, 'filelabel': 'R5.fastq'}", {2, "R5.fastq"}},
      {"{\"cluster\": \"4\", \"filelabel\": \"R1.fq\"}", {4, "R1.fq"}},
      {"{'cluster': 2.9}", {2, ""}},
      {"{'filelabel': 'x'}", {-1, "x"}},
      {"{'cluster': None, 'filelabel': None}", {-1, ""}},
      {"{'cluster': 1, 'filelabel': \"{'filelabel': 'inner.fastq'}\"}", {1, "inner.fastq"}},
      {"{'cluster': 1, 'filelabel': {'filelabel': 'nested.fq'}}", {1, "nested.fq"}},
      {"{'cluster': 1, 'filelabel': 5}", {1, "5"}},
      {"7", {7, ""}},
      {"-2", {-2, ""}},
      {"007", {7, ""}},
      {"3.0", {-1, ""}},
      {"'5'", {-1, ""}},
      {"cluster 5", {-1, ""}},
      {"[1, 2]", {-1, ""}},
      {"{'cluster': 3", {-1, ""}},
  };
  for (const auto& [raw, want] : cases)
    EXPECT_EQ(parse_label(raw), want) << raw.value_or("<absent>");
}

TEST(TarnLabRules, LiteralReader) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      // text -> py_str of the value, or nothing when it is not a literal
      {"{'a': [1, 2.5, 'x'], \"b\": (None,), 'c': {True, False}}",
       "{'a': [1, 2.5, 'x'], 'b': (None,), 'c': {True, False}}"},
      {"'it\\'s' \"joined\"", "it'sjoined"},
      {"'\\x41\\u00e9\\n'", "A\u00e9\n"},
      {"r'a\\nb'", "a\\nb"},
      {"-0x1F", "-31"},
      {"1_000", "1000"},
      {"(3)", "3"},
      {"{}", "{}"},
      {"[\n 1,\n 2,\n]", "[1, 2]"},
      {"1e5", "100000.0"},
      {"__import__('os')", std::nullopt},
      {"1 + 2", std::nullopt},
      {"f'x'", std::nullopt},
      {"'unterminated", std::nullopt},
      {"{'a' 1}", std::nullopt},
      {"01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [source, want] : cases) {
    const auto v = parse_py_literal(source);
    if (!want) {
      EXPECT_FALSE(v.has_value()) << source;
    } else {
      ASSERT_TRUE(v.has_value()) << source;
      EXPECT_EQ(py_str(*v), *want) << source;
    }
  }
  // Nesting is bounded instead of followed to the end of the stack.
  EXPECT_FALSE(parse_py_literal(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_TRUE(parse_py_literal(std::string(50, '[') + std::string(50, ']')));
}

TEST(TarnLabRules, NucleicTypeAndRecordBuilding) {
  struct Case {
    std::string sequence, hint, type, stored;
  };
  const std::vector<Case> cases = {
      {"GGTTGG", "脱氧核糖核酸", "dna", "GGTTGG"},
      {"GGTTGG", "核糖核酸", "rna", "GGUUGG"},
      {"GGUUGG", "", "rna", "GGUUGG"},
      {"GGTTGG", "RNA", "rna", "GGUUGG"},
      {"GGUUGG", " DNA ", "dna", "GGTTGG"},
      {"GGUTGG", "rna", "rna", "GGUTGG"},  // both letters: left alone
      {"ggnngg", "", "dna", "GGNNGG"},
  };
  for (const auto& c : cases) {
    const auto r = make_record(c.sequence, 1, -1, "", std::nullopt, "csv", "", c.hint);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->nucleic_type, c.type) << c.sequence << " / " << c.hint;
    EXPECT_EQ(r->sequence, c.stored) << c.sequence << " / " << c.hint;
  }
  EXPECT_FALSE(make_record(" \t", 1, -1, "", std::nullopt, "csv", "", ""));
}

TEST(TarnLabRules, SequenceTokensNeedWordBoundaries) {
  EXPECT_EQ(sequence_token_from_text("seq1:ACGTACGT"), "ACGTACGT");
  EXPECT_EQ(sequence_token_from_text("ACGT12 中文ACGTACGT"), std::nullopt);
  EXPECT_EQ(sequence_token_from_text("ACGTA GGTTGGTG ACGTT CCCCCCCC"), "GGTTGGTG");
  EXPECT_EQ(sequence_token_from_text("acg"), std::nullopt);
  EXPECT_EQ(sequence_token_from_text("x_ACGTACGT"), std::nullopt);
}

TEST(TarnLabRules, HeaderMatching) {
  const HeaderMap header = {{"sequenceprefix", 0}, {"myseq", 1}, {"name", 2}};
  EXPECT_EQ(find_header_column(header, {"seq"}, {"seq"}, {"prefix"}), 1u);
  EXPECT_EQ(find_header_column(header, {"name"}, {}, {}), 2u);
  EXPECT_EQ(find_header_column(header, {"x"}, {"q"}, {}), 0u);  // contains, in column order
  EXPECT_EQ(find_header_column(header, {"x"}, {"zzz"}, {}), std::nullopt);
}
