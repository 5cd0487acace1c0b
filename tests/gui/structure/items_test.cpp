// The scene items on their own: wobble detection, nucleotide looks (letter, family highlight,
// pair-pick ring, outline mode), bond pens by kind and the placement of position ticks.
#include "coilwork/gui/structure/items.hpp"

#include <gtest/gtest.h>

#include <QBrush>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_test_support.hpp"

using namespace coilwork::gui;

namespace {

class ItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { coilwork::gui::testing::ensure_app(); }
};

TEST_F(ItemsTest, WobbleIsCaseBlindAndOnlyGTOrGU) {
  struct Case {
    std::string a, b;
    bool wobble;
  };
  const std::vector<Case> cases{{"G", "T", true},  {"T", "G", true},  {"g", "u", true},
                                {"U", "g", true},  {"G", "C", false}, {"A", "T", false},
                                {"A", "U", false}, {"G", "G", false}, {"GT", "G", false},
                                {"", "G", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_wobble(c.a, c.b), c.wobble) << c.a << "-" << c.b;
  }
}

TEST_F(ItemsTest, SetBaseUpperCasesAndRejectsOtherLetters) {
  NucleotideItem item(0, "a");
  EXPECT_EQ(item.base(), "A");
  item.set_base("u");
  EXPECT_EQ(item.base(), "U");
  EXPECT_EQ(item.label()->text(), "U");
  item.set_base("N");
  EXPECT_EQ(item.base(), "N");

  for (const char* bad : {"", "X", "-"}) {
    try {
      item.set_base(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid base: '") + bad + "'");
    }
  }
  EXPECT_EQ(item.base(), "N");
}

TEST_F(ItemsTest, LetterIsCentredOnTheDisc) {
  NucleotideItem item(3, "G");
  const QRectF box = item.label()->mapRectToParent(item.label()->boundingRect());
  EXPECT_NEAR(box.center().x(), 0.0, 1e-9);
  EXPECT_NEAR(box.center().y(), 0.0, 1e-9);
  EXPECT_NEAR(item.rect().width(), 2 * NUCLEOTIDE_RADIUS, 1e-12);
  EXPECT_EQ(item.zValue(), 3.0);
  EXPECT_TRUE(item.flags() & QGraphicsItem::ItemIsMovable);
}

TEST_F(ItemsTest, HighlightMixesThreePartsWhiteAndOutlinesInFullColour) {
  NucleotideItem item(0, "G");
  item.set_highlight("#ff0000");
  EXPECT_EQ(item.brush().color(), QColor(255, 191, 191));
  EXPECT_EQ(item.pen().color(), QColor(255, 0, 0));
  EXPECT_DOUBLE_EQ(item.pen().widthF(), 1.6);

  item.set_highlight("not a colour");  // ignored
  EXPECT_EQ(item.brush().color(), QColor(255, 191, 191));
}

TEST_F(ItemsTest, PendingRingRestoresThePenFromBeforeTheFirstPick) {
  NucleotideItem item(0, "G");
  item.set_highlight("#0000ff");
  const QPen highlight = item.pen();

  item.set_pending_highlight(true);
  item.set_pending_highlight(true);  // picked twice: the ring is not remembered as "before"
  EXPECT_EQ(item.pen().color(), QColor("#f5a623"));
  EXPECT_DOUBLE_EQ(item.pen().widthF(), 3.0);
  EXPECT_TRUE(item.pen().isCosmetic());

  item.set_pending_highlight(false);
  EXPECT_EQ(item.pen(), highlight);

  // Clearing without a pick leaves the plain white outline.
  item.set_pending_highlight(false);
  EXPECT_EQ(item.pen().color(), QColor("#ffffff"));
  EXPECT_DOUBLE_EQ(item.pen().widthF(), 0.0);
}

TEST_F(ItemsTest, OutlineOnlyHidesLetterFillAndOutline) {
  NucleotideItem item(0, "C");
  item.set_outline_only(true);
  EXPECT_FALSE(item.label()->isVisible());
  EXPECT_EQ(item.brush().style(), Qt::NoBrush);
  EXPECT_EQ(item.pen().style(), Qt::NoPen);
  item.set_outline_only(false);
  EXPECT_TRUE(item.label()->isVisible());
  EXPECT_EQ(item.brush().color(), QColor("#ffffff"));

  // A conserved base keeps its family colour in the skeleton style, before or after it is set.
  NucleotideItem tinted(1, "G");
  tinted.set_highlight("#1f6ecc");
  tinted.set_outline_only(true);
  EXPECT_FALSE(tinted.label()->isVisible());
  EXPECT_EQ(tinted.brush().color(), QColor("#1f6ecc"));
  tinted.set_outline_only(false);
  EXPECT_TRUE(tinted.label()->isVisible());
  EXPECT_EQ(tinted.pen().color(), QColor("#1f6ecc"));
  NucleotideItem late(2, "A");
  late.set_outline_only(true);
  late.set_highlight("#cc1f1f");
  EXPECT_EQ(late.brush().color(), QColor("#cc1f1f"));
  EXPECT_FALSE(late.label()->isVisible());
}

TEST_F(ItemsTest, PairPensFollowTheKind) {
  struct Case {
    std::string kind;
    const char* colour;
    double width;
    Qt::PenStyle style;
  };
  const std::vector<Case> cases{
      {KIND_CANONICAL, "#cc1f1f", 3.0, Qt::SolidLine},
      {KIND_WOBBLE, "#1f6ecc", 2.5, Qt::SolidLine},
      {KIND_ANNOTATION, "#1ca34a", 2.0, Qt::DashLine},
      {KIND_HARD_CONSTRAINT, "#d88416", 2.6, Qt::SolidLine},
      {"something else", "#444444", 1.2, Qt::SolidLine},
  };
  for (const auto& c : cases) {
    const PairLine line(c.kind);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.pen().color(), QColor(c.colour)) << c.kind;
    EXPECT_DOUBLE_EQ(line.pen().widthF(), c.width) << c.kind;
    EXPECT_EQ(line.pen().style(), c.style) << c.kind;
    EXPECT_EQ(line.pen().capStyle(), Qt::RoundCap) << c.kind;
    EXPECT_EQ(line.zValue(), 1.0);
  }
  const BackboneLine backbone;
  EXPECT_EQ(backbone.pen().color(), QColor("#222222"));
  EXPECT_DOUBLE_EQ(backbone.pen().widthF(), 1.2);
  EXPECT_EQ(backbone.zValue(), 0.0);
}

TEST_F(ItemsTest, TickLeaderStartsAtTheDiscEdgeAndTheNumberStandsBeyondIt) {
  PositionTick tick(10);
  tick.place(QPointF(100.0, 100.0), QPointF(3.0, 4.0));  // unit vector (0.6, 0.8)
  const QLineF leader = tick.leader()->line();
  EXPECT_NEAR(leader.p1().x(), 100.0 + 0.6 * 9.5, 1e-9);
  EXPECT_NEAR(leader.p1().y(), 100.0 + 0.8 * 9.5, 1e-9);
  EXPECT_NEAR(leader.length(), 14.0, 1e-9);
  EXPECT_NEAR(leader.p2().x(), 100.0 + 0.6 * 23.5, 1e-9);

  const QRectF text = tick.text()->mapRectToScene(tick.text()->boundingRect());
  EXPECT_NEAR(text.center().x(), 100.0 + 0.6 * 25.5, 1e-9);
  EXPECT_NEAR(text.center().y(), 100.0 + 0.8 * 25.5, 1e-9);
  EXPECT_EQ(tick.text()->text(), "10");
  // The group's bounds follow its moved children.
  EXPECT_TRUE(tick.boundingRect().contains(text.center()));

  // A zero direction keeps everything at the anchor.
  tick.place(QPointF(5.0, 5.0), QPointF(0.0, 0.0));
  EXPECT_EQ(tick.leader()->line().p1(), QPointF(5.0, 5.0));
  EXPECT_EQ(tick.leader()->line().p2(), QPointF(5.0, 5.0));
}

TEST_F(ItemsTest, ItemsWithoutAHostSceneIgnoreGestures) {
  NucleotideItem item(0, "A");
  item.setPos(20.0, 30.0);  // no scene to call back: nothing happens
  EndLabel tag("3'", 1);
  tag.setPos(5.0, 5.0);
  EXPECT_EQ(tag.which, 1);
  EXPECT_EQ(tag.zValue(), 4.0);
  EXPECT_EQ(tag.cursor().shape(), Qt::OpenHandCursor);
}

}  // namespace
