// The batch workspace driven offscreen: imports of real files through the readers and the
// engines on the worker thread, families, order, tints, failures, progress texts, cancel,
// a refused second import and a view destroyed mid-run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <memory>

#include "../../batch/fixtures.hpp"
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

std::vector<QLabel*> header_labels(const BatchView& view) {
  std::vector<QLabel*> out;
  for (QLabel* label : view.body()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    if (label->text().contains(QStringLiteral(" read")) && !label->text().contains(" families"))
      out.push_back(label);
  return out;
}

// n distinct DNA sequences of a family-like shape.
std::string fastq_of(int n, int length) {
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

  static bool import_and_wait(BatchView& view, const std::string& path, int timeout_ms = 60000) {
    if (!view.import_path(QString::fromStdString(path))) return false;
    return spin_until([&] { return !view.is_running(); }, timeout_ms);
  }
};

}  // namespace

TEST_F(BatchViewTest, ControlsAtStart) {
  BatchView view;
  EXPECT_EQ(view.engine_box()->currentData().toString(), "quadsalt");
  EXPECT_EQ(view.motif_box()->currentData().toString(), "soft");
  EXPECT_TRUE(view.fast_box()->isChecked());
  EXPECT_TRUE(view.progress_bar()->isHidden());
  EXPECT_TRUE(view.cancel_button()->isHidden());
  ASSERT_EQ(view.condition_fields().size(), 5u);
  const double starts[] = {0.15, 0.002, 0.0, 0.0, 25.0};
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
  ASSERT_TRUE(import_and_wait(view, dir.write("lab.csv", csv)));

  const auto headers = header_labels(view);
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_TRUE(headers[0]->text().contains("Family 1"));
  EXPECT_TRUE(headers[2]->text().contains("Ungrouped"));
  const auto cards = view.cards();
  ASSERT_EQ(cards.size(), 5u);
  EXPECT_EQ(cards[0]->item().name, "a1");
  EXPECT_EQ(cards[3]->item().name, "u1");
  EXPECT_FALSE(cards[3]->item().ok());
  EXPECT_TRUE(cards[0]->item().ok());
  // The failed card says so; folded cards carry their family colour into the thumbnail.
  bool failed_label = false;
  for (QLabel* l : cards[3]->findChildren<QLabel*>()) failed_label |= l->text() == "FAILED";
  EXPECT_TRUE(failed_label);
  cards[0]->ensure_thumbnail();
  ASSERT_NE(cards[0]->thumbnail(), nullptr);
  EXPECT_EQ(cards[0]->thumbnail()->payload()->family_color, cards[0]->item().color);
  EXPECT_EQ(cards[0]->thumbnail()->payload()->conserved_positions,
            cards[0]->item().conserved_positions);
  EXPECT_FALSE(cards[0]->item().conserved_positions.empty());  // shared k-mers in family 1
  EXPECT_NE(cards[0]->item().color, cards[2]->item().color);

  EXPECT_EQ(view.status_label()->text(), "5 sequences · 4 folded · 1 failed.");
  EXPECT_EQ(view.progress_bar()->format(), "Done 4/5 folded");
  EXPECT_TRUE(view.cancel_button()->isHidden());
  EXPECT_TRUE(view.import_button()->isEnabled());

  // The structures dialog of a card, titled by name and count.
  auto payloads = structure_payloads(cards[0]->item());
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads[0].title, "a1  #1  MFE");
  QWidget* dialog = open_structures_dialog(cards[0], cards[0]->item());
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
  BoxWatcher boxes;
  ASSERT_TRUE(import_and_wait(view, dir.write("none.csv", "a,b\nc,d\n")));
  ASSERT_TRUE(spin_until([&] { return !boxes.texts.empty(); }, 5000));
  EXPECT_EQ(boxes.texts[0], "none.csv has no recognizable name/sequence rows");
  EXPECT_EQ(view.cards().size(), 1u);
  EXPECT_EQ(view.progress_bar()->format(), "Batch failed");
}

TEST_F(BatchViewTest, CancelKeepsTheFoldedCardsAndASecondImportIsRefused) {
  batch_test::TempDir dir;
  const std::string big = dir.write("big.fastq", fastq_of(400, 70));
  BatchView view;
  view.set_jobs(1);
  view.fast_box()->setChecked(false);  // the reference path: slow enough to catch mid-run
  ASSERT_TRUE(view.import_path(QString::fromStdString(big)));
  ASSERT_TRUE(spin_until([&] { return view.cards().size() >= 2; }, 60000));
  {
    BoxWatcher boxes;
    EXPECT_FALSE(view.import_path(QString::fromStdString(big)));
    ASSERT_TRUE(spin_until([&] { return !boxes.texts.empty(); }, 5000));
    EXPECT_TRUE(boxes.texts[0].startsWith("A batch import is already running."));
  }
  view.cancel();
  ASSERT_TRUE(spin_until([&] { return !view.is_running(); }, 10000));
  const std::size_t shown = view.cards().size();
  EXPECT_GE(shown, 2u);
  EXPECT_LT(shown, 400u);
  EXPECT_TRUE(view.status_label()->text().startsWith("Cancelled: "));
  EXPECT_TRUE(view.import_button()->isEnabled());
}

TEST_F(BatchViewTest, DestroyedMidRunWithoutACrash) {
  batch_test::TempDir dir;
  const std::string big = dir.write("big.fastq", fastq_of(400, 70));
  auto view = std::make_unique<BatchView>();
  view->fast_box()->setChecked(false);
  ASSERT_TRUE(view->import_path(QString::fromStdString(big)));
  ASSERT_TRUE(spin_until([&] { return !view->cards().empty(); }, 60000));
  view.reset();  // cancels and waits for the worker
  coilwork::gui::testing::spin_events(50);
  SUCCEED();
}

TEST_F(BatchViewTest, FamilyHeaderListsTenKmersThenTheRest) {
  coilwork::batch::FamilyGroup family;
  family.label = "Family 1";
  family.color = "#1f77b4";
  for (int i = 0; i < 12; ++i) family.conserved_kmers.push_back("K" + std::to_string(100 + i));
  family.items.resize(2);
  family.total_count = 15;
  const QString html = family_header_html(family);
  EXPECT_TRUE(html.contains("K109 +2"));
  EXPECT_FALSE(html.contains("K110"));
  EXPECT_TRUE(html.contains("2 sequences"));
  EXPECT_TRUE(html.contains("15 reads"));
  family.conserved_kmers.clear();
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
  window.switch_workspace(QStringLiteral("batch"));
  EXPECT_EQ(named<QStackedWidget>(window, "workspaces")->currentWidget(), view);
}
