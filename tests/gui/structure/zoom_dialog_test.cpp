// The zoom window driven as a user would: buttons, shortcuts and mouse gestures on its view,
// with stand-in re-fold and apply callbacks, and a real grid card around it.
#include "coilwork/gui/structure/zoom_dialog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "coilwork/gui/structure/structure_grid.hpp"
#include "edit_test_support.hpp"
#include "gui_test_support.hpp"

using namespace coilwork::gui;
using coilwork::gui::testing::click_base;
using coilwork::gui::testing::drag_base;
using coilwork::gui::testing::when_modal;

namespace {

// Exercises the zoom window through its public widgets and scene. The fixture builds a main window
// and opens a ZoomDialog with optional re-fold and apply lambdas that record what they receive
// into fixture vectors. Tests then click buttons, send keys, drag bases or send wheel events, and
// read back labels, scene snapshots and undo depth. A modal box blocks in its own event loop, so
// each one is answered by a handler queued with when_modal before the action that opens it.
// Several tests place the dialog under a StructureGrid card so a save goes back into that card.
// The non-standard pair warning switch is class-wide, and SetUp turns it back on for every test.
constexpr const char* HAIRPIN_SEQ = "GCGCAAAAGCGC";
constexpr const char* HAIRPIN_DB = "((((....))))";

// A 12-base chain whose four G–C pairs close a loop of four A; its ΔG of -3.456 appears in headers
// rounded to two places, as -3.46.
StructurePayload hairpin() {
  StructurePayload p;
  p.sequence = HAIRPIN_SEQ;
  p.dot_bracket = HAIRPIN_DB;
  p.title = "MFE";
  p.dg_kcal_mol = -3.456;
  p.category = "hairpin";
  return p;
}

// A chain of `n` bases made of small hairpins, as a long fold's card would hold.
StructurePayload long_fold(std::size_t n) {
  // Whole 12-base hairpin blocks are appended while another still fits, then the rest is padded
  // with unpaired T. For n = 200, sixteen blocks give 192 bases, then 8 dots and 8 T.
  StructurePayload p;
  p.title = "MFE  [quadsalt]";
  p.dg_kcal_mol = -250.0;
  p.category = "hairpin";
  while (p.sequence.size() + 12 <= n) {
    p.sequence += "GCGCAAAAGCGC";
    p.dot_bracket += "((((....))))";
  }
  // Must run before the next line: both pad by n minus the current sequence length, which the next
  // line changes.
  p.dot_bracket += std::string(n - p.sequence.size(), '.');
  p.sequence += std::string(n - p.sequence.size(), 'T');
  return p;
}

// `inner` lies wholly inside `outer`.
::testing::AssertionResult inside(const QRect& inner, const QRect& outer, const char* what) {
  // QRect::contains with a rectangle is true only when every edge of inner lies on or within
  // outer; the failure text prints both rectangles so a failing case shows how far the widget
  // spilled.
  if (outer.contains(inner)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << what << " (" << inner.x() << "," << inner.y() << " " << inner.width() << "x"
         << inner.height() << ") outside (" << outer.x() << "," << outer.y() << " " << outer.width()
         << "x" << outer.height() << ")";
}

StructurePayload quadruplex() {
  StructurePayload p;
  // The tests below expect this category to show the 2D/3D switch that the hairpin's category
  // hides.
  p.sequence = "GGTTGGTGTGGTTGG";
  p.dot_bracket = "++..++...++..++";
  p.title = "G4";
  p.category = "g4";
  return p;
}

// One entry per call of the re-fold lambda, in the order of its four arguments.
struct RefoldCall {
  std::string sequence, category, view_mode;
  std::vector<std::pair<int, int>> forced;
};

// The answer of the next message box: its title and text, then the button pressed.
struct BoxSeen {
  // Filled by the handler queued in answer_box, so it must outlive the box.
  QString title, text;
};
// Queues a one-shot handler for the next modal widget. The handler fails the test unless that
// widget is a QMessageBox, copies its title and text, may tick its check box, then clicks the
// given button. Call it before the action that opens the box, or that action blocks.
void answer_box(BoxSeen* seen, QMessageBox::StandardButton button, bool tick = false) {
  when_modal([seen, button, tick](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    seen->title = box->windowTitle();
    seen->text = box->text();
    // checkBox() may be null when the box offers none; tick is then ignored. The non-standard pair
    // test uses the tick to silence the warning.
    if (tick && box->checkBox()) box->checkBox()->setChecked(true);
    box->button(button)->click();
  });
}

// Restoring re-fits each drawing into the card, so arrangements are compared by shape: every
// distance from the first base relative to the first chain step.
bool same_shape(const std::vector<Point2D>& a, const std::vector<Point2D>& b) {
  // Fewer than two points leave no chain step to scale by, so the shapes count as different.
  if (a.size() != b.size() || a.size() < 2) return false;
  // Each distance from base 0 is divided by the length of the first chain step, so scaling,
  // shifting, rotating or mirroring a drawing leaves every ratio unchanged. Example: b is a
  // doubled; each distance doubles, rb doubles too, and the ratios match within 1e-6.
  auto d = [](const Point2D& p, const Point2D& q) { return std::hypot(p.x - q.x, p.y - q.y); };
  const double ra = d(a[0], a[1]);
  const double rb = d(b[0], b[1]);
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (std::abs(d(a[i], a[0]) / ra - d(b[i], b[0]) / rb) > 1e-6) return false;
  }
  return true;
}

// Every snapshot field must match exactly except positions, which only need the same shape.
bool same_drawing(const SceneSnapshot& a, const SceneSnapshot& b) {
  return a.sequence == b.sequence && a.dot_bracket == b.dot_bracket && a.hard == b.hard &&
         a.annotations == b.annotations && a.view_mode == b.view_mode &&
         a.term_user_moved == b.term_user_moved && same_shape(a.positions, b.positions);
}

class ZoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object must exist before any widget below is created.
    coilwork::gui::testing::ensure_app();
    // The non-standard pair test turns the warning off for the whole process; without this reset,
    // tests after it would get no box.
    ZoomDialog::set_nonstandard_warning_suppressed(false);
    main = std::make_unique<QMainWindow>();
    // QMainWindow::statusBar() creates the bar on first call, so status messages the dialog posts
    // have somewhere to land.
    main->statusBar();
    main->resize(400, 300);
  }

  // Opens a dialog over the main window; `with_refold` / `with_apply` choose the callbacks.
  ZoomDialog* open(const StructurePayload& p, bool with_refold = true, bool with_apply = true) {
    RefoldFn refold;
    if (with_refold) {
      // Each call is recorded before the lambda throws or returns nothing, so failed re-folds
      // still appear in calls.
      refold = [this](
                   const std::string& s, const std::string& c, const std::string& m,
                   const std::vector<std::pair<int, int>>& f) -> std::optional<StructurePayload> {
        calls.push_back({s, c, m, f});
        // The dialog shows such an error as "std::runtime_error: " followed by this message, as
        // the failure test checks.
        if (refold_error) throw std::runtime_error(refold_error);
        if (refold_nothing) return std::nullopt;
        // Returns the same sequence fully unpaired. The dialog does not take "engine title" as its
        // title: the re-fold test expects a title built from the card's title.
        StructurePayload out;
        out.sequence = s;
        out.dot_bracket = std::string(s.size(), '.');
        out.title = "engine title";
        out.category = c;
        return out;
      };
    }
    ApplyFn apply;
    if (with_apply) {
      // When apply_fails is set, the throw reaches the dialog, which reports "card is locked" in a
      // Save failed box; otherwise a copy of the saved payload is kept for the tests to inspect.
      apply = [this](const StructurePayload& saved) {
        if (apply_fails) throw std::runtime_error("card is locked");
        applied.push_back(saved);
      };
    }
    dialog = new ZoomDialog(p, 760, main.get(), refold, apply);
    // Closing then frees the dialog, and the QPointer field reads null afterwards, which the Esc
    // and close tests check.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // Fitting after the window is exposed sizes the drawing to the real viewport.
    dialog->view()->fit_structure();
    return dialog;
  }

  // Indices are 0-based: draw_pair(4, 5) is reported in the warning as positions 5–6.
  void draw_pair(int a, int b) {
    dialog->add_pair_button()->click();
    click_base(dialog->view(), dialog->scene(), a);
    click_base(dialog->view(), dialog->scene(), b);
  }

  std::unique_ptr<QMainWindow> main;
  // A QPointer, because dialogs delete themselves on close or through deleteLater, and a test must
  // be able to see that.
  QPointer<ZoomDialog> dialog;
  std::vector<RefoldCall> calls;
  std::vector<StructurePayload> applied;
  // Null means the re-fold lambda does not throw. The lambda reads this field and the two flags
  // below at call time, so setting them before or after open both work.
  const char* refold_error = nullptr;
  bool refold_nothing = false;
  bool apply_fails = false;
};

// A compact (thumbnail) payload with probability fields shows how the headers format them.
TEST_F(ZoomTest, WindowHeadersAndButtons) {
  StructurePayload p = hairpin();
  p.compact = true;
  p.delta_from_mfe_kcal_mol = 0.5;
  p.boltzmann_probability = 0.4567;
  p.cumulative_probability = 0.8;
  p.probability_note = "of 3 shown";
  open(p);
  EXPECT_EQ(dialog->windowTitle(), "Tessarin — MFE");
  EXPECT_FALSE(dialog->isModal());
  EXPECT_TRUE(dialog->isWindow());
  EXPECT_EQ(dialog->title_label()->text(), "MFE");
  // Traced: 0.5 becomes "+0.50 above MFE", 0.4567 becomes 45.7%, 0.8 becomes 80.0%, and the
  // probability note ends the line after a separator.
  EXPECT_EQ(dialog->subheader_label()->text(),
            "ΔG = -3.46 kcal/mol  (+0.50 above MFE)   |   P~ 45.7%   |   cumulative 80.0%   |   "
            "of 3 shown");
  // Sequence and structure aligned letter under bracket.
  EXPECT_EQ(dialog->sequence_box()->toPlainText(),
            "sequence (12 nt): GCGCAAAAGCGC\n"
            "structure:        ((((....))))");
  EXPECT_TRUE(dialog->reference_note_label()->isHidden());
  // Drawn in full although the card was a thumbnail: tags and every letter.
  EXPECT_NE(dialog->scene()->end_label(0), nullptr);
  // The card was compact, yet the dialog draws the end tags and full letters rather than outlines.
  EXPECT_FALSE(dialog->scene()->nucleotide_items()[0]->outline_only());
  // The hairpin category hides the 2D/3D switch; compare the quadruplex case below.
  EXPECT_TRUE(dialog->view_mode_button()->isHidden());
  EXPECT_EQ(dialog->save_button()->text(), " Save edits");
  // Both history buttons start disabled because nothing has been done yet.
  EXPECT_FALSE(dialog->undo_button()->isEnabled());
  EXPECT_FALSE(dialog->redo_button()->isEnabled());
}

// With no re-fold callback, Add pair, Re-fold, Undo and Redo are all hidden. With no apply
// callback, Save edits is hidden.
TEST_F(ZoomTest, ButtonsShownByCallbacks) {
  struct Case {
    StructurePayload payload;
    bool refold, apply;
    QStringList visible;
  };
  const std::vector<Case> cases{
      {hairpin(),
       true,
       true,
       {" Add pair", " Re-fold (this view)", " Reset layout", " ↶ Undo", " ↷ Redo", " Save edits",
        " Revert", "Close"}},
      {hairpin(), false, false, {" Reset layout", " Revert", "Close"}},
      {quadruplex(), false, false, {"2D view", " Reset layout", " Revert", "Close"}},
      {quadruplex(), false, true, {"2D view", " Reset layout", " Save edits", " Revert", "Close"}},
  };
  // The zoom controls come first, whatever the callbacks.
  const QStringList zoom_controls{"−", "+", "Fit"};
  for (const Case& c : cases) {
    open(c.payload, c.refold, c.apply);
    QStringList visible;
    // findChildren returns the buttons in a fixed child order, and the lists are compared in that
    // order, so moving a button changes the expected list too.
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->isVisible()) visible << b->text();
    }
    EXPECT_EQ(visible, zoom_controls + c.visible);
    // Without an apply callback closing never asks, even after edits.
    if (!c.apply) {
      // A layout reset is an edit, yet with no apply callback close() still succeeds at once.
      dialog->reset_layout();
      EXPECT_TRUE(dialog->close());
    } else {
      // No edits were made here, so the dialog closes without asking.
      dialog->close();
    }
  }
}

TEST_F(ZoomTest, RefoldWithoutEditsCallsNothing) {
  // The main window is shown so the message posted to its status bar can be read.
  main->show();
  open(hairpin());
  // With nothing edited, Re-fold reports on the status bar instead of calling the engine, and
  // leaves the dialog clean.
  dialog->refold_button()->click();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(main->statusBar()->currentMessage(), "No edits to re-fold — structure unchanged.");
  EXPECT_FALSE(dialog->is_dirty());
}

TEST_F(ZoomTest, RefoldTitlesAndForcedPairs) {
  struct Case {
    int pairs;
    const char* title;
  };
  for (const Case& c :
       {Case{2, "MFE  (re-folded, 2 forced pair(s))"}, Case{0, "MFE  (re-folded)"}}) {
    open(hairpin());
    // Inserting at index 12 appends after the last of the 12 bases, so the engine gets the
    // sequence with a trailing T.
    if (c.pairs == 0) dialog->scene()->insert_base(12, "T");
    // Picked in reverse order; the call below still receives the pair as {1, 4}, the lower index
    // first and counted from 1.
    if (c.pairs >= 1) draw_pair(3, 0);  // G–C
    if (c.pairs >= 2) draw_pair(2, 1);  // C–G
    calls.clear();
    dialog->refold_button()->click();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].category, "hairpin");
    EXPECT_EQ(calls[0].view_mode, "oblique");
    if (c.pairs == 2) {
      EXPECT_EQ(calls[0].sequence, HAIRPIN_SEQ);
      EXPECT_EQ(calls[0].forced, (std::vector<std::pair<int, int>>{{1, 4}, {2, 3}}));
    } else {
      EXPECT_EQ(calls[0].sequence, std::string(HAIRPIN_SEQ) + "T");
    }
    // The title counts the forced pairs when there are any, otherwise it only says "re-folded".
    EXPECT_EQ(dialog->title_label()->text(), c.title);
    EXPECT_TRUE(dialog->is_dirty());
    // A re-fold result replaces the drawing without an undo step and clears the hard constraints,
    // yet the dialog stays dirty until saved.
    EXPECT_EQ(dialog->undo_depth(), 0u);
    EXPECT_TRUE(dialog->scene()->hard_constraints().empty());
    // Hidden and deleted rather than closed: the dialog is dirty, and close() would open the
    // unsaved-changes box with no handler to answer it.
    dialog->hide();
    dialog->deleteLater();
  }
}

// Both an engine error and an empty result must leave the window open with the drawn pair and its
// undo step intact.
TEST_F(ZoomTest, RefoldFailuresShowABoxAndKeepTheDialog) {
  struct Case {
    const char* error;
    bool nothing;
    QString title, text;
  };
  const std::vector<Case> cases{
      {"forced pairs cannot coexist", false, "Re-fold failed",
       "std::runtime_error: forced pairs cannot coexist"},
      {nullptr, true, "Re-fold", "Engine returned no result."},
  };
  for (const Case& c : cases) {
    refold_error = c.error;
    refold_nothing = c.nothing;
    open(hairpin());
    draw_pair(0, 3);
    const auto before = dialog->scene()->snapshot();
    BoxSeen seen;
    answer_box(&seen, QMessageBox::Ok);
    dialog->refold_button()->click();
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.text, c.text);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->scene()->snapshot(), before);
    // Depth 1 is the drawn pair, still undoable after the failed re-fold.
    EXPECT_EQ(dialog->undo_depth(), 1u);
    dialog->hide();
    dialog->deleteLater();
  }
}

TEST_F(ZoomTest, NonStandardPairWarnsUntilSilencedForTheRun) {
  open(hairpin());
  BoxSeen seen;
  answer_box(&seen, QMessageBox::Ok);
  // Bases 4 and 5 are both A, so the warning box opens during the second click.
  draw_pair(4, 5);  // A–A
  EXPECT_EQ(seen.title, "Non-standard base pair");
  EXPECT_EQ(seen.text,
            "You connected A–A at positions 5–6, which is not a Watson–Crick (A-T / C-G) or "
            "wobble (G-T / G-U) pair.\n\nRe-folding will still force it, but it is biologically "
            "unusual.");
  // The warning does not undo the pick: the A–A pair is drawn anyway.
  EXPECT_EQ(dialog->scene()->hard_constraints().size(), 1u);  // the pair stays drawn

  // No handler is queued here; if G–C did warn, the box would block the test.
  draw_pair(0, 3);  // G–C: no warning
  BoxSeen ticked;
  // Ticking the box's check box silences the warning for the rest of the process, not only for
  // this window.
  answer_box(&ticked, QMessageBox::Ok, true);
  draw_pair(5, 6);
  EXPECT_EQ(ticked.title, "Non-standard base pair");
  EXPECT_TRUE(ZoomDialog::nonstandard_warning_suppressed());

  // Another window of the same run: no box (a box would block this test).
  dialog->hide();
  dialog->deleteLater();
  open(hairpin());
  // Another A–A pair in a new window opens no box, and the single hard constraint shows it was
  // still drawn.
  draw_pair(4, 6);
  EXPECT_EQ(dialog->scene()->hard_constraints().size(), 1u);
}

TEST_F(ZoomTest, InsertThenSaveReachesTheCard) {
  // The grid takes the place of the main window's centre; card 0 is used, and the second card
  // shows that saving reaches only the card that opened the dialog.
  auto* grid_widget = new StructureGrid();
  main->setCentralWidget(grid_widget);
  main->show();
  StructureGrid& grid = *grid_widget;
  grid.set_structures(std::vector<StructurePayload>{hairpin(), hairpin()});
  StructureCard* card = grid.cards().at(0);
  int apply_calls = 0;
  card->zoom_apply_fn = [&](StructureCard* c) {
    EXPECT_EQ(c, card);
    ++apply_calls;
  };
  card->zoom_button()->click();
  auto* zoom = qobject_cast<ZoomDialog*>(card->zoom_dialog.data());
  ASSERT_NE(zoom, nullptr);
  // The card passes no re-fold callback, so pair drawing is hidden.
  EXPECT_EQ(zoom->add_pair_button()->isVisible(), false);  // no re-fold callback on this card
  // Inserting G at index 4 gives GCGC+G+AAAA+GCGC, 13 nt; the new base is unpaired, so the loop
  // grows from four dots to five, as the saved dot-bracket shows.
  zoom->scene()->insert_base(4, "G");
  EXPECT_TRUE(zoom->sequence_box()->toPlainText().contains("sequence (13 nt): GCGCGAAAAGCGC"));
  EXPECT_TRUE(zoom->subheader_label()->text().startsWith("Edited — ΔG not re-computed"));
  // The Save label gains a star while there are unsaved edits.
  EXPECT_EQ(zoom->save_button()->text(), " Save edits *");
  // Nothing reached the card before Save.
  EXPECT_EQ(card->structure_view()->payload()->sequence, HAIRPIN_SEQ);
  zoom->save_button()->click();
  EXPECT_EQ(apply_calls, 1);
  const auto saved = card->structure_view()->payload();
  EXPECT_EQ(saved->sequence, "GCGCGAAAAGCGC");
  EXPECT_EQ(saved->dot_bracket, "((((.....))))");
  // Saving keeps the card's compact flag and adds a layout override with one position for each of
  // the 13 bases.
  EXPECT_TRUE(saved->compact);  // still a thumbnail
  EXPECT_EQ(saved->layout_override->size(), 13u);
  EXPECT_EQ(card->structure_view()->scene_obj()->current_sequence(), "GCGCGAAAAGCGC");
  // The card's header no longer claims the fold's numbers for the edited structure.
  EXPECT_TRUE(saved->edited);
  EXPECT_EQ(card->energy_label()->text(), "Edited — ΔG not re-computed (fold: -3.46 kcal/mol)");
  EXPECT_FALSE(zoom->is_dirty());
  EXPECT_EQ(zoom->save_button()->text(), " Save edits");
  EXPECT_EQ(main->statusBar()->currentMessage(),
            "Saved manual layout to this card — the thumbnail and exports now use it.");
  // Zoom again raises the same window; the card's Relayout lays out the new drawing.
  card->zoom_button()->click();
  // A second Zoom click raises the window that is already open instead of creating another.
  EXPECT_EQ(card->zoom_dialog.data(), zoom);
  card->relayout_button()->click();
  EXPECT_EQ(card->structure_view()->scene_obj()->nucleotide_items().size(), 13u);
  zoom->close();
}

// A new fold clears the grid while a dialog opened from the old card still holds an edit.
TEST_F(ZoomTest, SavingAfterTheCardWasReplacedFailsWithABox) {
  StructureGrid grid;
  grid.set_structures(std::vector<StructurePayload>{hairpin()});
  grid.cards().at(0)->open_zoom_dialog();
  QPointer<ZoomDialog> zoom = qobject_cast<ZoomDialog*>(grid.cards().at(0)->zoom_dialog.data());
  ASSERT_TRUE(zoom);
  zoom->scene()->insert_base(0, "T");
  grid.clear();  // a new fold replaces every card
  // Lets the events queued by the clear run before the save is tried.
  coilwork::gui::testing::spin_events(20);
  BoxSeen seen;
  answer_box(&seen, QMessageBox::Ok);
  // The save fails with a box naming the lost card, and the edits stay marked unsaved.
  EXPECT_FALSE(zoom->save_edits());
  EXPECT_EQ(seen.title, "Save failed");
  EXPECT_EQ(seen.text,
            "std::runtime_error: the card of this structure is gone (a new fold replaced it)");
  EXPECT_TRUE(zoom->is_dirty());
  zoom->hide();
  zoom->deleteLater();
}

TEST_F(ZoomTest, DoubleClickOnTheCardOpensTheZoomWindow) {
  StructureGrid grid;
  grid.set_structures(std::vector<StructurePayload>{hairpin()});
  grid.show();
  StructureCard* card = grid.cards().at(0);
  // A double-click near the card's top-left corner opens the dialog for that card.
  QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_TRUE(card->zoom_dialog);
  EXPECT_EQ(card->zoom_dialog->windowTitle(), "Tessarin — MFE");
  card->zoom_dialog->close();
}

TEST_F(ZoomTest, ViewModeSwitchStaysInTheDialog) {
  StructureGrid grid;
  grid.set_structures(std::vector<StructurePayload>{quadruplex()});
  StructureCard* card = grid.cards().at(0);
  // Opened from the card, so the test can check the toggle below does not reach the card's own
  // drawing.
  card->open_zoom_dialog();
  auto* zoom = qobject_cast<ZoomDialog*>(card->zoom_dialog.data());
  ASSERT_NE(zoom, nullptr);
  const auto card_positions = card->structure_view()->scene_obj()->current_positions();
  const QString card_label = card->view_mode_button()->text();
  // The label names the mode a click switches to: "2D view" while the drawing is oblique, "3D
  // view" once it is flat.
  EXPECT_EQ(zoom->view_mode_button()->text(), "2D view");
  zoom->view_mode_button()->click();
  EXPECT_EQ(zoom->view_mode_button()->text(), "3D view");
  EXPECT_EQ(zoom->scene()->payload()->view_mode, "flat");
  // Switching the view adds no undo step.
  EXPECT_EQ(zoom->undo_depth(), 0u);
  EXPECT_EQ(card->structure_view()->payload()->view_mode, "oblique");
  EXPECT_EQ(card->structure_view()->scene_obj()->current_positions(), card_positions);
  EXPECT_EQ(card->view_mode_button()->text(), card_label);
  zoom->view_mode_button()->click();
  EXPECT_EQ(zoom->view_mode_button()->text(), "2D view");
  zoom->hide();
  zoom->deleteLater();
}

// Each case answers the unsaved-changes question one way: Cancel keeps everything, Save with a
// failing apply keeps the dialog and shows a second box, Save that works hands one payload over
// and closes, and Discard closes without applying.
TEST_F(ZoomTest, ClosingWithUnsavedEdits) {
  struct Case {
    QMessageBox::StandardButton answer;
    bool apply_fails;
    bool stays_open;
    std::size_t applied;
    QString failure_box;
  };
  const std::vector<Case> cases{
      {QMessageBox::Cancel, false, true, 0, ""},
      {QMessageBox::Save, true, true, 0, "std::runtime_error: card is locked"},
      {QMessageBox::Save, false, false, 1, ""},
      {QMessageBox::Discard, false, false, 0, ""},
  };
  for (const Case& c : cases) {
    applied.clear();
    apply_fails = c.apply_fails;
    open(hairpin());
    // A drag of base 5 makes the dialog dirty, so closing must ask.
    drag_base(dialog->view(), dialog->scene(), 5, {30, 30});
    ASSERT_TRUE(dialog->is_dirty());
    const auto edited = dialog->scene()->snapshot();
    BoxSeen question;
    BoxSeen failure;
    if (!c.apply_fails) {
      answer_box(&question, c.answer);
    } else {
      // The failure box opens after the question closed.
      when_modal([&](QWidget* w) {
        auto* q = qobject_cast<QMessageBox*>(w);
        // Queued from inside the first handler, before Save is clicked, so it is already waiting
        // when the failure box opens on top of the question.
        when_modal([&](QWidget* f) {
          auto* box = qobject_cast<QMessageBox*>(f);
          failure.title = box->windowTitle();
          failure.text = box->text();
          box->accept();
        });
        question.title = q->windowTitle();
        question.text = q->text();
        // Save is the default button, so Enter in the question saves.
        EXPECT_EQ(q->defaultButton(), q->button(QMessageBox::Save));
        q->button(QMessageBox::Save)->click();
      });
    }
    dialog->close_button()->click();
    EXPECT_EQ(question.title, "Unsaved changes");
    EXPECT_EQ(question.text,
              "You moved bases / edited this structure but haven't saved.\n\nSave these changes "
              "to the card so the thumbnail and exports use them?");
    EXPECT_EQ(applied.size(), c.applied);
    if (!c.failure_box.isEmpty()) {
      EXPECT_EQ(failure.title, "Save failed");
      EXPECT_EQ(failure.text, c.failure_box);
    }
    if (c.stays_open) {
      ASSERT_TRUE(dialog);
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_TRUE(dialog->is_dirty());
      EXPECT_EQ(dialog->scene()->snapshot(), edited);
      dialog->hide();
      dialog->deleteLater();
    } else {
      // Lets the close and the deletion it triggers finish before the window is checked.
      coilwork::gui::testing::spin_events(10);
      EXPECT_FALSE(dialog && dialog->isVisible());
    }
  }
}

TEST_F(ZoomTest, UndoAfterResetBringsBackTheDrag) {
  open(hairpin());
  drag_base(dialog->view(), dialog->scene(), 6, {45, 35});
  const auto dragged = dialog->scene()->current_positions();
  // The reset is an undo step of its own: undo brings the dragged drawing back and redo redoes the
  // reset.
  dialog->reset_button()->click();
  const auto reset = dialog->scene()->current_positions();
  ASSERT_NE(dragged, reset);
  EXPECT_TRUE(dialog->undo_button()->isEnabled());

  dialog->undo_button()->click();
  EXPECT_TRUE(same_shape(dialog->scene()->current_positions(), dragged));
  EXPECT_FALSE(same_shape(dialog->scene()->current_positions(), reset));
  EXPECT_TRUE(dialog->redo_button()->isEnabled());

  dialog->redo_button()->click();
  EXPECT_TRUE(same_shape(dialog->scene()->current_positions(), reset));
  // Redo disables once the latest step is back.
  EXPECT_FALSE(dialog->redo_button()->isEnabled());
}

// Drags, a base edit, an insertion, a drawn pair and a reset; Ctrl+Z back to the start and
// Ctrl+Y / Ctrl+Shift+Z forward again: every step comes back.
TEST_F(ZoomTest, UndoAllRedoAllReturnsEveryState) {
  open(hairpin());
  ZoomDialog* z = dialog;
  // states[0] is the opening drawing; each action after it pushes one snapshot, and the depth
  // check below expects exactly one undo step for each.
  std::vector<SceneSnapshot> states{z->scene()->snapshot()};
  auto record = [&] { states.push_back(z->scene()->snapshot()); };

  drag_base(z->view(), z->scene(), 5, {30, -25});
  record();
  when_modal([](QWidget* w) {
    auto* d = qobject_cast<QInputDialog*>(w);
    // A lowercase letter is accepted: base 6 (A) becomes T, as the final sequence shows.
    d->setTextValue("t");
    d->accept();
  });
  z->scene()->request_edit_base(z->scene()->nucleotide_items()[6]);
  record();
  // The header shows the edited sequence at once.
  EXPECT_TRUE(z->sequence_box()->toPlainText().contains(
      QString::fromStdString("sequence (12 nt): " + z->scene()->current_sequence())))
      << z->sequence_box()->toPlainText().toStdString();
  when_modal([](QWidget* w) {
    auto* d = qobject_cast<QInputDialog*>(w);
    d->setTextValue("C");
    d->accept();
  });
  // Inserting C at index 4 turns GCGCAATAGCGC into GCGCCAATAGCGC, the 13-nt sequence checked at
  // the end.
  z->scene()->request_insert_base(4);
  record();
  drag_base(z->view(), z->scene(), 0, {-20, 15});
  record();
  // After the insertion, base 4 is C and base 9 is G, a standard pair, so no warning box opens.
  draw_pair(4, 9);
  record();
  z->reset_button()->click();
  record();
  ASSERT_EQ(z->undo_depth(), states.size() - 1);
  EXPECT_EQ(states.back().sequence, "GCGCCAATAGCGC");
  // Hard constraints keep the 0-based indices picked, unlike the 1-based pairs handed to the
  // re-fold callback.
  EXPECT_EQ(states.back().hard, (std::vector<PairKey>{{4, 9}}));

  // The window must be active and the view focused before the key clicks, or the undo and redo
  // shortcuts would not fire.
  z->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(z));
  z->view()->setFocus();
  // Each Ctrl+Z steps back one state, from the second-to-last down to states[0], and is checked at
  // every step.
  for (int k = static_cast<int>(states.size()) - 2; k >= 0; --k) {
    QTest::keyClick(z, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(same_drawing(z->scene()->snapshot(), states[k])) << "undo to state " << k;
  }
  EXPECT_EQ(z->undo_depth(), 0u);
  EXPECT_FALSE(z->undo_button()->isEnabled());
  for (std::size_t k = 1; k < states.size(); ++k) {
    // Odd steps use Ctrl+Y and even steps use Ctrl+Shift+Z, so both redo shortcuts are exercised.
    if (k % 2) {
      QTest::keyClick(z, Qt::Key_Y, Qt::ControlModifier);
    } else {
      QTest::keyClick(z, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    }
    EXPECT_TRUE(same_drawing(z->scene()->snapshot(), states[k])) << "redo to state " << k;
  }
  EXPECT_EQ(z->redo_depth(), 0u);
  EXPECT_TRUE(z->is_dirty());
  // Headers follow the drawing.
  EXPECT_TRUE(z->sequence_box()->toPlainText().contains("sequence (13 nt): GCGCCAATAGCGC"));
}

TEST_F(ZoomTest, RevertRestoresTheCardPayloadAndClearsHistory) {
  open(hairpin());
  dialog->scene()->insert_base(0, "A");
  draw_pair(1, 4);
  // Revert restores the card's own payload and clears the history. The title, sequence and
  // constraints return to their opening values, and the dialog is clean.
  dialog->revert_button()->click();
  EXPECT_EQ(dialog->scene()->current_sequence(), HAIRPIN_SEQ);
  EXPECT_TRUE(dialog->scene()->hard_constraints().empty());
  EXPECT_FALSE(dialog->is_dirty());
  EXPECT_EQ(dialog->undo_depth(), 0u);
  EXPECT_EQ(dialog->title_label()->text(), "MFE");
  EXPECT_TRUE(dialog->close());  // clean: no question
}

TEST_F(ZoomTest, AddPairButtonPulsesWhilePicking) {
  open(hairpin());
  QPushButton* add = dialog->add_pair_button();
  // While picking, the button shows how to cancel and its style sheet switches between two
  // backgrounds.
  add->click();
  EXPECT_EQ(add->text(), " Picking…  (Esc)");
  EXPECT_TRUE(add->styleSheet().contains("background: #f5a623"));
  // Waits for the second background, which appears only once the pulse has advanced.
  EXPECT_TRUE(coilwork::gui::testing::spin_until(
      [&] { return add->styleSheet().contains("background: #ffd277"); }, 2000));
  // A second press leaves picking mode and clears the button's style sheet.
  add->click();  // pressed again: cancels
  EXPECT_FALSE(dialog->scene()->pair_mode_active());
  EXPECT_EQ(add->text(), " Add pair");
  EXPECT_TRUE(add->styleSheet().isEmpty());
}

TEST_F(ZoomTest, WindowFitsTheScreenWhateverTheSequenceLength) {
  struct Case {
    std::size_t nt;
    QRect screen;
  };
  // Short and long folds on three screen sizes, plus one screen whose origin lies at x = 1600, to
  // test placement on a display that does not start at zero.
  for (const Case& c : {Case{200, {0, 0, 1280, 800}}, Case{2000, {0, 0, 1280, 800}},
                        Case{200, {0, 0, 1600, 1000}}, Case{2000, {0, 0, 1600, 1000}},
                        Case{2000, {0, 0, 1024, 600}}, Case{200, {1600, 0, 1280, 800}}}) {
    SCOPED_TRACE(::testing::Message() << c.nt << " nt on " << c.screen.width() << "x"
                                      << c.screen.height() << "+" << c.screen.x());
    StructurePayload p = long_fold(c.nt);
    p.probability_note = "of 5 shown";
    p.boltzmann_probability = 0.989;
    open(p);
    // Placing on a given screen rectangle must keep the whole window on it, whatever the drawing's
    // size.
    dialog->place_on(c.screen);
    QCoreApplication::processEvents();
    EXPECT_TRUE(inside(dialog->geometry(), c.screen, "window"));
    for (QWidget* w : std::initializer_list<QWidget*>{
             dialog->save_button(), dialog->revert_button(), dialog->close_button(),
             dialog->refold_button(), dialog->fit_button(), dialog->zoom_in_button(),
             dialog->view(), dialog->sequence_box(), dialog->subheader_label()}) {
      // Each widget's rectangle is mapped into dialog coordinates so it can be compared with the
      // dialog's own rect.
      const QRect in_window(w->mapTo(dialog, QPoint(0, 0)), w->size());
      EXPECT_TRUE(inside(in_window, dialog->rect(), w->metaObject()->className()));
    }
    // Opened fitted: the whole drawing inside the view, filling it in one direction.
    QGraphicsView* view = dialog->view();
    const QRect drawn = view->mapFromScene(dialog->scene()->itemsBoundingRect()).boundingRect();
    EXPECT_TRUE(inside(drawn, view->viewport()->rect(), "drawing"));
    // Fitted means the drawing fills more than 80% of the viewport in at least one direction, with
    // no horizontal scroll bar.
    EXPECT_GT(std::max(double(drawn.width()) / view->viewport()->width(),
                       double(drawn.height()) / view->viewport()->height()),
              0.8);
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    // The whole sequence is there, on one line that scrolls.
    EXPECT_TRUE(dialog->sequence_box()->toPlainText().contains(
        QString::fromStdString(fmt::format("sequence ({} nt): {}", c.nt, p.sequence))));
    dialog->hide();
    dialog->deleteLater();
  }
}

TEST_F(ZoomTest, ZoomsAndPansWithoutLosingBaseDrags) {
  open(long_fold(200));
  dialog->place_on({0, 0, 1280, 800});
  QCoreApplication::processEvents();
  StructureView* view = dialog->view();
  // Every zoom below is checked against this opening fitted scale.
  const double fitted = view->zoom_scale();
  EXPECT_EQ(dialog->zoom_label()->text(), QStringLiteral("%1%").arg(std::lround(fitted * 100)));

  dialog->zoom_in_button()->click();
  // Each zoom step multiplies the scale by 1.25. Example: a fitted scale of 0.4 becomes 0.5, then
  // 0.625, then 0.78125 after the button, '+' and Ctrl+= together.
  EXPECT_NEAR(view->zoom_scale(), fitted * 1.25, 1e-9);
  QTest::keyClick(dialog, Qt::Key_Plus);
  QTest::keyClick(dialog, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_NEAR(view->zoom_scale(), fitted * std::pow(1.25, 3), 1e-9);
  EXPECT_FALSE(view->is_fitted());
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->horizontalScrollBar()->isVisible() || view->verticalScrollBar()->isVisible());
  // Minus divides by one step, leaving two steps above fitted.
  QTest::keyClick(dialog, Qt::Key_Minus);
  EXPECT_NEAR(view->zoom_scale(), fitted * std::pow(1.25, 2), 1e-9);

  // A zoom the user chose survives a resize; a fitted drawing follows it.
  dialog->resize(dialog->width() - 100, dialog->height() - 60);
  QCoreApplication::processEvents();
  EXPECT_NEAR(view->zoom_scale(), fitted * std::pow(1.25, 2), 1e-9);

  // Ctrl+wheel zooms, keeping the point under the pointer in place; a plain wheel scrolls.
  const QPoint at = view->viewport()->rect().center() + QPoint(40, 30);
  const QPointF scene_at = view->mapToScene(at);
  QWheelEvent ctrl_wheel(at, view->viewport()->mapToGlobal(at), {}, {0, 120}, Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
  // A vertical delta of 120 is one standard wheel notch, worth one zoom step with Ctrl held; the
  // scene point under the pointer must end within 3 pixels of where it was.
  QCoreApplication::sendEvent(view->viewport(), &ctrl_wheel);
  EXPECT_NEAR(view->zoom_scale(), fitted * std::pow(1.25, 3), 1e-9);
  const QPointF after = view->mapFromScene(scene_at);
  EXPECT_LE(std::abs(after.x() - at.x()) + std::abs(after.y() - at.y()), 3.0);
  QScrollBar* bar = view->verticalScrollBar();
  // Centring the scroll bar first gives it room to move.
  bar->setValue((bar->minimum() + bar->maximum()) / 2);
  const int before_wheel = bar->value();
  QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // A plain wheel notch of -120 scrolls the view down, so the bar's value rises while the zoom
  // stays put.
  QCoreApplication::sendEvent(view->viewport(), &wheel);
  EXPECT_GT(bar->value(), before_wheel);
  EXPECT_NEAR(view->zoom_scale(), fitted * std::pow(1.25, 3), 1e-9);

  // A drag on empty space pans; a drag on a base still moves the base.
  QPoint empty;
  // Scans a 7-pixel grid for a point with no item within 40 pixels, so the press below starts a
  // pan rather than a base drag.
  for (int y = 5; y < view->viewport()->height() && empty.isNull(); y += 7)
    for (int x = 5; x < view->viewport()->width() && empty.isNull(); x += 7)
      if (view->items(QPoint(x, y)).isEmpty() &&
          view->items(QRect(x - 40, y - 40, 80, 80)).isEmpty())
        empty = QPoint(x, y);
  ASSERT_FALSE(empty.isNull());
  const int h0 = view->horizontalScrollBar()->value();
  const int v0 = view->verticalScrollBar()->value();
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, empty);
  for (int step = 1; step <= 4; ++step)
    QTest::mouseMove(view->viewport(), empty + QPoint(-10, -8) * step);
  // Four moves of (-10, -8) end 40 by 32 pixels away; panning shifts the scroll bars but does not
  // mark the dialog dirty.
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, empty + QPoint(-40, -32));
  EXPECT_NE(
      std::make_pair(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()),
      std::make_pair(h0, v0));
  EXPECT_FALSE(dialog->is_dirty());

  int visible_base = -1;
  // Looks for a base at least 60 pixels inside the viewport, so the 30 by 20 drag stays on screen.
  for (int i = 0; i < 200 && visible_base < 0; ++i)
    if (view->viewport()
            ->rect()
            .adjusted(60, 60, -60, -60)
            .contains(coilwork::gui::testing::point_of(view, dialog->scene(), i)))
      visible_base = i;
  ASSERT_GE(visible_base, 0);
  const QPointF base_before = dialog->scene()->nucleotide_items()[visible_base]->pos();
  drag_base(view, dialog->scene(), visible_base, {30, 20});
  EXPECT_NE(dialog->scene()->nucleotide_items()[visible_base]->pos(), base_before);
  EXPECT_TRUE(dialog->is_dirty());
  // The drag kept the user's zoom.
  EXPECT_NEAR(view->zoom_scale(), fitted * std::pow(1.25, 3), 1e-9);

  // Fit drops the chosen zoom and brings the whole drawing back into the viewport.
  dialog->fit_button()->click();
  EXPECT_TRUE(view->is_fitted());
  const QRect drawn = view->mapFromScene(dialog->scene()->itemsBoundingRect()).boundingRect();
  EXPECT_TRUE(inside(drawn, view->viewport()->rect(), "drawing after Fit"));
}

TEST_F(ZoomTest, EscClosesAndAsksAboutUnsavedEdits) {
  // Clean: closes at once.
  open(hairpin());
  // A clean dialog closes at once on Esc, and the QPointer may already read null.
  QTest::keyClick(dialog->view(), Qt::Key_Escape);
  EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());

  // Picking a pair: Esc ends the picking only.
  open(hairpin());
  dialog->add_pair_button()->click();
  ASSERT_TRUE(dialog->scene()->pair_mode_active());
  // While picking a pair, Esc only ends the picking.
  QTest::keyClick(dialog->view(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->scene()->pair_mode_active());
  EXPECT_TRUE(dialog->isVisible());

  // Edited: asks; Cancel keeps the window and the edits, Discard closes without saving.
  drag_base(dialog->view(), dialog->scene(), 5, {30, -25});
  ASSERT_TRUE(dialog->is_dirty());
  BoxSeen seen;
  answer_box(&seen, QMessageBox::Cancel);
  // Esc is sent to the Save button here, showing it closes from any focused child and not only
  // from the view.
  QTest::keyClick(dialog->save_button(), Qt::Key_Escape);
  EXPECT_EQ(seen.title, "Unsaved changes");
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->is_dirty());
  // The same BoxSeen is reused; this handler overwrites it when the second question opens.
  answer_box(&seen, QMessageBox::Discard);
  QTest::keyClick(dialog->view(), Qt::Key_Escape);
  EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
  EXPECT_TRUE(applied.empty());

  // Save from the question hands the edits to the card and closes.
  open(hairpin());
  drag_base(dialog->view(), dialog->scene(), 5, {30, -25});
  answer_box(&seen, QMessageBox::Save);
  QTest::keyClick(dialog->view(), Qt::Key_Escape);
  EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
  ASSERT_EQ(applied.size(), 1u);
  // A moved base does not change the sequence or pairs, so the saved payload keeps its fold
  // numbers and is not marked edited.
  EXPECT_FALSE(applied[0].edited);  // a moved base leaves the fold's energy true
}

}  // namespace
