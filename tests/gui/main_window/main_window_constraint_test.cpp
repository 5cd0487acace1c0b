// Forced pairs through the real window: a pair drawn on a card or in a zoom window reaches the
// "HC:" counter, and the next Re-fold shows only structures that hold it, every card titled with
// the constraint and the engine that folded it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_scene.hpp"
#include "coilwork/gui/structure/zoom_dialog.hpp"
#include "coilwork/layout/layout.hpp"
#include "gui_test_support.hpp"
#include "structure/edit_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::click_base;
using testing::ensure_app;
using testing::named;

// The unconstrained cards of this aptamer leave (22,34) open; many structures hold it.
constexpr const char* APTAMER = "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT";
constexpr int PAIR_I = 21;  // 0-based
constexpr int PAIR_J = 33;

class TestWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  void request_refold() {
    on_refold();
    ASSERT_TRUE(testing::spin_until([this] { return !fold_running(); }, 120000));
  }
};

// Whether the dot-bracket pairs i with j (0-based).
bool holds_pair(const std::string& dot, int i, int j) {
  const auto pairs = layout::pair_indices(dot);
  return std::find(pairs.begin(), pairs.end(), std::pair{i, j}) != pairs.end();
}

class MainWindowConstraintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_app();
    ZoomDialog::set_nonstandard_warning_suppressed(true);
  }
  void TearDown() override { ZoomDialog::set_nonstandard_warning_suppressed(false); }

  static void type_and_fold(MainWindow& w, const QString& sequence) {
    named<QLineEdit>(w, "sequenceEdit")->clear();
    QTest::keyClicks(named<QLineEdit>(w, "sequenceEdit"), sequence);
    QTest::mouseClick(named<QPushButton>(w, "foldButton"), Qt::LeftButton);
    ASSERT_TRUE(testing::spin_until([&] { return !w.fold_running(); }, 120000));
  }
  static std::vector<StructureCard*> cards(const MainWindow& w) {
    return named<StructureGrid>(w, "structureGrid")->cards();
  }
  // Every card holds the pair and its title ends with the label; at least `least` cards.
  static void expect_constrained_cards(const MainWindow& w, const std::string& label,
                                       std::size_t least) {
    const auto shown = cards(w);
    ASSERT_GE(shown.size(), least);
    EXPECT_EQ(shown.front()->title_label()->toolTip().toStdString(), "MFE  " + label);
    for (StructureCard* card : shown) {
      const StructurePayload& p = *card->structure_view()->payload();
      SCOPED_TRACE(p.title);
      EXPECT_TRUE(holds_pair(p.dot_bracket, PAIR_I, PAIR_J)) << p.dot_bracket;
      EXPECT_TRUE(p.title.ends_with("  " + label));
    }
  }
};

TEST_F(MainWindowConstraintTest, APairDrawnOnACardHoldsOnEveryCardOfTheRefold) {
  TestWindow w;
  w.resize(1400, 900);
  w.show();
  named<QComboBox>(w, "engineCombo")
      ->setCurrentIndex(named<QComboBox>(w, "engineCombo")->findData(QStringLiteral("viennarna")));
  type_and_fold(w, APTAMER);
  ASSERT_TRUE(std::ranges::any_of(cards(w), [](StructureCard* card) {
    return !holds_pair(card->structure_view()->payload()->dot_bracket, PAIR_I, PAIR_J);
  }));

  // Drawn on the first card as a user draws it: the base's menu, then the partner base.
  StructureView* view = cards(w).front()->structure_view();
  StructureScene* scene = view->scene_obj();
  testing::when_modal(
      [](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        ASSERT_TRUE(menu);
        for (QAction* action : menu->actions())
          if (action->text().startsWith("Add base pair")) menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
      },
      true);
  scene->show_context_menu_for(scene->nucleotide_items()[PAIR_I], QPoint(50, 50));
  click_base(view, scene, PAIR_J);
  ASSERT_EQ(scene->hard_constraints(), (std::vector<PairKey>{{PAIR_I, PAIR_J}}));
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->text(), "HC: 1");

  w.request_refold();
  expect_constrained_cards(w, "[viennarna, forced]", 3);
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->text(), "HC: 1");
  EXPECT_TRUE(w.statusBar()->currentMessage().contains("Forced pair (22,34) held on every card."))
      << w.statusBar()->currentMessage().toStdString();
}

TEST_F(MainWindowConstraintTest, APairDrawnInTheZoomWindowReachesTheCounterAndTheNextRefold) {
  TestWindow w;
  w.resize(1400, 900);
  w.show();
  type_and_fold(w, APTAMER);  // the default engine, which cannot force pairs
  ASSERT_TRUE(std::ranges::any_of(cards(w), [](StructureCard* card) {
    return !holds_pair(card->structure_view()->payload()->dot_bracket, PAIR_I, PAIR_J);
  }));
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->text(), "HC: 0");

  cards(w).front()->zoom_button()->click();
  QPointer<ZoomDialog> zoom = qobject_cast<ZoomDialog*>(cards(w).front()->zoom_dialog.data());
  ASSERT_TRUE(zoom);
  zoom->add_pair_button()->click();
  click_base(zoom->view(), zoom->scene(), PAIR_I);
  click_base(zoom->view(), zoom->scene(), PAIR_J);
  ASSERT_EQ(zoom->scene()->hard_constraints().size(), 1u);
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->text(), "HC: 1");
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->toolTip(),
            "1 hard-constraint pair(s): (22,34)");
  zoom->hide();
  zoom->deleteLater();

  w.request_refold();
  expect_constrained_cards(w, "[ViennaRNA, forced]", 3);
  const QString status = w.statusBar()->currentMessage();
  EXPECT_TRUE(
      status.contains("Forced pair (22,34) held on every card. quadsalt cannot force "
                      "pairs: ViennaRNA folded them."))
      << status.toStdString();
}

}  // namespace
}  // namespace coilwork::gui
