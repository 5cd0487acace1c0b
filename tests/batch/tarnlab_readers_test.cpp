// The readers, each driven through load_records on small files the tests write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coilwork/batch/tarnlab_io.hpp"
#include "fixtures.hpp"
#include "support/error_message.hpp"

using namespace coilwork::batch;
using batch_test::TempDir;
using ::testing::HasSubstr;

namespace {

std::string error_of(const std::string& path) {
  return tessarin_test::error_message<TarnLabReadError>([&] { load_records(path); });
}

std::vector<std::string> sequences(const std::vector<TarnLabRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.sequence);
  return out;
}

const std::string CONTENT_TYPES = "<?xml version=\"1.0\"?><Types/>";

std::string sheet_xml(const std::string& rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<x:sheetData>" +
         rows + "</x:sheetData></x:worksheet>";
}

// A Word paragraph of runs (text, colour).
std::string paragraph(const std::vector<std::pair<std::string, std::string>>& runs) {
  std::string p = "<w:p>";
  for (const auto& [text, color] : runs) {
    p += "<w:r>";
    if (!color.empty()) p += "<w:rPr><w:color w:val=\"" + color + "\"/></w:rPr>";
    p += "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  }
  return p + "</w:p>";
}

std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

}  // namespace

TEST(LoadRecords, Dispatch) {
  TempDir dir;
  EXPECT_EQ(error_of(dir.file("missing.csv")), "file not found: " + dir.file("missing.csv"));
  const std::string supported =
      "Supported: .csv, .docx, .fa, .fa.gz, .fasta, .fasta.gz, .fastq, .fastq.gz, .fna, .fna.gz, "
      ".fq, .fq.gz, .json, .pdf, .tsv, .txt, .xls, .xlsm, .xlsx";
  EXPECT_EQ(error_of(dir.write("data.GZ", "x")), "unsupported file type '.GZ'. " + supported);
  EXPECT_EQ(error_of(dir.write("notes.tar.gz", "x")), "unsupported file type '.gz'. " + supported);
  EXPECT_EQ(error_of(dir.write("README", "x")), "unsupported file type ''. " + supported);
  EXPECT_EQ(error_of(dir.write("blank.txt", "\n\n")), "no sequences found in blank.txt");
  // Extensions are matched without case.
  EXPECT_EQ(load_records(dir.write("UPPER.CSV", "Sequence\nACGTACGT\n")).size(), 1u);
}

TEST(CsvTsv, HeaderLabelsCountsNamesAndTypes) {
  TempDir dir;
  const std::string csv =
      "\xEF\xBB\xBF"
      "Label,Name,Sequence,Count,Type\r\n"
      "\"{'cluster': 2, 'filelabel': 'R5.fastq'}\",TBA,ggttggtgtggttgg,12.0,\n"
      "7,\"Apt \"\"x\"\"\",GGUUGG,3,\n"
      ",,,,\n"
      "3.0,c,GGTTGG,,RNA\n"
      "x,bad\xFF,ACGT,abc,脱氧核糖核酸\n";
  const auto records = load_records(dir.write("lab.csv", csv));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], (TarnLabRecord{"GGTTGGTGTGGTTGG", 12, 2, "R5.fastq", std::nullopt, "csv",
                                       "TBA", "dna"}));
  EXPECT_EQ(records[1].family, 7);
  EXPECT_EQ(records[1].file_label, "");
  EXPECT_EQ(records[1].name, "Apt \"x\"");
  EXPECT_EQ(records[1].nucleic_type, "rna");
  EXPECT_EQ(records[2].family, -1);  // 3.0 is no family id
  EXPECT_EQ(records[2].count, 1);
  EXPECT_EQ(records[2].sequence, "GGUUGG");
  EXPECT_EQ(records[3].name, "bad\xEF\xBF\xBD");  // undecodable byte replaced
  EXPECT_EQ(records[3].count, 1);
  EXPECT_EQ(records[3].nucleic_type, "dna");

  const auto tsv = load_records(dir.write("t.tsv", "seq\tcluster\nACGTACGT\t4\n"));
  ASSERT_EQ(tsv.size(), 1u);
  EXPECT_EQ(tsv[0].family, 4);
  EXPECT_EQ(tsv[0].source_format, "tsv");
}

TEST(CsvTsv, SequenceColumnChoice) {
  TempDir dir;
  // Display and prefix are excluded by the first passes; the third pass takes the prefix.
  auto r = load_records(dir.write("a.csv", "Display Sequence,Sequence Prefix\nAAAAAA,CCCCCC\n"));
  EXPECT_EQ(sequences(r), std::vector<std::string>{"CCCCCC"});
  r = load_records(dir.write("b.csv", "Display_Sequence,Count\nGGGGGG,2\n"));
  EXPECT_EQ(sequences(r), std::vector<std::string>{"GGGGGG"});
  r = load_records(dir.write("c.csv", "Rendered seq,Sequence\nAAAAAA,TTTTTT\n"));
  EXPECT_EQ(sequences(r), std::vector<std::string>{"TTTTTT"});
}

TEST(CsvTsv, LooseRows) {
  TempDir dir;
  const auto r = load_records(dir.write(
      "loose.csv", "TBA,GGTTGGTGTGGTTGG\n,,\nfoo,bar\n,seq: ACGTACGTAC,rna\n,ACGT ACGTACGT\n"));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (TarnLabRecord{"GGTTGGTGTGGTTGG", 1, -1, "loose.csv", std::nullopt, "csv", "TBA",
                                 "dna"}));
  EXPECT_EQ(r[1].name, "seq:");
  EXPECT_EQ(r[1].sequence, "ACGUACGUAC");
  EXPECT_EQ(r[1].nucleic_type, "rna");
  EXPECT_EQ(r[2].sequence, "ACGTACGT");
  EXPECT_EQ(r[2].name, "ACGT");  // the text before the longest token

  EXPECT_EQ(error_of(dir.write("none.csv", "a,b\nc,d\n")),
            "none.csv has no recognizable name/sequence rows");
  EXPECT_EQ(error_of(dir.write("empty.csv", "")), "empty.csv contains no rows");
  EXPECT_EQ(load_records(dir.write("n.csv", "x\n,GGGGAAAA\n"))[0].name, "Sequence 1");
}

TEST(Xlsx, RawXmlRoute) {
  TempDir dir;
  const std::string shared =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<si><t>Sequence</t></si><si><r><t>Cou</t></r><r><t>nt</t></r><rPh><t>!</t></rPh></si>"
      "<si><t>Label</t></si><si><t xml:space=\"preserve\"> ggtt aggc </t></si></sst>";
  const std::string rows =
      "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"C1\" "
      "t=\"s\"><x:v>1</x:v></x:c>"
      "<x:c t=\"s\"><x:v>2</x:v></x:c></x:row>"
      "<x:row r=\"5\"><x:c r=\"A5\" t=\"s\"><x:v>3</x:v></x:c><x:c r=\"C5\"><x:v>12</x:v></x:c>"
      "<x:c r=\"D5\" t=\"inlineStr\"><x:is><x:t>{'cluster': 1}</x:t></x:is></x:c></x:row>"
      "<x:row><x:c "
      "t=\"inlineStr\"><x:is><x:r><x:t>AC</x:t></x:r><x:r><x:t>GTAC</x:t></x:r></x:is></x:c>"
      "<x:c r=\"D9\" t=\"s\"><x:v>99</x:v></x:c></x:row>"
      "<x:row><x:c t=\"s\"><x:v>x</x:v></x:c></x:row>";
  const auto records =
      load_records(dir.zip("book.xlsm", {{"[Content_Types].xml", CONTENT_TYPES},
                                         {"xl/sharedStrings.xml", shared},
                                         {"xl/worksheets/sheet1.xml", sheet_xml(rows)}}));
  ASSERT_EQ(records.size(), 2u);
  // "Count!" (the phonetic run is a descendant t too) is no count header.
  EXPECT_EQ(records[0], (TarnLabRecord{"GGTTAGGC", 1, 1, "", std::nullopt, "xlsm", "", "dna"}));
  EXPECT_EQ(records[1].sequence, "ACGTAC");
  EXPECT_EQ(records[1].family, -1);  // shared-string index 99 is out of range: empty label
}

TEST(Xlsx, WorksheetChoiceAndErrors) {
  TempDir dir;
  const std::string rows =
      "<x:row><x:c t=\"inlineStr\"><x:is><x:t>TBA</x:t></x:is></x:c>"
      "<x:c t=\"inlineStr\"><x:is><x:t>GGTTGGTGTGGTTGG</x:t></x:is></x:c></x:row>";
  const auto r = load_records(dir.zip("b.xlsx", {{"xl/worksheets/zeta.xml", sheet_xml("")},
                                                 {"xl/worksheets/alpha.xml", sheet_xml(rows)}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "TBA");
  EXPECT_EQ(r[0].file_label, "b.xlsx");

  EXPECT_THAT(error_of(dir.write("junk.xlsx", "not a zip at all")),
              HasSubstr("junk.xlsx is not a valid .xlsx file: "));
  EXPECT_EQ(error_of(dir.zip("nosheet.xlsx", {{"xl/workbook.xml", "<workbook/>"}})),
            "nosheet.xlsx has no worksheet");
  EXPECT_EQ(error_of(dir.zip("norows.xlsx", {{"xl/worksheets/sheet1.xml", sheet_xml("")}})),
            "norows.xlsx contains no rows");
  // Malformed XML is a component failure, not a user-file message.
  const std::string bad = dir.zip("bad.xlsx", {{"xl/worksheets/sheet1.xml", "<worksheet><row>"}});
  EXPECT_THROW(
      {
        try {
          load_records(bad);
        } catch (const TarnLabReadError&) {
          FAIL() << "malformed XML reported as a user-file error";
        }
      },
      std::runtime_error);
}

TEST(Xls, UnreadableWorkbook) {
  TempDir dir;
  EXPECT_THAT(error_of(dir.write("old.xls", std::string(600, 'x'))),
              HasSubstr("old.xls is not a readable .xls workbook: "));
}

TEST(Docx, FamiliesColouredBasesAndReads) {
  TempDir dir;
  const std::string body =
      paragraph({{"Some heading text", ""}}) + paragraph({{"Family 7", ""}}) +
      paragraph(
          {{"G", ""}, {"G", "auto"}, {"T", "FF0000"}, {"t", "#ff0000"}, {" (12 reads)", ""}}) +
      "<w:tbl><w:tr><w:tc>" + paragraph({{"A", "000000"}, {"C", ""}, {"G", ""}, {"U", ""}}) +
      "</w:tc></w:tr></w:tbl>" + paragraph({{"Ungrouped", ""}}) +
      paragraph({{"A", ""}, {"CG", "FF0000"}, {"T", "00FF00"}, {"", "FF0000"}, {"A", ""}}) +
      paragraph({{"Family 2", ""}}) + paragraph({{"C", ""}, {"C", ""}, {"C", ""}, {"C", ""}});
  const auto r = load_records(dir.zip("export.docx", {{"word/document.xml", document_xml(body)}}));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (TarnLabRecord{"GGTT", 12, 0, "", std::set<int>{2, 3}, "docx", "", "dna"}));
  EXPECT_EQ(r[1].sequence, "ACGU");
  EXPECT_EQ(r[1].nucleic_type, "rna");
  EXPECT_EQ(r[1].conserved_positions, std::nullopt);  // nothing coloured: not annotated
  EXPECT_EQ(r[2].family, -1);
  EXPECT_EQ(r[2].sequence, "ATA");  // multi-letter runs add nothing
  EXPECT_EQ(r[2].conserved_positions, (std::set<int>{1}));
  EXPECT_EQ(r[3].family, 1);  // headings are numbered in document order, not as written
}

TEST(Docx, FreeTextFallbackAndErrors) {
  TempDir dir;
  const std::string body = paragraph({{"TBA GGTTGGTGTGGTTGG", ""}}) + paragraph({{"  ", ""}}) +
                           paragraph({{"15-mer", ""}, {" | ACGTACGTAC", ""}});
  const auto r = load_records(dir.zip("notes.docx", {{"word/document.xml", document_xml(body)}}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (TarnLabRecord{"GGTTGGTGTGGTTGG", 1, -1, "notes.docx", std::nullopt, "docx",
                                 "TBA", "dna"}));
  EXPECT_EQ(r[1].name, "15-mer");

  EXPECT_THAT(error_of(dir.write("x.docx", "PK garbage")),
              HasSubstr("x.docx is not a valid .docx file: "));
  EXPECT_EQ(error_of(dir.zip("y.docx", {{"word/other.xml", "<a/>"}})),
            "y.docx has no word/document.xml");
}

TEST(Json, LabSequencesFile) {
  TempDir dir;
  const std::string json = R"({
    "ttttgggg": {"Count": 5, "label": "{'cluster': 3, 'filelabel': 'R7.fastq'}", "name": "", "Name": "B"},
    "AAAACCCC": {"Count": "2.0", "label": {"cluster": 1, "filelabel": "R1.fq"}, "type": "RNA"},
    "GGGGAAAA": 17,
    "": {"Count": 4},
    "CCCCAAAA": {"label": 4, "nucleic_type": "rna", "name": null}
  })";
  const auto r = load_records(dir.write("sequences.json", json));
  ASSERT_EQ(r.size(), 4u);  // file order kept; the empty key is skipped
  EXPECT_EQ(r[0], (TarnLabRecord{"TTTTGGGG", 5, 3, "R7.fastq", std::nullopt, "json", "B", "dna"}));
  EXPECT_EQ(r[1], (TarnLabRecord{"AAAACCCC", 2, 1, "R1.fq", std::nullopt, "json", "", "rna"}));
  EXPECT_EQ(r[2], (TarnLabRecord{"GGGGAAAA", 1, -1, "", std::nullopt, "json", "", "dna"}));
  EXPECT_EQ(r[3].family, 4);
  EXPECT_EQ(r[3].nucleic_type, "rna");

  // A repeated sequence keeps its first place and its last value.
  const auto dup = load_records(
      dir.write("dup.json", R"({"GGGGAAAA": 1, "CCCCAAAA": {}, "GGGGAAAA": {"Count": 9}})"));
  EXPECT_EQ(sequences(dup), (std::vector<std::string>{"GGGGAAAA", "CCCCAAAA"}));
  EXPECT_EQ(dup[0].count, 9);

  EXPECT_THAT(error_of(dir.write("bad.json", "{\"a\": ")),
              HasSubstr("bad.json is not valid JSON: "));
  EXPECT_EQ(error_of(dir.write("list.json", "[1, 2]")),
            "list.json is not a Tarn lab sequences.json file");
  EXPECT_THAT(error_of(dir.write("deep.json", std::string(100000, '[') + std::string(100000, ']'))),
              HasSubstr("deep.json is not valid JSON: nesting deeper than"));
}

TEST(Text, LabExportAndFreeText) {
  TempDir dir;
  auto r = load_records(
      dir.write("lab.txt",
                "header line\nSequence: acgtacgt Count: 5 Label: {'cluster': -1, 'filelabel': ''}\n"
                "xx sequence:GGGGTTTT   count: 2 label: {'cluster': 4, 'filelabel': 'R2.fq'}\n"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (TarnLabRecord{"ACGTACGT", 5, -1, "lab.txt", std::nullopt, "txt", "", "dna"}));
  EXPECT_EQ(r[1].family, 4);
  EXPECT_EQ(r[1].file_label, "R2.fq");

  r = load_records(dir.write("free.txt",
                             "TBA-1 ACGTAGCTAGCA ACGTTT (40 reads)\n"
                             "ACGTAGCTAGCA ACGTTT\n"
                             "Aptamer 1: ACGTAGCTAGCA\n"
                             "1 | TBA | GGTTGGTGTGGTTGG | DNA\n"
                             "| ACGUACGU | x rna\n"
                             "no tokens here\n"));
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].name, "TBA-1");
  EXPECT_EQ(r[0].sequence, "ACGTAGCTAGCA");
  EXPECT_EQ(r[0].count, 40);
  EXPECT_EQ(r[1].name, "Sequence 2");
  EXPECT_EQ(r[2].name, "Sequence 3");
  EXPECT_EQ(r[2].sequence, "ACGTTT");
  EXPECT_EQ(r[3].name, "Aptamer 1:");
  EXPECT_EQ(r[4].name, "1");
  EXPECT_EQ(r[4].sequence, "GGTTGGTGTGGTTGG");
  EXPECT_EQ(r[5].name, "Sequence 6");   // the token cell comes first
  EXPECT_EQ(r[5].nucleic_type, "rna");  // the whole line is the type hint
  for (const auto& rec : r) EXPECT_EQ(rec.file_label, "free.txt");
}

TEST(Fasta, NamedRecordsPlainGzipAndAsText) {
  TempDir dir;
  const std::string fasta =
      "\n>apt-1 round 8, 12 "
      "reads\nGGTTGG\nTGTGGTTGG\n\n>rna_2\nGGGAAACCCUUU\n>none\n>last\tx\nacgtacgt";
  for (const std::string& path : {dir.write("a.fasta", fasta), dir.gzip("a.fa.gz", fasta),
                                  dir.write("a.fna", fasta), dir.write("listing.txt", fasta)}) {
    SCOPED_TRACE(path);
    const auto r = load_records(path);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].name, "apt-1");
    EXPECT_EQ(r[0].sequence, "GGTTGGTGTGGTTGG");
    EXPECT_EQ(r[0].file_label, file_name_of(path));
    EXPECT_EQ(r[1].name, "rna_2");
    EXPECT_EQ(r[1].nucleic_type, "rna");
    // A header without a sequence is kept, so the run can say what is missing.
    EXPECT_EQ(r[2].name, "none");
    EXPECT_EQ(r[2].sequence, "");
    EXPECT_EQ(r[3].name, "last");
    EXPECT_EQ(r[3].sequence, "ACGTACGT");
  }
  EXPECT_EQ(error_of(dir.write("bad.fasta", "ACGT\n>x\nACGT\n")),
            "bad.fasta is not FASTA: line 1 comes before the first \">\" header");
}

TEST(Labels, FamiliesNamedInWordsGroupAfterNumberedOnes) {
  TempDir dir;
  // Label cells: numbers, words, literals and "no family" words.
  const std::string csv =
      "Sequence,Family\n"
      "AAAACCCC,clone 10\n"
      "AAAAGGGG,4\n"
      "AAAATTTT,clone 9\n"
      "CCCCAAAA,'Clone 9'\n"
      "CCCCGGGG,3.0\n"
      "CCCCTTTT,ungrouped\n"
      "GGGGAAAA,n/a\n"
      "GGGGCCCC,\"{'cluster': -1}\"\n"
      "GGGGTTTT,clone 9\n";
  const auto r = load_records(dir.write("labels.csv", csv));
  ASSERT_EQ(r.size(), 9u);
  const std::vector<std::pair<long long, std::string>> want = {
      {7, "clone 10"}, {4, ""},  {6, "clone 9"}, {5, "Clone 9"}, {-1, ""},
      {-1, ""},        {-1, ""}, {-1, ""},       {6, "clone 9"}};
  for (std::size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(r[i].sequence);
    EXPECT_EQ(r[i].family, want[i].first);
    EXPECT_EQ(r[i].family_name, want[i].second);
  }
  // Natural order: numbers inside names compare as numbers.
  EXPECT_TRUE(natural_less("fam2", "fam10"));
  EXPECT_TRUE(natural_less("fam10", "famA"));
  EXPECT_TRUE(natural_less("famA", "famB"));
  EXPECT_FALSE(natural_less("fam10", "fam2"));
  EXPECT_TRUE(natural_less("a", "B"));
}

TEST(Fastq, CountsUniqueReadsPlainAndGzip) {
  TempDir dir;
  const std::string reads =
      "@r1\nACGT\n+\nIIII\n@r2\nTTTT\n+\nIIII\n@r3\nacgt\n+r3\nIIII\n@r4\nACGT\n+\nIIII\n"
      "@r5\n\n+\n\n@r6\nAAAA\n+\nIIII\n";
  for (const std::string& path : {dir.gzip("reads.fastq.gz", reads), dir.write("reads.fq", reads),
                                  dir.gzip("R.FQ.GZ", reads)}) {
    const auto r = load_records(path);
    ASSERT_EQ(r.size(), 3u) << path;
    // Identical reads are one record named by the first of them.
    EXPECT_EQ(r[0], (TarnLabRecord{"ACGT", 3, -1, file_name_of(path), std::nullopt, "fastq", "r1",
                                   "dna"}));
    EXPECT_EQ(r[1].sequence, "AAAA");  // equal counts: sequence order
    EXPECT_EQ(r[1].name, "r6");
    EXPECT_EQ(r[2].sequence, "TTTT");
    EXPECT_EQ(r[2].name, "r2");
  }
  // Universal line endings.
  EXPECT_EQ(load_records(dir.write("crlf.fastq", "@a\r\nGGGG\r\n+\r\nIIII\r\n@b\rGGGG\r+\rIIII"))[0]
                .count,
            2);
}

TEST(Fastq, MalformedAndHostileFiles) {
  TempDir dir;
  EXPECT_EQ(error_of(dir.write("t.fastq", "@r1\nACGT\n")),
            "t.fastq ended inside a FASTQ record near line 4");
  EXPECT_EQ(error_of(dir.write("t2.fastq", "@r1\nACGT\n+\nIIII\n@r2\nAC")),
            "t2.fastq ended inside a FASTQ record near line 8");
  EXPECT_EQ(error_of(dir.write("m.fastq", "@r1\nACGT\n+\nIIII\n>r2\nACGT\n+\nIIII\n")),
            "m.fastq is not valid 4-line FASTQ near line 5");
  EXPECT_EQ(error_of(dir.write("s.fastq", "@r1\nACGT\n-\nIIII\n")),
            "s.fastq is not valid 4-line FASTQ near line 1");
  EXPECT_EQ(error_of(dir.write("e.fastq", "")), "no sequences found in e.fastq");
  EXPECT_THAT(error_of(dir.gzip("long.fastq.gz", "@r\n" + std::string(MAX_LINE_BYTES + 10, 'A'))),
              HasSubstr("long.fastq.gz has a line longer than"));
  // Not gzip data behind a .gz name, and a cut gzip stream: component errors.
  EXPECT_THROW(load_records(dir.write("plain.fq.gz", "@r\nACGT\n+\nIIII\n")), std::runtime_error);
  std::string gz;
  {
    const std::string p = dir.gzip("cut.fastq.gz", std::string(4000, 'A'));
    std::ifstream in(p, std::ios::binary);
    gz.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string cut = dir.write("cut2.fastq.gz", gz.substr(0, gz.size() / 2));
  EXPECT_THROW(load_records(cut), std::runtime_error);
}

TEST(Pdf, TextRulesAndFallbacks) {
  TempDir dir;
  auto r = load_records(dir.write(
      "lab.pdf", batch_test::minimal_pdf({"Sequence: ACGTACGTAA Count: 9 Label: 2", "other"})));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (TarnLabRecord{"ACGTACGTAA", 9, 2, "lab.pdf", std::nullopt, "pdf", "", "dna"}));

  r = load_records(dir.write("free.pdf", batch_test::minimal_pdf({"TBA GGTTGGTGTGGTTGG"})));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "TBA");

  r = load_records(dir.write("runs.pdf", batch_test::minimal_pdf({"x1ACGTACGTACGTACx2 ACG"})));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].sequence, "ACGTACGTACGTAC");
  EXPECT_EQ(r[0].name, "");

  EXPECT_EQ(error_of(dir.write("none.pdf", batch_test::minimal_pdf({"nothing here"}))),
            "no DNA/RNA sequences could be recovered from none.pdf. PDF text extraction is "
            "unreliable; use the Excel (.xlsx) export.");
  EXPECT_THROW(load_records(dir.write("broken.pdf", "%PDF-1.4 garbage")), std::runtime_error);
}
