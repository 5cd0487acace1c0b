// The main window's fold road driven as a user drives it: type a sequence, click Fold, read
// the cards. Titles and order, candidate-set probabilities, the Max # cap and the coverage
// rule, the quadsalt alternatives after the ranked set, status texts, validation and fold
// errors in the "Tessarin" box, Re-fold from an edited card, and requests during a fold.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_scene.hpp"
#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::named;

using coilwork::gui::testing::BoxWatcher;

using testing::ensure_app;

constexpr const char* TBA = "GGTTGGTGTGGTTGG";
constexpr const char* APTAMER_40 = "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT";

// Waits for the fold started last (folds run on a worker thread) to reach the window.
void wait_for_fold(const MainWindow& w) {
  ASSERT_TRUE(testing::spin_until([&] { return !w.fold_running(); }, 120000));
}

// Reaches the protected actions, as the menu and shortcuts will; a request returns once the
// fold it started has been displayed.
class TestWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  void request_fold() {
    on_fold();
    wait_for_fold(*this);
  }
  void request_refold() {
    on_refold();
    wait_for_fold(*this);
  }
  void start_fold() { on_fold(); }
  void start_refold() { on_refold(); }
};

class MainWindowFoldTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }

  // Types the sequence into the box as a user would and clicks Fold.
  static void type_and_fold(MainWindow& w, const QString& sequence) {
    named<QLineEdit>(w, "sequenceEdit")->clear();
    QTest::keyClicks(named<QLineEdit>(w, "sequenceEdit"), sequence);
    QTest::mouseClick(named<QPushButton>(w, "foldButton"), Qt::LeftButton);
    wait_for_fold(w);
  }
  static void select_engine(MainWindow& w, const char* key) {
    named<QComboBox>(w, "engineCombo")
        ->setCurrentIndex(named<QComboBox>(w, "engineCombo")->findData(QString::fromLatin1(key)));
  }
  static std::vector<QString> titles(const MainWindow& w) {
    std::vector<QString> out;
    for (StructureCard* card : named<StructureGrid>(w, "structureGrid")->cards())
      out.push_back(card->title_label()->text());
    return out;
  }
  static std::vector<std::shared_ptr<StructurePayload>> payloads(const MainWindow& w) {
    std::vector<std::shared_ptr<StructurePayload>> out;
    for (StructureView* view : named<StructureGrid>(w, "structureGrid")->structure_views())
      out.push_back(view->payload());
    return out;
  }
  static std::vector<QString> messages(const QSignalSpy& spy) {
    std::vector<QString> out;
    for (const auto& args : spy) out.push_back(args.at(0).toString());
    return out;
  }
};

TEST_F(MainWindowFoldTest, ThrombinAptamerWithPotassiumShowsTheQuadruplexMfeThenTheHairpinView) {
  TestWindow w;
  w.show();
  named<SliderField>(w, "naField")->setValue(0.5);
  named<SliderField>(w, "mgField")->setValue(0.01);
  named<SliderField>(w, "kField")->setValue(0.1);
  QSignalSpy finished(&w, &MainWindow::sig_fold_finished);
  type_and_fold(w, TBA);

  ASSERT_EQ(finished.count(), 1);
  EXPECT_TRUE(finished.at(0).at(0).toBool());
  // The antiparallel fold's channel sites hold K+ 0.1 M far better than Na+ 0.5 M, so the tag
  // names potassium, as the energy model credits it; the pairless alternative is no hairpin.
  ASSERT_EQ(titles(w), (std::vector<QString>{"MFE  ·  antiparallel  ·  K⁺  [quadsalt]",
                                             "Open chain  [quadsalt, no G4]"}));
  const auto shown = payloads(w);
  EXPECT_EQ(shown[0]->dot_bracket, "++..++...++..+~");
  EXPECT_EQ(shown[0]->category, "g4");
  EXPECT_TRUE(shown[0]->compact);  // two cards share the grid
  EXPECT_GT(*shown[0]->boltzmann_probability, 0.99);
  EXPECT_FALSE(shown[1]->boltzmann_probability.has_value());
  EXPECT_TRUE(named<StructureGrid>(w, "structureGrid")
                  ->cards()[1]
                  ->energy_label()
                  ->text()
                  .contains("above MFE"));
  EXPECT_FALSE(
      named<StructureGrid>(w, "structureGrid")->cards()[1]->energy_label()->text().contains("P~"));

  // A few kcal/mol, as calorimetry gives for a two-tetrad quadruplex (not tens).
  EXPECT_LT(shown[0]->dg_kcal_mol, -1.0);
  EXPECT_GT(shown[0]->dg_kcal_mol, -8.0);
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QString::fromStdString(fold_ok_status_text(shown[0]->dg_kcal_mol, 2)));
  EXPECT_TRUE(named<QPushButton>(w, "gquadButton")->isEnabled());
  EXPECT_TRUE(named<QProgressBar>(w, "foldProgress")->isHidden());
  EXPECT_TRUE(named<QPushButton>(w, "foldButton")->isEnabled());
  EXPECT_TRUE(named<QPushButton>(w, "refoldButton")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowFoldTest, SuboptimalsOffGiveOneCertainMfeCardWithTicks) {
  TestWindow w;
  named<QCheckBox>(w, "suboptimalsCheck")->setChecked(false);
  named<QCheckBox>(w, "positionNumbersCheck")->setChecked(true);
  type_and_fold(w, "GCGCAAAAGCGC");
  ASSERT_EQ(titles(w), std::vector<QString>{"MFE  [quadsalt]"});
  const auto shown = payloads(w);
  EXPECT_FALSE(shown[0]->compact);
  EXPECT_TRUE(shown[0]->show_position_ticks);
  EXPECT_EQ(shown[0]->engine_name, "quadsalt");
  EXPECT_TRUE(named<StructureGrid>(w, "structureGrid")
                  ->cards()[0]
                  ->energy_label()
                  ->text()
                  .endsWith("  |  P~ 100.0%  (cum. 100.0%)"));
  EXPECT_FALSE(named<QPushButton>(w, "gquadButton")->isEnabled());
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QString::fromStdString(fold_ok_status_text(shown[0]->dg_kcal_mol, 1)));
}

// With "Loose scaffold (SELEX)" off a primer-flanked library member is drawn first as the
// engine's scaffold selection, which the hairpin cards after it undercut: the first card is
// titled as that selection and says why on the card, the status bar says it too, and every
// card tells its distance from the lowest structure shown (the lowest says it is).
TEST_F(MainWindowFoldTest, ScaffoldSelectionIsTitledAndExplainedAndEveryCardMeasuredFromTheLowest) {
  TestWindow w;
  named<QCheckBox>(w, "looseScaffoldCheck")->setChecked(false);
  type_and_fold(w,
                "GACGACATCCAGAGTGACGCCACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGTTGGACACGGTGGCTGTCGTC");
  const auto cards = named<StructureGrid>(w, "structureGrid")->cards();
  ASSERT_GE(cards.size(), 2u);
  EXPECT_EQ(titles(w).front(), "Scaffold view  [quadsalt]");
  const auto shown = payloads(w);
  double lowest = shown.front()->dg_kcal_mol;
  for (const auto& p : shown) lowest = std::min(lowest, p->dg_kcal_mol);
  ASSERT_LT(lowest, shown.front()->dg_kcal_mol - 1.0);  // the hairpins undercut the scaffold
  for (std::size_t k = 0; k < cards.size(); ++k) {
    SCOPED_TRACE(k);
    const QString energy = cards[k]->energy_label()->text();
    const double above = shown[k]->dg_kcal_mol - lowest;
    EXPECT_FALSE(energy.contains("above MFE")) << energy.toStdString();
    if (above < 0.005)
      EXPECT_TRUE(energy.contains("  (lowest)")) << energy.toStdString();
    else
      EXPECT_TRUE(
          energy.contains(QString::fromStdString(fmt::format("(+{:.2f} above lowest)", above))))
          << energy.toStdString();
    EXPECT_EQ(cards[k]->note_label() != nullptr, k == 0);
  }
  const QLabel* note = cards.front()->note_label();
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains("not the lowest structure")) << note->text().toStdString();
  EXPECT_TRUE(note->toolTip().contains("Loose scaffold (SELEX)"));
  const QString status = w.statusBar()->currentMessage();
  EXPECT_TRUE(status.contains("card 1 is the SELEX scaffold view")) << status.toStdString();
  EXPECT_TRUE(status.contains(QString::fromStdString(
      fmt::format("{:.2f} above the lowest structure shown", shown.front()->dg_kcal_mol - lowest))))
      << status.toStdString();

  // With the switch on the same sequence gives an ordinary MFE card, measured from the MFE.
  named<QCheckBox>(w, "looseScaffoldCheck")->setChecked(true);
  type_and_fold(w,
                "GACGACATCCAGAGTGACGCCACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGTTGGACACGGTGGCTGTCGTC");
  EXPECT_TRUE(titles(w).front().startsWith("MFE"));
  EXPECT_EQ(named<StructureGrid>(w, "structureGrid")->cards().front()->note_label(), nullptr);
}

TEST_F(MainWindowFoldTest, RankedCardsCarryCandidateSetProbabilitiesUnderMaxAndCoverage) {
  struct Case {
    const char* name;
    const char* sequence;
    bool coverage;
    int target, max;
    bool shortfall_note;
  };
  const std::vector<Case> cases = {
      // Every candidate shown: the probabilities add up to 1.
      {"all shown", "GCGCAAAAGCGC", false, 90, 5, false},
      {"coverage off caps at Max #", APTAMER_40, false, 90, 3, false},
      {"coverage on, 90 %", APTAMER_40, true, 90, 5, false},
      {"coverage on, Max # first", APTAMER_40, true, 99, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow w;
    select_engine(w, "seqfold");
    named<QCheckBox>(w, "coverageCheck")->setChecked(c.coverage);
    named<IntSliderField>(w, "coverageTargetField")->setValue(c.target);
    named<IntSliderField>(w, "maxStructuresField")->setValue(c.max);
    QSignalSpy status(w.statusBar(), &QStatusBar::messageChanged);
    type_and_fold(w, c.sequence);

    const auto shown = payloads(w);
    ASSERT_FALSE(shown.empty());
    ASSERT_LE(static_cast<int>(shown.size()), c.max);
    EXPECT_EQ(shown[0]->title, "MFE  [seqfold]");
    double sum = 0.0;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      if (k > 0) {
        EXPECT_TRUE(QString::fromStdString(shown[k]->title).startsWith("Suboptimal #"));
        EXPECT_GE(shown[k]->dg_kcal_mol, shown[k - 1]->dg_kcal_mol);
      }
      sum += *shown[k]->boltzmann_probability;
      EXPECT_NEAR(*shown[k]->cumulative_probability, sum, 1e-9);
      EXPECT_EQ(shown[k]->probability_note, "candidate-set estimate");
    }
    const double target = c.target / 100.0;
    const QString shortfall = QString::fromStdString(coverage_status_text(sum, c.max));
    const std::vector<QString> said = messages(status);
    const bool reported = std::find(said.begin(), said.end(), shortfall) != said.end();
    EXPECT_EQ(reported, c.shortfall_note);
    if (std::string(c.name) == "all shown") {
      EXPECT_EQ(shown.size(), 5u);  // the DNA set's band of GCGCAAAAGCGC within 5 kcal/mol
      EXPECT_NEAR(sum, 1.0, 1e-9);
    } else if (!c.coverage) {
      // Without coverage the search itself asks for only Max # structures, so the candidate
      // set is what is shown.
      EXPECT_EQ(static_cast<int>(shown.size()), c.max);
      EXPECT_NEAR(sum, 1.0, 1e-9);
      EXPECT_FALSE(reported);
    } else if (sum >= target) {
      // Stops at the first card reaching the target.
      EXPECT_LT(sum - *shown.back()->boltzmann_probability, target);
      EXPECT_FALSE(reported);
    } else {
      EXPECT_EQ(static_cast<int>(shown.size()), c.max);
      EXPECT_TRUE(reported);
    }
    // The final word is the Fold OK text.
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QString::fromStdString(fold_ok_status_text(shown[0]->dg_kcal_mol, shown.size())));
  }
}

TEST_F(MainWindowFoldTest, InvalidSequencesAreReportedAndLeaveTheGridAlone) {
  TestWindow w;
  named<QCheckBox>(w, "suboptimalsCheck")->setChecked(false);
  type_and_fold(w, "GCGCAAAAGCGC");
  const auto before = named<StructureGrid>(w, "structureGrid")->cards();
  ASSERT_EQ(before.size(), 1u);

  struct Case {
    QString text, message;
  };
  const std::vector<Case> cases = {
      {"ACG", "sequence too short to fold (need >= 4 nt)"},
      {"ACGTXB", "sequence contains invalid characters for dna: B, X"},
      {"   ", "sequence is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    BoxWatcher boxes;
    QSignalSpy finished(&w, &MainWindow::sig_fold_finished);
    type_and_fold(w, c.text);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.titles[0], "Tessarin");
    EXPECT_EQ(boxes.texts[0], c.message);
    EXPECT_EQ(w.statusBar()->currentMessage(), c.message);
    EXPECT_EQ(finished.count(), 0);  // nothing ran
    EXPECT_EQ(named<StructureGrid>(w, "structureGrid")->cards(), before);
    EXPECT_TRUE(named<QPushButton>(w, "foldButton")->isEnabled());
  }
}

TEST_F(MainWindowFoldTest, FailedForcedFoldIsReportedAndKeepsThePreviousCards) {
  TestWindow w;
  named<QCheckBox>(w, "suboptimalsCheck")->setChecked(false);
  type_and_fold(w, "GCGCAAAAGCGC");
  const auto before = named<StructureGrid>(w, "structureGrid")->cards();
  // Crossing pairs cannot be formed together.
  w.hard_constraints() = {{0, 6}, {3, 10}};
  BoxWatcher boxes;
  QSignalSpy finished(&w, &MainWindow::sig_fold_finished);
  w.request_refold();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.titles[0], "Tessarin");
  EXPECT_EQ(boxes.texts[0],
            "fold failed: the requested forced pairs have no valid joint fold (they may cross "
            "each other or be too close together)");
  ASSERT_EQ(finished.count(), 1);
  EXPECT_FALSE(finished.at(0).at(0).toBool());
  EXPECT_EQ(named<StructureGrid>(w, "structureGrid")->cards(), before);
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->text(), "HC: 2");
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->toolTip(),
            "2 hard-constraint pair(s): (1,7), (4,11)");
  EXPECT_TRUE(named<QProgressBar>(w, "foldProgress")->isHidden());
  EXPECT_TRUE(named<QPushButton>(w, "foldButton")->isEnabled());
  EXPECT_TRUE(named<QPushButton>(w, "refoldButton")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Still usable: a plain Fold empties the constraints and folds again.
  type_and_fold(w, "GCGCAAAAGCGC");
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->text(), "HC: 0");
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->toolTip(),
            "No hard-constraint pairs are active.");
  EXPECT_EQ(titles(w), std::vector<QString>{"MFE  [quadsalt]"});
}

// Fails while the cards of a run are being connected.
class BrokenCardsWindow : public TestWindow {
 public:
  using TestWindow::TestWindow;

 protected:
  void connect_card(StructureCard*) override { throw std::runtime_error("no card today"); }
};

TEST_F(MainWindowFoldTest, FailureWhileBuildingCardsShowsTheMfeAsText) {
  BrokenCardsWindow w;
  named<QCheckBox>(w, "suboptimalsCheck")->setChecked(false);
  BoxWatcher boxes;
  QSignalSpy finished(&w, &MainWindow::sig_fold_finished);
  type_and_fold(w, "GCGCAAAAGCGC");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.titles[0], "Tessarin");
  EXPECT_EQ(boxes.texts[0],
            "rendering structure failed (showing only MFE textually):\nno card today");
  EXPECT_TRUE(named<StructureGrid>(w, "structureGrid")->cards().empty());
  EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("MFE ΔG = -"));
  EXPECT_TRUE(w.statusBar()->currentMessage().endsWith(" kcal/mol, structure = ((((....))))"));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_FALSE(finished.at(0).at(0).toBool());
  EXPECT_TRUE(named<QProgressBar>(w, "foldProgress")->isHidden());
  EXPECT_TRUE(named<QPushButton>(w, "foldButton")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowFoldTest, RefoldTakesTheFirstCardsEditsAndForcesTheConstraints) {
  TestWindow w;
  select_engine(w, "viennarna");
  named<QCheckBox>(w, "suboptimalsCheck")->setChecked(false);
  type_and_fold(w, "GCGCAAAAGCGC");
  ASSERT_EQ(named<StructureGrid>(w, "structureGrid")->cards().size(), 1u);
  // The user changes base 5 on the card and asks for the pair 2-11.
  StructureScene* scene =
      named<StructureGrid>(w, "structureGrid")->structure_views()[0]->scene_obj();
  scene->nucleotide_items()[4]->set_base("T");
  w.hard_constraints().insert({1, 10});
  w.request_refold();
  EXPECT_EQ(named<QLineEdit>(w, "sequenceEdit")->text(), "GCGCTAAAGCGC");
  const auto shown = payloads(w);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->sequence, "GCGCTAAAGCGC");
  EXPECT_EQ(shown[0]->dot_bracket[1], '(');
  EXPECT_EQ(shown[0]->dot_bracket[10], ')');
  EXPECT_EQ(shown[0]->title, "MFE  [viennarna, forced]");
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->text(), "HC: 1");
}

TEST_F(MainWindowFoldTest, ViennaQuadruplexMfeSaysSuboptimalsAreDisabled) {
  TestWindow w;
  select_engine(w, "viennarna");
  named<SliderField>(w, "naField")->setValue(0.01);
  named<SliderField>(w, "kField")->setValue(0.1);
  type_and_fold(w, TBA);
  EXPECT_EQ(titles(w), std::vector<QString>{"MFE  ·  antiparallel  ·  K⁺  [viennarna]"});
  // The explanation follows the fold summary instead of being replaced by it, short enough for
  // a 1280 px window, and the first card says it in full; neither blames another system.
  const QString status = w.statusBar()->currentMessage();
  EXPECT_TRUE(status.startsWith("Fold OK."));
  EXPECT_TRUE(status.endsWith(QString(GQUAD_SUBOPT_DISABLED_SUMMARY))) << status.toStdString();
  EXPECT_LT(w.statusBar()->fontMetrics().horizontalAdvance(status), 1280 - 40);
  EXPECT_FALSE(status.contains("Windows"));
  EXPECT_FALSE(QString(GQUAD_SUBOPT_DISABLED_TEXT).contains("Windows"));
  EXPECT_EQ(named<StructureGrid>(w, "structureGrid")->cards()[0]->toolTip(),
            QString(GQUAD_SUBOPT_DISABLED_TEXT));
}

TEST_F(MainWindowFoldTest, FoldRequestsDuringAFoldAreIgnored) {
  TestWindow w;
  select_engine(w, "seqfold");  // reports progress from its search
  QSignalSpy finished(&w, &MainWindow::sig_fold_finished);
  bool saw_progress = false;
  QObject::connect(named<QProgressBar>(w, "foldProgress"), &QProgressBar::valueChanged, &w,
                   [&](int value) {
                     if (value > 0) saw_progress = true;
                   });
  named<QLineEdit>(w, "sequenceEdit")->setText(APTAMER_40);
  w.start_fold();
  ASSERT_TRUE(w.fold_running());
  EXPECT_FALSE(named<QPushButton>(w, "foldButton")->isEnabled());
  EXPECT_FALSE(named<QPushButton>(w, "refoldButton")->isEnabled());
  EXPECT_TRUE(named<QProgressBar>(w, "foldProgress")->isVisible() || !w.isVisible());
  // Menu, shortcut, Enter and button all ask while the first run is busy.
  named<QLineEdit>(w, "sequenceEdit")->setText("GGGGAAAACCCC");
  w.start_fold();
  w.start_refold();
  QTest::mouseClick(named<QPushButton>(w, "foldButton"), Qt::LeftButton);
  wait_for_fold(w);
  EXPECT_TRUE(saw_progress);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(payloads(w).at(0)->sequence, APTAMER_40);
  testing::spin_events(50);
  EXPECT_EQ(finished.count(), 1);
}

}  // namespace
}  // namespace coilwork::gui
