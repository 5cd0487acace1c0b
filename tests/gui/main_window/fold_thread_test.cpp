// The main window's fold off the GUI thread, driven offscreen: the R2 regression sequences
// (the first card is the fold's own structure, its ΔG is the status bar's and, unless the
// scaffold view is asked for, the lowest shown), Cancel leaving the previous cards, the
// question before a long fold, closing during a fold, Enter in the sequence box and focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::named;

using testing::ensure_app;
using testing::spin_events;
using testing::spin_until;

// A fixed pseudo-random DNA sequence.
std::string random_dna(std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  for (std::size_t k = 0; k < length; ++k) out += "ACGT"[rng() % 4];
  return out;
}

// Answers the long-fold question without a box and remembers it was asked.
class ScriptedWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  LongFoldChoice answer = LongFoldChoice::WithSuboptimals;
  std::vector<FoldCostEstimate> asked;
  void start_fold() { on_fold(); }

 protected:
  LongFoldChoice confirm_long_fold(const FoldCostEstimate& estimate) override {
    asked.push_back(estimate);
    return answer;
  }
};

bool wait_idle(const MainWindow& w, int timeout_ms = 180000) {
  return spin_until([&] { return !w.fold_running(); }, timeout_ms);
}

// The ΔG in "Fold OK. ΔG = {x} kcal/mol. …".
double status_dg(const MainWindow& w) {
  static const QRegularExpression re(QStringLiteral("ΔG = ([-+]?[0-9.]+) kcal/mol"));
  const auto m = re.match(w.statusBar()->currentMessage());
  EXPECT_TRUE(m.hasMatch()) << w.statusBar()->currentMessage().toStdString();
  return m.captured(1).toDouble();
}

std::vector<std::shared_ptr<StructurePayload>> shown(const MainWindow& w) {
  std::vector<std::shared_ptr<StructurePayload>> out;
  for (StructureView* view : named<StructureGrid>(w, "structureGrid")->structure_views())
    out.push_back(view->payload());
  return out;
}

class FoldThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }

  static void fold(ScriptedWindow& w, const std::string& sequence) {
    named<QLineEdit>(w, "sequenceEdit")->setText(QString::fromStdString(sequence));
    w.start_fold();
    ASSERT_TRUE(wait_idle(w));
  }
};

TEST_F(FoldThreadTest, TheFirstCardIsTheFoldsOwnStructureWithTheStatusBarsEnergy) {
  struct Case {
    const char* name;
    std::string sequence;
    double k_m;
    bool fast;
    bool loose;
    bool first_is_lowest;
  };
  const std::vector<Case> cases = {
      // RNA with the fast box on: RNA tables, whatever the box says.
      {"RNA with the fast box on", "GGGAGACUUCGGUCUCCCAUGCAUGGCAUAGCUUCG", 0.1, true, true, true},
      // The band holds a structure below the reference fold: it becomes the MFE.
      {"band below the fold", "GGATACCAAATTCCTCCTTATTCAGGACCT", 0.005, false, true, true},
      // A long DNA fold with the fast box on: the MFE comes from the band's scoring.
      {"120 nt, fast box on", random_dna(120, 7), 0.005, true, true, true},
      // The scaffold view: its selection is the first card even below hairpin alternatives.
      {"scaffold view",
       "GACGACATCCAGAGTGACGCCACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGTTGGACACGGTGGCTGTCGTC", 0.005,
       true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWindow w;
    named<SliderField>(w, "kField")->setValue(c.k_m);
    named<QCheckBox>(w, "fastBackendCheck")->setChecked(c.fast);
    named<QCheckBox>(w, "looseScaffoldCheck")->setChecked(c.loose);
    fold(w, c.sequence);
    const auto cards = shown(w);
    ASSERT_FALSE(cards.empty());
    if (c.first_is_lowest) {
      EXPECT_TRUE(QString::fromStdString(cards[0]->title).startsWith("MFE")) << cards[0]->title;
      EXPECT_NEAR(cards[0]->dg_kcal_mol, status_dg(w), 0.005);
      EXPECT_EQ(cards[0]->delta_from_mfe_kcal_mol, 0.0);
    }
    // After the first card, energy order.
    for (std::size_t k = 2; k < cards.size(); ++k)
      EXPECT_GE(cards[k]->dg_kcal_mol, cards[k - 1]->dg_kcal_mol);
    const double lowest =
        (*std::min_element(cards.begin(), cards.end(), [](const auto& a, const auto& b) {
          return a->dg_kcal_mol < b->dg_kcal_mol;
        }))->dg_kcal_mol;
    if (c.first_is_lowest) {
      EXPECT_DOUBLE_EQ(cards[0]->dg_kcal_mol, lowest);
    } else {
      // The scaffold selection leads although hairpin alternatives fold lower; it says what it
      // is and how far above the lowest structure it lies, and so does the status bar.
      EXPECT_EQ(cards[0]->title, "Scaffold view  [quadsalt]");
      EXPECT_GT(cards[0]->dg_kcal_mol, lowest);
      EXPECT_NEAR(cards[0]->delta_from_mfe_kcal_mol, cards[0]->dg_kcal_mol - lowest, 0.005);
      EXPECT_TRUE(w.statusBar()->currentMessage().contains("scaffold view"))
          << w.statusBar()->currentMessage().toStdString();
    }
    // The grid keeps the first card first whatever its group.
    EXPECT_EQ(
        named<StructureGrid>(w, "structureGrid")->grid_layout()->itemAtPosition(0, 0)->widget(),
        named<StructureGrid>(w, "structureGrid")->cards().front());
    EXPECT_FALSE(w.statusBar()->currentMessage().contains("-0.00"));
  }
}

TEST_F(FoldThreadTest, CancelStopsALongFoldAndKeepsThePreviousCards) {
  ScriptedWindow w;
  w.show();
  named<QCheckBox>(w, "suboptimalsCheck")->setChecked(false);
  fold(w, "GCGCAAAAGCGC");
  const std::vector<StructureCard*> before = named<StructureGrid>(w, "structureGrid")->cards();
  ASSERT_EQ(before.size(), 1u);

  named<QCheckBox>(w, "suboptimalsCheck")->setChecked(true);
  QSignalSpy finished(&w, &MainWindow::sig_fold_finished);
  named<QLineEdit>(w, "sequenceEdit")->setText(QString::fromStdString(random_dna(2000, 11)));
  w.start_fold();
  ASSERT_EQ(w.asked.size(), 1u);  // a 2,000-nt band is announced as long
  EXPECT_GT(w.asked[0].seconds, LONG_FOLD_SECONDS);
  ASSERT_TRUE(w.fold_running());
  EXPECT_TRUE(named<QPushButton>(w, "foldCancelButton")->isVisible());
  EXPECT_TRUE(named<QProgressBar>(w, "foldProgress")->isVisible());
  spin_events(300);  // the window keeps answering meanwhile
  ASSERT_TRUE(w.fold_running());
  QTest::mouseClick(named<QPushButton>(w, "foldCancelButton"), Qt::LeftButton);
  ASSERT_TRUE(wait_idle(w, 30000));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_FALSE(finished.at(0).at(0).toBool());
  EXPECT_EQ(named<StructureGrid>(w, "structureGrid")->cards(), before);
  EXPECT_TRUE(w.statusBar()->currentMessage().contains("cancelled"));
  EXPECT_FALSE(named<QPushButton>(w, "foldCancelButton")->isVisible());
  EXPECT_TRUE(named<QProgressBar>(w, "foldProgress")->isHidden());
  EXPECT_TRUE(named<QPushButton>(w, "foldButton")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(FoldThreadTest, ALongFoldIsAnnouncedAndCanRunWithoutSuboptimals) {
  const std::string long_sequence = random_dna(2000, 5);
  {
    ScriptedWindow w;
    w.answer = LongFoldChoice::WithoutSuboptimals;
    fold(w, long_sequence);
    ASSERT_EQ(w.asked.size(), 1u);
    EXPECT_EQ(w.asked[0].length, 2000u);
    const auto cards = shown(w);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->title, "MFE  [quadsalt]");
    EXPECT_TRUE(named<QCheckBox>(w, "suboptimalsCheck")
                    ->isChecked());  // the choice holds for this fold only
  }
  {
    ScriptedWindow w;
    w.answer = LongFoldChoice::Cancel;
    QSignalSpy finished(&w, &MainWindow::sig_fold_finished);
    named<QLineEdit>(w, "sequenceEdit")->setText(QString::fromStdString(long_sequence));
    w.start_fold();
    EXPECT_FALSE(w.fold_running());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(named<StructureGrid>(w, "structureGrid")->cards().empty());
  }
  {
    // Short folds ask nothing.
    ScriptedWindow w;
    named<QCheckBox>(w, "suboptimalsCheck")->setChecked(false);
    fold(w, "GCGCAAAAGCGC");
    EXPECT_TRUE(w.asked.empty());
  }
}

TEST_F(FoldThreadTest, ClosingTheWindowDuringAFoldStopsItAndWaits) {
  auto* w = new ScriptedWindow;
  w->show();
  named<QLineEdit>(*w, "sequenceEdit")->setText(QString::fromStdString(random_dna(2000, 3)));
  w->start_fold();
  ASSERT_TRUE(w->fold_running());
  spin_events(100);
  w->close();  // returns once the worker thread has ended
  delete w;
  spin_events(20);
}

TEST_F(FoldThreadTest, EnterInTheSequenceBoxFoldsAndFocusStaysWhereTheUserLeftIt) {
  ScriptedWindow w;
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  named<QCheckBox>(w, "suboptimalsCheck")->setChecked(false);
  QSignalSpy finished(&w, &MainWindow::sig_fold_finished);

  named<QLineEdit>(w, "sequenceEdit")->setFocus();
  named<QLineEdit>(w, "sequenceEdit")->setText("GCGCAAAAGCGC");
  QTest::keyClick(named<QLineEdit>(w, "sequenceEdit"), Qt::Key_Return);
  ASSERT_TRUE(wait_idle(w));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(named<StructureGrid>(w, "structureGrid")->cards().size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(),
            static_cast<QWidget*>(named<QLineEdit>(w, "sequenceEdit")));

  // A fold started elsewhere (menu, auto re-fold) leaves the focus in the field being edited.
  named<SliderField>(w, "tempField")->spin_box()->setFocus();
  w.start_fold();
  ASSERT_TRUE(wait_idle(w));
  EXPECT_EQ(QApplication::focusWidget(),
            static_cast<QWidget*>(named<SliderField>(w, "tempField")->spin_box()));
}

}  // namespace
}  // namespace coilwork::gui
