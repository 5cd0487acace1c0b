// Editing gestures on a shown structure scene, driven with real mouse and keyboard events:
// dragging bases and tags, the two-click pair flow, base edits and insertions (through their
// dialogs and the context menu), and snapshot/restore.
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "coilwork/gui/structure/structure_scene.hpp"
#include "coilwork/gui/structure/structure_view.hpp"
#include "edit_test_support.hpp"
#include "gui_test_support.hpp"

using namespace coilwork::gui;
using coilwork::gui::testing::click_base;
using coilwork::gui::testing::drag_base;
using coilwork::gui::testing::point_of;
using coilwork::gui::testing::when_modal;

namespace {

// A 12-nt hairpin: pairs (0,11) (1,10) (2,9) (3,8), loop 4..7.
constexpr const char* HAIRPIN_SEQ = "GCGCAAAAGCGC";
constexpr const char* HAIRPIN_DB = "((((....))))";

StructurePayload payload(const std::string& seq, const std::string& db) {
  StructurePayload p;
  p.sequence = seq;
  p.dot_bracket = db;
  p.title = "edit test";
  return p;
}

double dist(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

QPointF tag_centre(const EndLabel* tag) { return tag->pos() + tag->boundingRect().center(); }

// A main window holding one fitted view, so gestures have a status bar to report to.
class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    coilwork::gui::testing::ensure_app();
    show(payload(HAIRPIN_SEQ, HAIRPIN_DB));
  }

  void show(const StructurePayload& p) {
    window = std::make_unique<QMainWindow>();
    view = new StructureView(p, 500, window.get(), {.fit_to_view = true});
    window->setCentralWidget(view);
    window->statusBar();
    window->resize(700, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    view->fit_structure();
  }

  StructureScene* scene() const { return view->scene_obj(); }
  QString status() const { return window->statusBar()->currentMessage(); }
  QPoint empty_spot() const { return view->mapFromScene(QPointF(2.0, 2.0)); }

  std::unique_ptr<QMainWindow> window;
  StructureView* view = nullptr;
};

TEST_F(EditTest, DragCommitsOnlyWhenSomethingMovedAndLinesFollow) {
  struct Case {
    QPoint by;
    int commits;
  };
  for (const Case& c : {Case{{0, 0}, 0}, Case{{40, 25}, 1}}) {
    QSignalSpy started(scene(), &StructureScene::sig_drag_started);
    QSignalSpy committed(scene(), &StructureScene::sig_drag_committed);
    QSignalSpy moved(scene(), &StructureScene::sig_nucleotide_moved);
    const QPointF before = scene()->nucleotide_items()[2]->pos();
    drag_base(view, scene(), 2, c.by);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(committed.count(), c.commits);
    EXPECT_EQ(moved.isEmpty(), c.commits == 0);
    const QPointF after = scene()->nucleotide_items()[2]->pos();
    EXPECT_EQ(dist(before, after) > 5.0, c.commits == 1);
    // The backbone to both neighbours and the pair bond (2, 9) end at the base.
    EXPECT_EQ(scene()->backbone_items()[1]->line().p2(), after);
    EXPECT_EQ(scene()->backbone_items()[2]->line().p1(), after);
    const QLineF bond = scene()->pair_lines().at({2, 9})->line();
    EXPECT_NEAR(dist(bond.p1(), after), NUCLEOTIDE_RADIUS, 1e-6);
  }
}

TEST_F(EditTest, DraggedTagStaysWhileItsTailFollowsTheBase) {
  EndLabel* tag = scene()->end_label(1);
  QSignalSpy terminus(scene(), &StructureScene::sig_terminus_moved);
  const QPoint from = view->mapFromScene(tag_centre(tag));
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
  QTest::mouseMove(view->viewport(), from + QPoint(30, 30));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, from + QPoint(30, 30));
  ASSERT_GE(terminus.count(), 1);
  EXPECT_EQ(terminus.last().at(0).toInt(), 1);
  const QPointF dropped = tag->pos();

  drag_base(view, scene(), 11, {-35, 20});
  EXPECT_EQ(tag->pos(), dropped);
  const QLineF tail = scene()->end_tail(1)->line();
  EXPECT_EQ(tail.p1(), scene()->nucleotide_items()[11]->pos());
  EXPECT_NEAR(dist(tail.p2(), tag_centre(tag)), 0.0, 1e-6);
}

TEST_F(EditTest, PairFlowTable) {
  // Each case: how picking starts (button hard/annotation, or none), the clicks (a base index or
  // -1 for empty space), then the drawn pairs, the mode signals and whether picking is active.
  struct Case {
    const char* name;
    int start;  // 0 none, 1 button hard, 2 button annotation
    std::vector<int> clicks;
    std::vector<PairKey> hard;
    std::vector<PairKey> annotations;
    std::vector<bool> mode_signals;
    bool still_active;
  };
  const std::vector<Case> cases{
      {"second base lower reports lower first",
       1,
       {7, 3},
       {{3, 7}},
       {},
       {true, true, false},
       false},
      {"annotation kind", 2, {1, 5}, {}, {{1, 5}}, {true, true, false}, false},
      {"empty space while waiting keeps waiting", 1, {-1}, {}, {}, {true}, true},
      {"empty space with an anchor cancels", 1, {4, -1}, {}, {}, {true, true, false}, false},
      {"clicking the anchor again changes nothing", 1, {4, 4}, {}, {}, {true, true}, true},
      {"picking starts only with the button", 0, {4, 6}, {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(payload(HAIRPIN_SEQ, HAIRPIN_DB));
    QSignalSpy mode(scene(), &StructureScene::sig_pair_mode_changed);
    QSignalSpy hard(scene(), &StructureScene::sig_hard_constraint_added);
    if (c.start > 0) scene()->begin_pair_drawing(c.start == 1);
    for (int click : c.clicks) {
      if (click < 0) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, empty_spot());
      } else {
        click_base(view, scene(), click);
      }
    }
    EXPECT_EQ(scene()->hard_constraints(), c.hard);
    EXPECT_EQ(scene()->annotations(), c.annotations);
    std::vector<bool> seen;
    for (const auto& args : mode) seen.push_back(args.at(0).toBool());
    EXPECT_EQ(seen, c.mode_signals);
    EXPECT_EQ(scene()->pair_mode_active(), c.still_active);
    if (!c.hard.empty()) {
      ASSERT_EQ(hard.count(), 1);
      EXPECT_EQ(hard.first().at(0).toInt(), c.hard[0].first);
      EXPECT_EQ(hard.first().at(1).toInt(), c.hard[0].second);
    }
  }
}

TEST_F(EditTest, PickingRingsTheAnchorReportsInTheStatusBarAndEscCancels) {
  scene()->begin_pair_drawing(true);
  EXPECT_EQ(status(), "Click the FIRST base of the pair to connect.");
  click_base(view, scene(), 7);
  EXPECT_EQ(status(),
            "Now click the SECOND base to BASE-PAIR-connect with position 8  (Esc to "
            "cancel).");
  NucleotideItem* anchor = scene()->nucleotide_items()[7];
  EXPECT_EQ(anchor->pen().color(), QColor("#f5a623"));

  QSignalSpy mode(scene(), &StructureScene::sig_pair_mode_changed);
  view->setFocus();
  QTest::keyClick(view->viewport(), Qt::Key_Escape);
  EXPECT_FALSE(scene()->pair_mode_active());
  ASSERT_EQ(mode.count(), 1);
  EXPECT_FALSE(mode.first().at(0).toBool());
  EXPECT_NE(anchor->pen().color(), QColor("#f5a623"));
  // The button toggles: a second press while waiting cancels.
  scene()->begin_pair_drawing(false);
  scene()->begin_pair_drawing(false);
  EXPECT_FALSE(scene()->pair_mode_active());
}

TEST_F(EditTest, DuplicatePairDrawsOneLineButReportsTwice) {
  QSignalSpy annotation(scene(), &StructureScene::sig_annotation_pair_added);
  QSignalSpy pre_edit(scene(), &StructureScene::sig_pre_edit);
  for (int round = 0; round < 2; ++round) {
    scene()->begin_pair_drawing(false);
    click_base(view, scene(), 5);
    click_base(view, scene(), 0);
  }
  EXPECT_EQ(annotation.count(), 2);
  EXPECT_EQ(pre_edit.count(), 2);
  EXPECT_EQ(scene()->annotation_lines().size(), 1u);
  EXPECT_EQ(scene()->annotation_lines().at({0, 5})->kind, KIND_ANNOTATION);
}

TEST_F(EditTest, EditBaseDialogTable) {
  struct Case {
    const char* answer;  // nullptr: Cancel
    QString letter_after;
    int edits;
    QString warning;  // text of the warning box, empty when none
  };
  const std::vector<Case> cases{
      {"u", "U", 1, ""},
      {"  g ", "G", 1, ""},
      {"xyz", "A", 0, "Invalid base: 'XYZ'"},
      {"  ", "A", 0, "Invalid base: ''"},
      {"N", "A", 0, "Invalid base: 'N'"},
      {nullptr, "A", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "cancel");
    show(payload(HAIRPIN_SEQ, HAIRPIN_DB));
    QSignalSpy edited(scene(), &StructureScene::sig_base_edited);
    QSignalSpy pre_edit(scene(), &StructureScene::sig_pre_edit);
    QString label;
    QString warning;
    when_modal([&](QWidget* w) {
      auto* dialog = qobject_cast<QInputDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), "Edit base");
      // Room for the whole title beside the title bar's buttons.
      EXPECT_GE(dialog->width(), dialog->fontMetrics().horizontalAdvance("Edit base") + 200);
      label = dialog->labelText();
      EXPECT_EQ(dialog->textValue(), "A");
      if (!c.answer) {
        dialog->reject();
        return;
      }
      if (!c.warning.isEmpty()) {
        when_modal([&](QWidget* box) {
          auto* message = qobject_cast<QMessageBox*>(box);
          ASSERT_NE(message, nullptr);
          EXPECT_EQ(message->windowTitle(), "Edit base");
          warning = message->text();
          message->accept();
        });
      }
      dialog->setTextValue(c.answer);
      dialog->accept();
    });
    // A double click on base 5 (an A) edits it.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point_of(view, scene(), 5));
    EXPECT_EQ(label, "Position 6, current = A\nEnter new base (A/C/G/T):");
    EXPECT_EQ(scene()->nucleotide_items()[5]->base(), c.letter_after);
    EXPECT_EQ(edited.count(), c.edits);
    EXPECT_EQ(pre_edit.count(), c.edits);
    if (c.edits == 1) {
      EXPECT_EQ(edited.first().at(0).toInt(), 5);
      EXPECT_EQ(edited.first().at(1).toString(), "A");
      EXPECT_EQ(edited.first().at(2).toString(), c.letter_after);
      // Only the letter changed: payload and bonds stay.
      EXPECT_EQ(scene()->payload()->sequence, HAIRPIN_SEQ);
      EXPECT_EQ(scene()->current_sequence()[5], c.letter_after.toStdString()[0]);
    }
    EXPECT_EQ(warning, c.warning);
  }
}

TEST_F(EditTest, InsertAtTheStartOfFourBases) {
  show(payload("GACC", "(..)"));
  const std::vector<Point2D> before = scene()->current_positions();
  EXPECT_EQ(insertion_point(before, 0, 500, 500), (Point2D{before[0].x - 24.0, before[0].y}));
  // Two pairs drawn before the insertion.
  scene()->begin_pair_drawing(true);
  click_base(view, scene(), 1);
  click_base(view, scene(), 3);
  scene()->begin_pair_drawing(true);
  click_base(view, scene(), 0);
  click_base(view, scene(), 3);
  ASSERT_EQ(scene()->hard_constraints(), (std::vector<PairKey>{{0, 3}, {1, 3}}));

  QSignalSpy inserted(scene(), &StructureScene::sig_base_inserted);
  scene()->insert_base(0, " t");
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted.first().at(0).toInt(), 0);
  EXPECT_EQ(scene()->current_sequence(), "TGACC");
  EXPECT_EQ(scene()->payload()->dot_bracket, ".(..)");
  EXPECT_EQ(scene()->hard_constraints(), (std::vector<PairKey>{{1, 4}, {2, 4}}));
  EXPECT_EQ(scene()->nucleotide_items().size(), 5u);
  // The new base sits left of the old first base, on its row (the drawing was re-fitted).
  const auto after = scene()->current_positions();
  EXPECT_LT(after[0].x, after[1].x);
  EXPECT_NEAR(after[0].y, after[1].y, 1e-6);
}

TEST(InsertionPoint, PlacesTheNewBase) {
  const std::vector<Point2D> chain{{0, 0}, {10, 0}, {10, 10}};
  struct Case {
    int position;
    Point2D expected;
  };
  for (const Case& c : {Case{0, {-24, 0}}, Case{3, {34, 10}}, Case{9, {34, 10}}, Case{-2, {-24, 0}},
                        // right of the direction (0,0) → (10,0), y growing downward
                        Case{1, {5, 16}}, Case{2, {-6, 5}}}) {
    const Point2D p = insertion_point(chain, c.position, 200, 100);
    EXPECT_NEAR(p.x, c.expected.x, 1e-9) << c.position;
    EXPECT_NEAR(p.y, c.expected.y, 1e-9) << c.position;
  }
  EXPECT_EQ(insertion_point({}, 0, 200, 100), (Point2D{100, 50}));
  // Two bases on one spot: no division by zero.
  const Point2D same = insertion_point({{3, 3}, {3, 3}}, 1, 200, 100);
  EXPECT_TRUE(std::isfinite(same.x) && std::isfinite(same.y));
}

TEST_F(EditTest, InsertionKeepsEditedLettersAndRefusesBadLetters) {
  when_modal([](QWidget* w) {
    auto* dialog = qobject_cast<QInputDialog*>(w);
    dialog->setTextValue("T");
    dialog->accept();
  });
  scene()->request_edit_base(scene()->nucleotide_items()[4]);
  ASSERT_EQ(scene()->current_sequence(), "GCGCTAAAGCGC");

  for (const char* bad : {"", "x", "-"}) scene()->insert_base(3, bad);
  EXPECT_EQ(scene()->current_sequence(), "GCGCTAAAGCGC");

  scene()->insert_base(100, "a");  // clamped to the end
  EXPECT_EQ(scene()->current_sequence(), "GCGCTAAAGCGCA");
  EXPECT_EQ(scene()->payload()->dot_bracket, "((((....)))).");
}

TEST_F(EditTest, ContextMenuInsertsAfterTheBase) {
  QStringList entries;
  when_modal(
      [&](QWidget* w) {
        auto* menu = qobject_cast<QMenu*>(w);
        ASSERT_NE(menu, nullptr);
        QAction* after = nullptr;
        for (QAction* a : menu->actions()) {
          entries << (a->isSeparator() ? "-" : a->text());
          if (a->text() == "Insert base AFTER pos 3…") after = a;
        }
        ASSERT_NE(after, nullptr);
        when_modal([](QWidget* d) {
          auto* dialog = qobject_cast<QInputDialog*>(d);
          ASSERT_NE(dialog, nullptr);
          EXPECT_EQ(dialog->windowTitle(), "Insert base");
          EXPECT_EQ(dialog->labelText(), "Insert which base at position 4?");
          EXPECT_EQ(dialog->comboBoxItems(), (QStringList{"A", "C", "G", "T", "U"}));
          dialog->setTextValue("U");
          dialog->accept();
        });
        menu->setActiveAction(after);
        QTest::keyClick(menu, Qt::Key_Return);
      },
      true);
  QSignalSpy pre_edit(scene(), &StructureScene::sig_pre_edit);
  QSignalSpy inserted(scene(), &StructureScene::sig_base_inserted);
  scene()->show_context_menu_for(scene()->nucleotide_items()[2], QPoint(50, 50));
  EXPECT_EQ(entries,
            (QStringList{"Edit base (G) at pos 3", "-", "Add base pair → force on Re-fold…",
                         "Add annotation pair (visual only)…", "-", "Insert base BEFORE pos 3…",
                         "Insert base AFTER pos 3…"}));
  EXPECT_EQ(pre_edit.count(), 1);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted.first().at(0).toInt(), 3);
  EXPECT_EQ(scene()->current_sequence(), "GCGUCAAAAGCGC");
}

TEST_F(EditTest, RestoreOfASnapshotReproducesTheDrawing) {
  drag_base(view, scene(), 5, {30, -20});
  scene()->begin_pair_drawing(true);
  click_base(view, scene(), 4);
  click_base(view, scene(), 7);
  scene()->begin_pair_drawing(false);
  click_base(view, scene(), 0);
  click_base(view, scene(), 6);
  scene()->nucleotide_items()[6]->set_base("T");
  const SceneSnapshot saved = scene()->snapshot();

  scene()->relayout();
  scene()->insert_base(2, "A");
  scene()->restore(saved);

  const SceneSnapshot back = scene()->snapshot();
  EXPECT_EQ(back.sequence, "GCGCAATAGCGC");
  EXPECT_EQ(back.dot_bracket, saved.dot_bracket);
  EXPECT_EQ(back.hard, (std::vector<PairKey>{{4, 7}}));
  EXPECT_EQ(back.annotations, (std::vector<PairKey>{{0, 6}}));
  EXPECT_EQ(back.view_mode, saved.view_mode);
  EXPECT_EQ(back.term_user_moved, saved.term_user_moved);
  // Same arrangement up to the re-fit: every distance keeps its ratio to a reference distance.
  const double ref_old = std::hypot(saved.positions[0].x - saved.positions[11].x,
                                    saved.positions[0].y - saved.positions[11].y);
  const double ref_new = std::hypot(back.positions[0].x - back.positions[11].x,
                                    back.positions[0].y - back.positions[11].y);
  for (std::size_t i = 1; i < saved.positions.size(); ++i) {
    const double d_old = std::hypot(saved.positions[i].x - saved.positions[0].x,
                                    saved.positions[i].y - saved.positions[0].y);
    const double d_new = std::hypot(back.positions[i].x - back.positions[0].x,
                                    back.positions[i].y - back.positions[0].y);
    EXPECT_NEAR(d_new / ref_new, d_old / ref_old, 1e-6) << i;
  }
  EXPECT_FALSE(scene()->pair_mode_active());
}

}  // namespace
