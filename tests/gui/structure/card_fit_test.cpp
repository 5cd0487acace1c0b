// Cards that show their whole drawing: the card grows with its wrapped energy line and the
// known-aptamer note so the view keeps its full square, the grid scrolls to the last row's
// bottom, titles have a row of their own and keep their engine tag, letters show on every card
// of a grid or on none, and a double click anywhere on a card opens the zoom window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::ensure_app;
using testing::spin_events;

// A hairpin-rich dot-bracket of any length: stems of four pairs around four-base loops.
std::string stems(std::size_t n) {
  std::string out;
  while (out.size() + 12 <= n) out += "((((....))))";
  out.resize(n, '.');
  return out;
}

std::string bases(std::size_t n) {
  const std::string unit = "GCGCAAAAGCGC";
  std::string out;
  while (out.size() < n) out += unit;
  out.resize(n);
  return out;
}

// A card payload with the longest energy line (distance, probability and cumulative).
StructurePayload payload(const std::string& sequence, const std::string& dot, const char* title) {
  StructurePayload p{
      .sequence = sequence, .dot_bracket = dot, .title = title, .dg_kcal_mol = -12.34};
  p.delta_from_mfe_kcal_mol = 1.23;
  p.boltzmann_probability = 0.123;
  p.cumulative_probability = 0.987;
  p.category = "hairpin";
  return p;
}

class CardFitTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }
};

TEST_F(CardFitTest, EveryViewShowsItsWholeSquareWithAndWithoutTheKnownAptamerNote) {
  struct Case {
    const char* name;
    std::string sequence, dot;
    bool known;
  };
  const std::vector<Case> cases = {
      {"12 nt", bases(12), stems(12), false},
      {"15 nt TBA (known)", "GGTTGGTGTGGTTGG", "++..++...++..++", true},
      {"40 nt (known)", "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT", stems(40), true},
      {"40 nt", bases(40), stems(40), false},
      {"50 nt anti-VEGF (known)", "ATACCAGTCTATTCAATTGGGCCCGTCCGTATGGTGGGTGTGCTGGCCAG", stems(50),
       true},
      {"80 nt", bases(80), stems(80), false},
      {"200 nt", bases(200), stems(200), false},
  };
  // One card (320), three (260) and five (210) per grid.
  for (const int count : {1, 3, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " cards");
      StructureGrid grid;
      grid.resize(1200, 900);
      grid.show();
      grid.set_structures(std::vector<StructurePayload>(count, payload(c.sequence, c.dot, "MFE")));
      spin_events(20);
      for (StructureCard* card : grid.cards()) {
        EXPECT_EQ(card->known_note_label() != nullptr, c.known);
        StructureView* view = card->structure_view();
        const QRect square(QPoint(0, 0), view->size());
        EXPECT_EQ(view->width(), view->height());
        EXPECT_EQ(view->visibleRegion().boundingRect(), square);
        // Nothing of the card's content sits outside the card.
        EXPECT_LE(view->geometry().bottom(), card->contentsRect().bottom());
      }
    }
  }
}

TEST_F(CardFitTest, TheGridScrollsToTheBottomOfItsLastRow) {
  StructureGrid grid;
  grid.resize(700, 400);
  grid.show();
  const std::string known = "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT";
  // Known and unknown sequences mixed: the note makes some cards' content taller.
  std::vector<StructurePayload> payloads;
  for (int k = 0; k < 9; ++k)
    payloads.push_back(k % 2 ? payload(known, stems(40), "MFE")
                             : payload(bases(40), stems(40), "S"));
  grid.set_structures(payloads);
  spin_events(20);
  // The cards of a grid stay equal in size, tall enough for the tallest content.
  for (StructureCard* card : grid.cards())
    EXPECT_EQ(card->height(), grid.cards().front()->height());
  QScrollBar* bar = grid.verticalScrollBar();
  bar->setValue(bar->maximum());
  spin_events(20);
  int bottom = 0;
  for (StructureCard* card : grid.cards()) bottom = std::max(bottom, card->geometry().bottom());
  // The last row's bottom edge lies inside the viewport once scrolled to the end.
  const int shown_to = bar->value() + grid.viewport()->height();
  EXPECT_GE(shown_to, bottom + 1);
  for (StructureCard* card : grid.cards()) {
    const QRect on_viewport(card->mapTo(grid.viewport(), QPoint(0, 0)), card->size());
    if (on_viewport.top() >= 0) EXPECT_LE(on_viewport.bottom(), grid.viewport()->height());
  }
}

TEST_F(CardFitTest, TitlesHaveTheirOwnRowAndKeepTheirEngineTag) {
  const std::string title = "G-quadruplex 2  ·  antiparallel  ·  K⁺  [quadsalt]";
  StructureGrid grid;
  grid.resize(1000, 800);
  grid.show();
  StructurePayload p = payload("GGTTGGTGTGGTTGG", "++..++...++..++", title.c_str());
  p.category = "g4";
  grid.set_structures(std::vector<StructurePayload>(2, p));
  spin_events(20);
  StructureCard* card = grid.cards().front();
  QLabel* label = card->title_label();
  EXPECT_EQ(label->text().toStdString(), title);
  EXPECT_EQ(label->toolTip().toStdString(), title);
  // The title spans the card above the buttons, and at this width nothing of it is cut.
  ASSERT_NE(card->view_mode_button(), nullptr);
  EXPECT_LE(label->geometry().bottom(), card->view_mode_button()->geometry().top());
  EXPECT_GE(label->width(), card->structure_view()->width() - 2);
  EXPECT_EQ(card_title_shown(label->text(), label->fontMetrics(), label->contentsRect().width()),
            label->text());

  // Shortened only where a full row is too narrow: the tag stays whole, or the end stays.
  const QFontMetrics fm(label->font());
  struct Case {
    QString title, kept_end;
    double share;  // of the width the whole title needs
  };
  const std::vector<Case> cases = {
      {"Hairpin MFE  [quadsalt, no G4]", "  [quadsalt, no G4]", 0.8},
      {"G-quadruplex 2  ·  antiparallel  ·  K⁺  [quadsalt]", "  [quadsalt]", 0.6},
      {QString("AGCT").repeated(20) + "  #3  +0.50 kcal/mol", "kcal/mol", 0.4},
  };
  for (const Case& c : cases) {
    const int width = static_cast<int>(c.share * fm.horizontalAdvance(c.title));
    const QString shown = card_title_shown(c.title, fm, width);
    EXPECT_LE(fm.horizontalAdvance(shown), width) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.kept_end)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(c.title.left(2))) << shown.toStdString();
  }
}

TEST_F(CardFitTest, LettersShowOnEveryCardOfAGridOrOnNone) {
  // Measured at the cards' drawn scale: short folds keep their letters, a long one is too
  // small for them, and one long card takes the letters from every card of its grid.
  const std::string long_dot = stems(600);
  struct Case {
    const char* name;
    std::vector<StructurePayload> payloads;
    bool letters;
  };
  const std::vector<Case> cases = {
      {"22-nt hairpins", std::vector<StructurePayload>(3, payload(bases(22), stems(22), "S")),
       true},
      {"30-nt folds", std::vector<StructurePayload>(5, payload(bases(30), stems(30), "S")), true},
      {"600-nt folds", std::vector<StructurePayload>(4, payload(bases(600), long_dot, "S")), false},
      {"mixed",
       {payload(bases(12), "((((....))))", "S"), payload(bases(600), long_dot, "L")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureGrid grid;
    grid.resize(1200, 900);
    grid.show();
    grid.set_structures(c.payloads);
    spin_events(10);
    for (StructureCard* card : grid.cards()) {
      for (NucleotideItem* item : card->structure_view()->scene_obj()->nucleotide_items())
        EXPECT_EQ(item->outline_only(), !c.letters);
    }
  }
  // A lone card is not compact and always shows its letters.
  StructureView lone(payload(bases(40), stems(40), "MFE"), 320, nullptr, {.thumbnail = true});
  apply_thumbnail_readability(lone);
  for (NucleotideItem* item : lone.scene_obj()->nucleotide_items())
    EXPECT_FALSE(item->outline_only());
}

TEST_F(CardFitTest, ADoubleClickOnABaseOfACardOpensTheZoomWindow) {
  StructureGrid grid;
  grid.resize(1000, 800);
  grid.show();
  grid.set_structures(std::vector<StructurePayload>(2, payload(bases(22), stems(22), "S")));
  spin_events(20);
  StructureCard* card = grid.cards().front();
  StructureView* view = card->structure_view();
  // Were the click taken as an edit, its modal dialog would be closed again here.
  QTimer::singleShot(3000, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  const QPoint on_base = view->mapFromScene(view->scene_obj()->nucleotide_items()[5]->pos());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, on_base);
  spin_events(10);
  ASSERT_TRUE(card->zoom_dialog);
  card->zoom_dialog->close();
}

}  // namespace
}  // namespace coilwork::gui
