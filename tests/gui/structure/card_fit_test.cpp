// Cards that show their whole drawing: the card grows with its wrapped energy line and the
// known-aptamer note so the view keeps its full square, the grid scrolls to the last row's
// bottom, titles end in "…" before the header buttons, and a compact thumbnail whose discs
// would hide the bonds at its drawn scale is shown as a skeleton.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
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

TEST_F(CardFitTest, LongTitlesEndBeforeTheHeaderButtonsAndKeepTheirFullText) {
  const std::string title = "G-quadruplex 2  ·  antiparallel  ·  K⁺  [quadsalt]";
  // Two cards are 260 wide, one card 320.
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    StructureGrid grid;
    grid.resize(1000, 800);
    grid.show();
    StructurePayload p = payload("GGTTGGTGTGGTTGG", "++..++...++..++", title.c_str());
    p.category = "g4";
    grid.set_structures(std::vector<StructurePayload>(count, p));
    spin_events(20);
    StructureCard* card = grid.cards().front();
    QLabel* label = card->title_label();
    EXPECT_EQ(label->text().toStdString(), title);
    EXPECT_EQ(label->toolTip().toStdString(), title);
    // The label ends before the first header button.
    ASSERT_NE(card->view_mode_button(), nullptr);
    EXPECT_LT(label->geometry().right(), card->view_mode_button()->geometry().left());
    const QString painted = label->fontMetrics().elidedText(label->text(), Qt::ElideRight,
                                                            label->contentsRect().width());
    if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
      EXPECT_TRUE(painted.endsWith(QChar(0x2026))) << painted.toStdString();
  }
}

TEST_F(CardFitTest, CompactThumbnailsWhoseDiscsHideTheBondsAreDrawnAsOutlines) {
  // Measured at the card's drawn scale: a 40-nt fold whose stem discs cover the pair bonds on a
  // 210-px card becomes a skeleton; a 12-nt hairpin on the same card keeps its letters.
  struct Case {
    const char* name;
    std::string sequence, dot;
    bool cloud;
  };
  const std::vector<Case> cases = {
      {"40-nt long stem", bases(40), "((((((((((((((....))))))))))))))........", true},
      {"12-nt hairpin", bases(12), "((((....))))", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureGrid grid;
    grid.resize(1200, 900);
    grid.show();
    grid.set_structures(std::vector<StructurePayload>(5, payload(c.sequence, c.dot, "S")));
    StructureView* view = grid.cards().front()->structure_view();
    EXPECT_EQ(thumbnail_is_cloud(*view), c.cloud);
    for (NucleotideItem* item : view->scene_obj()->nucleotide_items())
      EXPECT_EQ(item->outline_only(), c.cloud);
  }
  // A lone card is not compact and always shows its letters.
  StructureView lone(payload(bases(40), cases[0].dot, "MFE"), 320, nullptr, {.thumbnail = true});
  apply_thumbnail_readability(lone);
  for (NucleotideItem* item : lone.scene_obj()->nucleotide_items())
    EXPECT_FALSE(item->outline_only());
}

}  // namespace
}  // namespace coilwork::gui
