// The batch workspace driven offscreen: imports of real files through the readers and the
// engines on the worker thread, families, order, tints, failures, progress texts, cancel,
// a refused second import and a view destroyed mid-run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <memory>

#include "../../batch/fixtures.hpp"
#include "coilwork/buffer.hpp"
#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/batch_view/batch_view.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_view.hpp"
#include "gui_test_support.hpp"

using namespace coilwork::gui;
using coilwork::gui::testing::ensure_app;
using coilwork::gui::testing::spin_until;

namespace {

using coilwork::gui::testing::named;

using coilwork::gui::testing::BoxWatcher;

// Family headers are the body's direct QLabel children whose text mentions reads (" read" matches
// both "1 read" and "15 reads") and does not mention " families", which leaves out labels that
// count families.
std::vector<QLabel*> header_labels(const BatchView& view) {
  std::vector<QLabel*> out;
  for (QLabel* label : view.body()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    if (label->text().contains(QStringLiteral(" read")) && !label->text().contains(" families"))
      out.push_back(label);
  return out;
}

// n distinct DNA sequences of a family-like shape.
std::string fastq_of(int n, int length) {
  // Each record is four FASTQ lines with an all-I quality line. The fixed per-record seed and the
  // linear congruential step make the same n and length always produce the same bytes; bits 16 and
  // 17 of the state pick each base.
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string seq;
    unsigned x = 2654435761u * static_cast<unsigned>(i + 1);
    for (int k = 0; k < length; ++k) {
      x = x * 1103515245u + 12345u;
      seq += "ACGT"[(x >> 16) % 4];
    }
    out += "@r" + std::to_string(i) + "\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
  }
  return out;
}

class BatchViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }

  // Returns false at once if the view refuses the import, and also if the run has not ended within
  // the timeout. An import that fails while reading still counts as accepted and ended.
  static bool import_and_wait(BatchView& view, const std::string& path, int timeout_ms = 60000) {
    if (!view.import_path(QString::fromStdString(path))) return false;
    return spin_until([&] { return !view.is_running(); }, timeout_ms);
  }
};

}  // namespace

TEST_F(BatchViewTest, ControlsAtStart) {
  BatchView view;
  // The defaults are the quadsalt engine, soft motifs and the fast path on, with the progress bar
  // and cancel button hidden at start.
  EXPECT_EQ(view.engine_box()->currentData().toString(), "quadsalt");
  EXPECT_EQ(view.motif_box()->currentData().toString(), "soft");
  EXPECT_TRUE(view.fast_box()->isChecked());
  EXPECT_TRUE(view.progress_bar()->isHidden());
  EXPECT_TRUE(view.cancel_button()->isHidden());
  ASSERT_EQ(view.condition_fields().size(), 5u);
  // The five fields hold Na+, Mg2+, K+, Ca2+ and temperature, in that order, at the default
  // buffer's values.
  const double starts[] = {0.15, 0.002, 0.005, 0.0, 25.0};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(view.condition_fields()[i]->value(), starts[i]);
  EXPECT_EQ(view.status_label()->text(),
            "Choose Excel/Word with name + sequence, or a Tarn Lab output file.");
}

TEST_F(BatchViewTest, CsvFamiliesOrderTintsAndFailures) {
  batch_test::TempDir dir;
  // Two families and ungrouped records; one record is too short to fold.
  const std::string csv =
      "Label,Name,Sequence,Count\n"
      "\"{'cluster': 1}\",a1,GGGAGACTTCGGTCTCCCATGCATGG,10\n"
      "\"{'cluster': 1}\",a2,GGGAGACTTCGGTCTCCCATGCATCC,8\n"
      "\"{'cluster': 2}\",b1,GCGCAAAAGCGCTTTTTTTT,5\n"
      ",u1,ACG,1\n"
      ",u2,GGTTGGTGTGGTTGG,1\n";
  BatchView view;
  view.engine_box()->setCurrentIndex(0);  // seqfold: quick
  // Labels of the form {'cluster': N} make families, and an empty label leaves a record ungrouped.
  ASSERT_TRUE(import_and_wait(view, dir.write("lab.csv", csv)));

  const auto headers = header_labels(view);
  // There are three headers, with the ungrouped group last.
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_TRUE(headers[0]->text().contains("Family 1"));
  EXPECT_TRUE(headers[2]->text().contains("Ungrouped"));
  const auto cards = view.cards();
  ASSERT_EQ(cards.size(), 5u);
  EXPECT_EQ(cards[0]->item().name, "a1");
  EXPECT_EQ(cards[3]->item().name, "u1");
  // u1 has only 3 bases and fails to fold, yet it keeps its card in report order.
  EXPECT_FALSE(cards[3]->item().ok());
  EXPECT_TRUE(cards[0]->item().ok());
  // The failed card says so; folded cards carry their family colour into the thumbnail.
  bool failed_label = false;
  for (QLabel* l : cards[3]->findChildren<QLabel*>()) failed_label |= l->text() == "FAILED";
  EXPECT_TRUE(failed_label);
  // Thumbnails are built on request, so ensure_thumbnail comes before thumbnail() is read.
  cards[0]->ensure_thumbnail();
  ASSERT_NE(cards[0]->thumbnail(), nullptr);
  EXPECT_EQ(cards[0]->thumbnail()->payload()->family_color, cards[0]->item().color);
  EXPECT_EQ(cards[0]->thumbnail()->payload()->conserved_positions,
            cards[0]->item().conserved_positions);
  EXPECT_FALSE(cards[0]->item().conserved_positions.empty());  // shared k-mers in family 1
  EXPECT_NE(cards[0]->item().color, cards[2]->item().color);

  // The status line counts all five records, while the progress format counts the four that folded
  // out of five.
  EXPECT_EQ(view.status_label()->text(), "5 sequences · 4 folded · 1 failed.");
  EXPECT_EQ(view.progress_bar()->format(), "Done 4/5 folded");
  EXPECT_TRUE(view.cancel_button()->isHidden());
  EXPECT_TRUE(view.import_button()->isEnabled());

  // The structures dialog of a card, titled by name and count.
  auto payloads = structure_payloads(cards[0]->item());
  ASSERT_FALSE(payloads.empty());
  // A payload title is the name, two spaces, #rank, two spaces, then MFE for the first structure.
  EXPECT_EQ(payloads[0].title, "a1  #1  MFE");
  QWidget* dialog = open_structures_dialog(cards[0], cards[0]->item());
  // The dialog title gives the name and the payload count, and its grid shows one card per
  // payload.
  EXPECT_EQ(dialog->windowTitle().toStdString(),
            "a1  -  " + std::to_string(payloads.size()) + " structure(s)");
  EXPECT_EQ(dialog->findChild<StructureGrid*>()->cards().size(), payloads.size());
  dialog->close();
}

TEST_F(BatchViewTest, EveryReaderKindImports) {
  batch_test::TempDir dir;
  const std::string xlsx_sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c t=\"inlineStr\"><is><t>Sequence</t></is></c>"
      "<c t=\"inlineStr\"><is><t>Label</t></is></c></row>"
      "<row r=\"2\"><c t=\"inlineStr\"><is><t>GGTTGGTGTGGTTGG</t></is></c>"
      "<c t=\"inlineStr\"><is><t>{'cluster': 1}</t></is></c></row>"
      "<row r=\"3\"><c t=\"inlineStr\"><is><t>GCGCAAAAGCGC</t></is></c>"
      "<c t=\"inlineStr\"><is><t>{'cluster': 1}</t></is></c></row>"
      "</sheetData></worksheet>";
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  // The files cover TSV with seq and cluster columns, plain and gzipped FASTQ, free text of name
  // and sequence lines, and a two-part xlsx whose cells are inline strings. fastq_of reads are all
  // distinct, so none of them merge into one card.
  const struct {
    std::string path;
    std::size_t records;
  } files[] = {
      {dir.write("t.tsv", "seq\tcluster\nACGTACGTTTACGT\t4\nGGGAAACCCAAA\t4\n"), 2},
      {dir.write("r.fastq", fastq_of(6, 24)), 6},
      {dir.gzip("r.fastq.gz", fastq_of(3, 24)), 3},
      {dir.write("free.txt", "TBA GGTTGGTGTGGTTGG\nother GCGCAAAAGCGC\n"), 2},
      {dir.zip("book.xlsx",
               {{"[Content_Types].xml", types}, {"xl/worksheets/sheet1.xml", xlsx_sheet}}),
       2},
  };
  BatchView view;
  view.engine_box()->setCurrentIndex(0);
  // Every import replaces the cards in the same view, so the count matches that file alone.
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(import_and_wait(view, f.path));
    EXPECT_EQ(view.cards().size(), f.records);
    // Report order: each card's index is its place.
    for (std::size_t i = 0; i < view.cards().size(); ++i)
      EXPECT_EQ(view.cards()[i]->item().index, static_cast<long long>(i));
  }
}

TEST_F(BatchViewTest, ReadErrorsKeepThePreviousCards) {
  batch_test::TempDir dir;
  BatchView view;
  view.engine_box()->setCurrentIndex(0);
  ASSERT_TRUE(import_and_wait(view, dir.write("ok.tsv", "seq\nACGTACGTTTACGT\n")));
  ASSERT_EQ(view.cards().size(), 1u);
  // A failed read says why in its box and in the status line, and leaves no "Reading …" and
  // no progress bar standing; the previous cards stay.
  const struct {
    std::string name, bytes, message;
  } bad[] = {
      {"none.csv", "a,b\nc,d\n", "none.csv has no recognizable name/sequence rows"},
      {"garbage.txt", "\x01\x02 this is not a sequence file %%%\n",
       "no sequences found in garbage.txt"},
      {"cut.fastq", "@r1\nACGT\n", "cut.fastq ended inside a FASTQ record near line 4"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    BoxWatcher boxes;
    ASSERT_TRUE(import_and_wait(view, dir.write(b.name, b.bytes)));
    ASSERT_TRUE(spin_until([&] { return !boxes.texts.empty(); }, 5000));
    EXPECT_EQ(boxes.texts[0].toStdString(), b.message);
    EXPECT_EQ(view.status_label()->text().toStdString(), "Import failed: " + b.message);
    EXPECT_FALSE(view.status_label()->text().contains("Reading"));
    EXPECT_TRUE(view.progress_bar()->isHidden());
    // QProgressBar::reset leaves the value one below the minimum, which tells an emptied bar apart
    // from one standing at zero.
    EXPECT_LT(view.progress_bar()->value(), view.progress_bar()->minimum());  // reset: empty
    EXPECT_TRUE(view.cancel_button()->isHidden());
    EXPECT_TRUE(view.import_button()->isEnabled());
    EXPECT_EQ(view.cards().size(), 1u);
  }
  // The next good import starts clean.
  ASSERT_TRUE(import_and_wait(view, dir.write("ok2.tsv", "seq\nGCGCAAAAGCGC\n")));
  // The next success says 1 sequence in the singular, sets the status colour to #555 and shows the
  // progress bar again.
  EXPECT_EQ(view.status_label()->text(), "1 sequence · 1 folded · 0 failed.");
  EXPECT_EQ(view.status_label()->styleSheet(), "color: #555;");
  EXPECT_FALSE(view.progress_bar()->isHidden());
}

TEST_F(BatchViewTest, NamedFamiliesGroupAfterNumberedOnesInNaturalOrder) {
  batch_test::TempDir dir;
  // Family names in words, numbers and blanks in one column.
  const std::string csv =
      "Family,Name,Sequence\n"
      "famB,b1,GGGAGACTTCGGTCTCCCATGCATGG\n"
      "famA,a1,GCGCAAAAGCGCTTTTTTTT\n"
      "fam10,t1,GGTTGGTGTGGTTGG\n"
      "2,n1,ACGTACGTTTACGTACGT\n"
      "famA,a2,GCGCAAAAGCGCTTTTTTAT\n"
      "fam2,w1,GGGAAACCCAAAGGGAAACCC\n"
      ",u1,CCCCAAAAGGGGTTTT\n"
      "famB,b2,GGGAGACTTCGGTCTCCCATGCATCC\n";
  BatchView view;
  view.engine_box()->setCurrentIndex(0);  // seqfold: quick
  // Numbered families come first, then named ones in natural order, so fam2 sorts before fam10.
  // Ungrouped records come last, and records keep their file order within a family.
  ASSERT_TRUE(import_and_wait(view, dir.write("families.csv", csv)));

  const auto headers = header_labels(view);
  ASSERT_EQ(headers.size(), 6u);
  // The family given by the bare number 2 is headed Family 1.
  const char* const labels[] = {"Family 1", "fam2", "fam10", "famA", "famB", "Ungrouped"};
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_TRUE(headers[i]->text().contains(QStringLiteral("<b>%1</b>").arg(labels[i])))
        << headers[i]->text().toStdString();
  std::vector<std::string> names;
  for (BatchCard* card : view.cards()) names.push_back(card->item().name);
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "w1", "t1", "a1", "a2", "b1", "b2", "u1"}));
  // One family, one colour; named families are real families with palette colours.
  const auto cards = view.cards();
  // Cards 3 and 4 belong to famA, 5 and 6 to famB, and card 7 is the ungrouped u1.
  EXPECT_EQ(cards[3]->item().color, cards[4]->item().color);
  EXPECT_EQ(cards[5]->item().color, cards[6]->item().color);
  EXPECT_NE(cards[3]->item().color, cards[5]->item().color);
  EXPECT_NE(cards[3]->item().color, cards[7]->item().color);
  EXPECT_EQ(cards[7]->item().family, -1);
  // headers[3] is famA, holding a1 and a2.
  EXPECT_TRUE(headers[3]->text().contains("2 sequences"));
}

TEST_F(BatchViewTest, ReadNamesTitleCardsAndStructureDialogs) {
  batch_test::TempDir dir;
  // Two identical reads (one card, named by the first), one more read, one nameless read.
  const std::string fastq =
      "@M0042:7:1101:15589 1:N:0:1\nGGGAGACTTCGGTCTCCCATGCATGG\n+\nIIIIIIIIIIIIIIIIIIIIIIIIII\n"
      "@second_copy\nGGGAGACTTCGGTCTCCCATGCATGG\n+\nIIIIIIIIIIIIIIIIIIIIIIIIII\n"
      "@clone_9\tsample A\nGCGCAAAAGCGCTTTTTTTT\n+\nIIIIIIIIIIIIIIIIIIII\n"
      "@\nGGTTGGTGTGGTTGG\n+\nIIIIIIIIIIIIIII\n";
  // FASTA names are the first word of the header, split sequence lines are joined, and lower case
  // is read as upper. A header with no sequence still makes a card, and that card fails.
  const std::string fasta =
      ">TBA thrombin binder, 15 nt\nGGTTGGTG\nTGGTTGG\n"
      ">hairpin_1\ngcgcaaaagcgc\n"
      ">empty record\n";
  struct Expect {
    std::string name;
    long long count;
    bool ok;
  };
  // In FASTQ the name ends at the first space or tab. Two identical reads make one card with count
  // 2 under the first name, and a read with an empty name is titled by its sequence. Gzipped files
  // read like plain ones, and a .txt file holding FASTA is read as FASTA.
  const struct {
    std::string path;
    std::vector<Expect> cards;
  } files[] = {
      {dir.write("reads.fastq", fastq),
       {{"M0042:7:1101:15589", 2, true}, {"clone_9", 1, true}, {"GGTTGGTGTGGTTGG", 1, true}}},
      {dir.gzip("reads.fq.gz", fastq),
       {{"M0042:7:1101:15589", 2, true}, {"clone_9", 1, true}, {"GGTTGGTGTGGTTGG", 1, true}}},
      {dir.write("aptamers.fasta", fasta),
       {{"TBA", 1, true}, {"hairpin_1", 1, true}, {"empty", 1, false}}},
      {dir.gzip("aptamers.fa.gz", fasta),
       {{"TBA", 1, true}, {"hairpin_1", 1, true}, {"empty", 1, false}}},
      {dir.write("pasted.txt", fasta),
       {{"TBA", 1, true}, {"hairpin_1", 1, true}, {"empty", 1, false}}},
  };
  BatchView view;
  view.engine_box()->setCurrentIndex(0);
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(import_and_wait(view, f.path));
    const auto cards = view.cards();
    ASSERT_EQ(cards.size(), f.cards.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
      SCOPED_TRACE(f.cards[i].name);
      EXPECT_EQ(cards[i]->item().name, f.cards[i].name);
      EXPECT_EQ(cards[i]->item().count, f.cards[i].count);
      EXPECT_EQ(cards[i]->item().ok(), f.cards[i].ok);
      // The card's title line carries the name.
      bool titled = false;
      for (QLabel* l : cards[i]->findChildren<QLabel*>())
        titled |= l->toolTip().toStdString() == f.cards[i].name;
      EXPECT_TRUE(titled);
      // Failed records have no structures to check.
      if (!f.cards[i].ok) continue;
      const auto payloads = structure_payloads(cards[i]->item());
      ASSERT_FALSE(payloads.empty());
      EXPECT_EQ(payloads[0].title, f.cards[i].name + "  #1  MFE");
    }
  }
  // The TBA record's sequence lines are joined; its card folds the whole 15 nt.
  EXPECT_EQ(view.cards()[0]->item().sequence, "GGTTGGTGTGGTTGG");
  // hairpin_1 was written in lower case and reads back in upper case. Both checks look at the last
  // file imported, pasted.txt.
  EXPECT_EQ(view.cards()[1]->item().sequence, "GCGCAAAAGCGC");
}

TEST_F(BatchViewTest, OneDefaultBufferForWindowBatchAndCommandLine) {
  MainWindow window;
  auto* view = named<BatchView>(window, "batchView");
  // One buffer must reach the main window's fields, the batch view's fields, the command line's
  // fold output and run_batch.
  const coilwork::Buffer d = coilwork::DEFAULT_BUFFER;
  // The values a selection buffer has: 150 mM Na+, 2 mM Mg2+, 5 mM K+, no Ca2+, 25 °C.
  EXPECT_EQ(d, (coilwork::Buffer{
                   .temp_c = 25.0, .na_m = 0.15, .mg_m = 0.002, .k_m = 0.005, .ca_m = 0.0}));
  // Each main-window field named here is paired with the batch slot that holds the same ion or the
  // temperature.
  const struct {
    const char* window_field;
    std::size_t batch_slot;
    double value;
  } fields[] = {{"naField", 0, d.na_m},
                {"mgField", 1, d.mg_m},
                {"kField", 2, d.k_m},
                {"caField", 3, d.ca_m},
                {"tempField", 4, d.temp_c}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.window_field);
    EXPECT_DOUBLE_EQ(named<SliderField>(window, f.window_field)->value(), f.value);
    EXPECT_DOUBLE_EQ(view->condition_fields()[f.batch_slot]->value(), f.value);
  }
  // The command line folds in the same buffer when none is named, and its help says which.
  QProcess cli;
  // TESSARIN_CLI is the command-line binary. Only seqfold is chosen and no buffer option is
  // passed, so its JSON reports the default buffer.
  cli.start(QStringLiteral(TESSARIN_CLI), {QStringLiteral("fold"), QStringLiteral("GCGCAAAAGCGC"),
                                           QStringLiteral("--engine"), QStringLiteral("seqfold")});
  ASSERT_TRUE(cli.waitForFinished(60000));
  // Only the first line of stdout is parsed, as a JSON object; if that fails, stderr is printed to
  // show why.
  const auto line = QJsonDocument::fromJson(cli.readAllStandardOutput().split('\n').first());
  ASSERT_TRUE(line.isObject()) << cli.readAllStandardError().toStdString();
  EXPECT_DOUBLE_EQ(line["temp_c"].toDouble(), d.temp_c);
  EXPECT_DOUBLE_EQ(line["na_m"].toDouble(), d.na_m);
  EXPECT_DOUBLE_EQ(line["mg_m"].toDouble(), d.mg_m);
  EXPECT_DOUBLE_EQ(line["k_m"].toDouble(), d.k_m);
  EXPECT_DOUBLE_EQ(line["ca_m"].toDouble(), d.ca_m);
  for (const char* command : {"fold", "batch"}) {
    QProcess help;
    help.start(QStringLiteral(TESSARIN_CLI),
               {QString::fromLatin1(command), QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(60000));
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    // The help texts of both fold and batch list the defaults in these exact units.
    EXPECT_TRUE(text.contains("--temp 25 °C, --na 0.15 M, --mg 0.002 M, --k 0.005 M, --ca 0 M"))
        << command;
  }
  // A batch run given no buffer uses the same one.
  EXPECT_EQ(coilwork::batch::run_batch({}, {}).conditions, d);
}

TEST_F(BatchViewTest, BufferSpinBoxesAreWhollyVisibleAt1280Pixels) {
  MainWindow window;
  window.resize(1280, 800);
  window.show();
  window.switch_workspace(QStringLiteral("batch"));
  auto* view = named<BatchView>(window, "batchView");
  // Lets the layout run after show before any positions are read.
  coilwork::gui::testing::spin_events(100);
  // A wider window would mean the layout needs more than 1280 px.
  ASSERT_LE(window.width(), 1280);
  const QRect visible = view->rect();
  int previous_right = -1;
  // With the window at 1280 by 800 and the batch workspace showing, each buffer spin box must fit
  // inside the view and inside its own field. It must also be no narrower than its size hint and
  // start after the previous spin box ends.
  for (SliderField* field : view->condition_fields()) {
    SCOPED_TRACE(field->caption_label()->text().toStdString());
    QDoubleSpinBox* spin = field->spin_box();
    const QRect box(spin->mapTo(view, QPoint(0, 0)), spin->size());
    // Inside the view and inside its own field, wide enough for its text and arrows, and
    // clear of the next field.
    EXPECT_TRUE(visible.contains(box)) << box.right() << " > " << visible.right();
    EXPECT_TRUE(QRect(QPoint(0, 0), field->size()).contains(QRect(spin->pos(), spin->size())));
    EXPECT_GE(spin->width(), spin->sizeHint().width());
    const QRect caption(field->caption_label()->mapTo(view, QPoint(0, 0)),
                        field->caption_label()->size());
    // Fields run from left to right: each caption starts to the right of the previous spin box, so
    // no two fields overlap.
    EXPECT_GT(caption.left(), previous_right);
    previous_right = box.right();
  }
}

TEST_F(BatchViewTest, CancelKeepsTheFoldedCardsAndASecondImportIsRefused) {
  batch_test::TempDir dir;
  // 400 distinct reads of 70 nt, enough work for the run to be caught part-way.
  const std::string big = dir.write("big.fastq", fastq_of(400, 70));
  BatchView view;
  // One job with the fast path off slows the run enough to be seen part-way.
  view.set_jobs(1);
  view.fast_box()->setChecked(false);  // the reference path: slow enough to catch mid-run
  ASSERT_TRUE(view.import_path(QString::fromStdString(big)));
  // Cards appear while the run goes on, and two of them are enough to know it has started.
  ASSERT_TRUE(spin_until([&] { return view.cards().size() >= 2; }, 60000));
  {
    BoxWatcher boxes;
    // A second import during a run is refused at once with false and explained in a box.
    EXPECT_FALSE(view.import_path(QString::fromStdString(big)));
    ASSERT_TRUE(spin_until([&] { return !boxes.texts.empty(); }, 5000));
    EXPECT_TRUE(boxes.texts[0].startsWith("A batch import is already running."));
  }
  view.cancel();
  ASSERT_TRUE(spin_until([&] { return !view.is_running(); }, 10000));
  const std::size_t shown = view.cards().size();
  // Cancelling keeps the cards folded so far: at least the two already seen, and fewer than all
  // 400.
  EXPECT_GE(shown, 2u);
  EXPECT_LT(shown, 400u);
  EXPECT_TRUE(view.status_label()->text().startsWith("Cancelled: "));
  EXPECT_TRUE(view.import_button()->isEnabled());
}

TEST_F(BatchViewTest, DestroyedMidRunWithoutACrash) {
  batch_test::TempDir dir;
  const std::string big = dir.write("big.fastq", fastq_of(400, 70));
  // Held in a unique_ptr so the view can be destroyed while its worker is busy.
  auto view = std::make_unique<BatchView>();
  view->fast_box()->setChecked(false);
  ASSERT_TRUE(view->import_path(QString::fromStdString(big)));
  ASSERT_TRUE(spin_until([&] { return !view->cards().empty(); }, 60000));
  view.reset();  // cancels and waits for the worker
  // Lets any events still queued be delivered after the view is gone; the test passes if nothing
  // crashes.
  coilwork::gui::testing::spin_events(50);
  SUCCEED();
}

TEST_F(BatchViewTest, FamilyHeaderListsTenKmersThenTheRest) {
  coilwork::batch::FamilyGroup family;
  family.label = "Family 1";
  family.color = "#1f77b4";
  // There are twelve k-mers, K100 to K111. The header shows ten of them, through K109, and +2 for
  // the other two.
  for (int i = 0; i < 12; ++i) family.conserved_kmers.push_back("K" + std::to_string(100 + i));
  // Only the number of items matters here; the items themselves are default-constructed.
  family.items.resize(2);
  family.total_count = 15;
  const QString html = family_header_html(family);
  EXPECT_TRUE(html.contains("K109 +2"));
  EXPECT_FALSE(html.contains("K110"));
  EXPECT_TRUE(html.contains("2 sequences"));
  EXPECT_TRUE(html.contains("15 reads"));
  family.conserved_kmers.clear();
  // With no k-mers, the header says that none were detected.
  EXPECT_TRUE(family_header_html(family).contains("conserved region: none detected"));
  // One of each is singular.
  family.items.resize(1);
  family.total_count = 1;
  const QString single = family_header_html(family);
  EXPECT_TRUE(single.contains("1 sequence")) << single.toStdString();
  EXPECT_TRUE(single.contains("1 read")) << single.toStdString();
  EXPECT_FALSE(single.contains("1 reads"));
  EXPECT_FALSE(single.contains("1 sequences"));
}

TEST_F(BatchViewTest, MainWindowHoldsTheViewAsItsSecondWorkspace) {
  MainWindow window;
  auto* view = named<BatchView>(window, "batchView");
  ASSERT_NE(view, nullptr);
  // switch_workspace("batch") brings the view named batchView to the front of the workspaces
  // stack.
  window.switch_workspace(QStringLiteral("batch"));
  EXPECT_EQ(named<QStackedWidget>(window, "workspaces")->currentWidget(), view);
}
