// The structure scene and view: items made for hairpins, multibranch folds and quadruplexes,
// bond colours, tags and ticks, stored layouts, dense thumbnails, relayout, view-mode switching
// and fitting large drawings into thumbnails.
#include "coilwork/gui/structure/structure_scene.hpp"

#include <gtest/gtest.h>

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "coilwork/gui/structure/structure_view.hpp"
#include "gui_test_support.hpp"

using namespace coilwork::gui;

namespace {

constexpr const char* TBA_SEQUENCE = "GGTTGGTGTGGTTGG";
constexpr const char* TBA_STRUCTURE = "++..++...++..++";

// A sequence that can fold into the structure: G for "(", C for ")", A elsewhere.
std::string sequence_for(const std::string& dot_bracket) {
  std::string s;
  for (char c : dot_bracket) s += c == '(' ? 'G' : c == ')' ? 'C' : 'A';
  return s;
}

std::shared_ptr<StructurePayload> payload(const std::string& sequence,
                                          const std::string& dot_bracket) {
  auto p = std::make_shared<StructurePayload>();
  p->sequence = sequence;
  p->dot_bracket = dot_bracket;
  p->title = "test";
  p->dg_kcal_mol = -3.0;
  return p;
}

double dist(const Point2D& a, const Point2D& b) { return std::hypot(a.x - b.x, a.y - b.y); }

QPointF centre_of(const QGraphicsItem* item) {
  return item->mapRectToScene(item->boundingRect()).center();
}

// A stand-in quadruplex cartoon for the tests of the decoration: G-runs as columns 42 apart
// read upward, every other base on a row below.
std::optional<Layout> column_cartoon(std::string_view dot_bracket, std::string_view sequence,
                                     const std::string&) {
  const auto regions = coilwork::find_g4_regions(dot_bracket, sequence);
  if (regions.size() != 1) return std::nullopt;
  const auto& r = regions.front();
  Layout out;
  for (int i = 0; i < static_cast<int>(dot_bracket.size()); ++i) {
    out.push_back({i, 20.0 * i, 120.0});
  }
  for (int k = 0; k < 4; ++k) {
    for (int t = 0; t < r.tetrad_count; ++t) {
      const int g = r.g_run_spans[k].first + t;
      out[g].x = 42.0 * k;
      out[g].y = (r.tetrad_count - 1 - t) * 26.0;
    }
  }
  return out;
}

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override { coilwork::gui::testing::ensure_app(); }
};

TEST_F(SceneTest, HairpinHasOneItemOfEachKindPerBasePairAndSegment) {
  // G·T at (2, 9) is a wobble; the other pairs are Watson-Crick.
  StructureScene scene(payload("GCGCAAAAGTGC", "((((....))))"), 320, 320);
  EXPECT_EQ(scene.nucleotide_items().size(), 12u);
  EXPECT_EQ(scene.backbone_items().size(), 11u);
  ASSERT_EQ(scene.pair_lines().size(), 4u);
  EXPECT_TRUE(scene.tetrad_lines().empty());
  EXPECT_FALSE(scene.using_g4_layout());
  for (const auto& [key, line] : scene.pair_lines()) {
    const bool wobble = key == PairKey{2, 9};
    EXPECT_EQ(line->kind, wobble ? KIND_WOBBLE : KIND_CANONICAL);
    EXPECT_EQ(line->pen().color(), QColor(wobble ? "#1f6ecc" : "#cc1f1f"));
    // Disc edge to disc edge.
    const QPointF a = scene.nucleotide_items()[key.first]->pos();
    const QPointF b = scene.nucleotide_items()[key.second]->pos();
    EXPECT_NEAR(line->line().length(), QLineF(a, b).length() - 2 * NUCLEOTIDE_RADIUS, 1e-6);
  }
  const QLineF seg = scene.backbone_items()[4]->line();
  EXPECT_EQ(seg.p1(), scene.nucleotide_items()[4]->pos());
  EXPECT_EQ(seg.p2(), scene.nucleotide_items()[5]->pos());
  EXPECT_EQ(scene.current_sequence(), "GCGCAAAAGTGC");
}

TEST_F(SceneTest, TagsStandBesideTheEndsWithTailsFromTheTerminalBases) {
  StructureScene scene(payload("GCGCAAAAGCGC", "((((....))))"), 320, 320);
  const auto& nts = scene.nucleotide_items();
  ASSERT_NE(scene.end_label(0), nullptr);
  ASSERT_NE(scene.end_label(1), nullptr);
  EXPECT_EQ(scene.end_label(0)->text(), "5'");
  EXPECT_EQ(scene.end_label(1)->text(), "3'");

  const QPointF five = centre_of(scene.end_label(0));
  const QPointF three = centre_of(scene.end_label(1));
  // Each tag stands beyond its end, away from the end's neighbour along the chain (here, both
  // below the closing pair), at least 2.2 radii + 9 from the base, the 5' tag left of the 3'.
  for (const auto& [tag, end, neighbour] : {std::tuple{five, nts[0]->pos(), nts[1]->pos()},
                                            std::tuple{three, nts[11]->pos(), nts[10]->pos()}}) {
    const QPointF out = end - neighbour;
    const QPointF to_tag = tag - end;
    EXPECT_GT(out.x() * to_tag.x() + out.y() * to_tag.y(), 0.0);
    EXPECT_GE(QLineF(end, tag).length(), 2.2 * NUCLEOTIDE_RADIUS + 9.0 - 1e-6);
  }
  EXPECT_LT(five.x(), three.x());

  EXPECT_EQ(scene.end_tail(0)->line().p1(), nts.front()->pos());
  EXPECT_NEAR(QLineF(scene.end_tail(0)->line().p2(), five).length(), 0.0, 1e-6);
  const auto tags = scene.current_terminus_positions();
  ASSERT_TRUE(tags.has_value());
  EXPECT_NEAR(tags->first.x, five.x(), 1e-9);
  EXPECT_NEAR(tags->second.x, three.x(), 1e-9);
}

TEST_F(SceneTest, MultibranchFoldKeepsTheSpacingFloorAndSeparatesBases) {
  const std::string db = "(((..((((....))))..((((....))))..((((....))))..)))";
  StructureScene scene(payload(sequence_for(db), db), 320, 320);
  EXPECT_EQ(scene.nucleotide_items().size(), db.size());
  EXPECT_EQ(scene.pair_lines().size(), 15u);
  const auto pos = scene.current_positions();
  for (std::size_t i = 0; i + 1 < pos.size(); ++i) {
    EXPECT_GE(dist(pos[i], pos[i + 1]), MIN_ADJACENT_PX * 0.9) << i;
  }
  for (std::size_t i = 0; i < pos.size(); ++i) {
    for (std::size_t j = i + 1; j < pos.size(); ++j) {
      EXPECT_GT(dist(pos[i], pos[j]), NUCLEOTIDE_RADIUS) << i << "," << j;
    }
  }
  // The closing stem stands upright at the bottom: 5' end left of the 3' end.
  EXPECT_LT(pos.front().x, pos.back().x);
  EXPECT_GT(pos.front().y, pos[2].y);
}

TEST_F(SceneTest, QuadruplexWithoutACartoonFallsBackToTheStemLoopLayout) {
  const G4LayoutFn no_cartoon = [](std::string_view, std::string_view,
                                   const std::string&) -> std::optional<Layout> { return {}; };
  StructureScene scene(payload(TBA_SEQUENCE, TBA_STRUCTURE), 320, 320, nullptr, no_cartoon);
  EXPECT_FALSE(scene.using_g4_layout());
  EXPECT_TRUE(scene.g4_regions().empty());
  EXPECT_TRUE(scene.tetrad_lines().empty());
  EXPECT_TRUE(scene.pair_lines().empty());
  EXPECT_EQ(scene.nucleotide_items().size(), 15u);
  // Laid out as the all-unpaired ring of the same length.
  StructureScene ring(payload(TBA_SEQUENCE, std::string(15, '.')), 320, 320);
  const auto a = scene.current_positions();
  const auto b = ring.current_positions();
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_LT(dist(a[i], b[i]), 1e-9);
}

TEST_F(SceneTest, QuadruplexCartoonGetsTetradBondsAndDepthOrdering) {
  auto p = payload(TBA_SEQUENCE, TBA_STRUCTURE);
  p->k_m = 0.1;
  StructureScene scene(p, 320, 320, nullptr, column_cartoon);
  ASSERT_TRUE(scene.using_g4_layout());
  ASSERT_EQ(scene.g4_regions().size(), 1u);
  // Two tiers, oblique: the closed cycle per tetrad (G1·G6·G10·G15 and G2·G5·G11·G14), its two
  // sides at the hidden back-left corner, where strand 1 stands, dashed.
  EXPECT_EQ(scene.tetrad_lines().size(), 8u);
  EXPECT_EQ(scene.back_edges().size(), 4u);
  EXPECT_TRUE(scene.tetrad_lines().contains({5, 9}));
  EXPECT_TRUE(scene.tetrad_lines().contains({4, 10}));
  const std::set<PairKey> expected_back{{0, 14}, {0, 5}, {1, 13}, {1, 4}};
  EXPECT_EQ(scene.back_edges(), expected_back);
  for (const auto& [key, line] : scene.tetrad_lines()) {
    const bool back = expected_back.contains(key);
    EXPECT_EQ(line->pen().style(), back ? Qt::DashLine : Qt::SolidLine);
    EXPECT_EQ(line->pen().color(), QColor("#3a8a4a"));
    EXPECT_TRUE(line->pen().isCosmetic());
    EXPECT_DOUBLE_EQ(line->zValue(), back ? -1.8 : 0.7);
  }
  const auto& nts = scene.nucleotide_items();
  // Strands 1 and 4 stand at the back corners, strands 2 and 3 at the front; every loop
  // touches a front strand.
  EXPECT_DOUBLE_EQ(nts[0]->zValue(), 1.0);                     // run 0: back
  EXPECT_DOUBLE_EQ(nts[4]->zValue(), 5.0);                     // run 1: front
  EXPECT_DOUBLE_EQ(nts[7]->zValue(), 5.0);                     // loop 2: front
  EXPECT_DOUBLE_EQ(nts[13]->zValue(), 1.0);                    // run 3: back
  EXPECT_DOUBLE_EQ(nts[11]->zValue(), 5.0);                    // loop 3: front
  EXPECT_DOUBLE_EQ(scene.backbone_items()[8]->zValue(), 0.5);  // front loop 2 to front run 2
  EXPECT_DOUBLE_EQ(scene.backbone_items()[0]->zValue(), -1.5);
  EXPECT_DOUBLE_EQ(scene.backbone_items()[12]->zValue(), -1.5);  // loop 3 to back run 3

  // Flat: a straight bar of three edges per tier, nothing dashed, default stacking.
  scene.set_view_mode("flat");
  EXPECT_EQ(p->view_mode, "flat");
  EXPECT_EQ(scene.tetrad_lines().size(), 6u);
  EXPECT_TRUE(scene.back_edges().empty());
  for (const auto& [key, line] : scene.tetrad_lines()) {
    EXPECT_EQ(line->pen().style(), Qt::SolidLine);
    EXPECT_DOUBLE_EQ(line->zValue(), -1.0);
  }
  for (const auto* nt : nts) EXPECT_DOUBLE_EQ(nt->zValue(), 3.0);
  for (const auto* seg : scene.backbone_items()) EXPECT_DOUBLE_EQ(seg->zValue(), 0.0);
}

TEST_F(SceneTest, ViewModeRejectsUnknownWordsAndIgnoresTheCurrentMode) {
  auto p = payload(TBA_SEQUENCE, TBA_STRUCTURE);
  p->view_mode = "";  // counts as oblique
  StructureScene scene(p, 320, 320, nullptr, column_cartoon);
  scene.nucleotide_items()[3]->setPos(5.0, 5.0);  // a drag that a real switch would discard
  const auto before = scene.current_positions();

  scene.set_view_mode("oblique");
  EXPECT_EQ(scene.current_positions(), before);
  EXPECT_EQ(p->view_mode, "");

  for (const char* bad : {"3d", "Flat", ""}) {
    try {
      scene.set_view_mode(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("unknown view mode: '") + bad + "'");
    }
  }
  EXPECT_EQ(scene.current_positions(), before);
  EXPECT_EQ(scene.tetrad_lines().size(), 8u);
}

TEST_F(SceneTest, MismatchedLengthsAreRejected) {
  try {
    StructureScene scene(payload("GCGC", "((.))"), 320, 320);
    FAIL() << "built a mismatched scene";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "sequence and dot_bracket lengths must match");
  }
  EXPECT_THROW(StructureView(*payload("GGG", ".."), 320), std::invalid_argument);
}

TEST_F(SceneTest, StoredLayoutIsUsedOnlyWithOnePointPerBase) {
  const std::string db = "((((....))))";
  const auto computed = StructureScene(payload(sequence_for(db), db), 320, 320).current_positions();

  auto wrong = payload(sequence_for(db), db);
  wrong->layout_override = std::vector<Point2D>(5, Point2D{1.0, 2.0});
  EXPECT_EQ(StructureScene(wrong, 320, 320).current_positions(), computed);

  // A stored arrangement (a zig-zag no layout would make) comes back scaled, same shape.
  std::vector<Point2D> stored;
  for (int i = 0; i < 12; ++i) stored.push_back({10.0 * i, (i % 2) * 7.0});
  auto right = payload(sequence_for(db), db);
  right->layout_override = stored;
  right->terminus_positions = std::pair{Point2D{-10.0, 0.0}, Point2D{120.0, 0.0}};
  StructureScene scene(right, 320, 320);
  const auto pos = scene.current_positions();
  const double scale = (pos[1].x - pos[0].x) / 10.0;
  EXPECT_GT(scale, 0.0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_NEAR(pos[i].x - pos[0].x, scale * stored[i].x, 1e-9);
    EXPECT_NEAR(pos[i].y - pos[0].y, scale * stored[i].y, 1e-9);
  }
  // The tags sit at the stored tag centres, scaled with the bases.
  const auto tags = scene.current_terminus_positions();
  ASSERT_TRUE(tags.has_value());
  EXPECT_NEAR(tags->first.x - pos[0].x, scale * -10.0, 1e-6);
  EXPECT_NEAR(tags->second.x - pos[0].x, scale * 120.0, 1e-6);
}

TEST_F(SceneTest, DiscsNeverTouchAndCompactScenesKeepTheirLetters) {
  // A long stem, a multiloop and a closed exterior loop: in every scene, compact or not, no two
  // discs overlap, so the letters fit; whether a small view shows them is the view's choice.
  for (const std::string db : {"((((((((((" + std::string(61, '.') + "))))))))))",
                               std::string("((((...))((((....))))..(((....)))..((...))))"),
                               std::string("(((((((....)))..((((...))))..)))).")}) {
    for (const bool compact : {true, false}) {
      auto p = payload(sequence_for(db), db);
      p->compact = compact;
      StructureScene scene(p, 210, 210);
      const auto& items = scene.nucleotide_items();
      for (const auto* nt : items) EXPECT_FALSE(nt->outline_only()) << db;
      double closest = 1e9;
      for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t j = i + 1; j < items.size(); ++j)
          closest = std::min(closest, QLineF(items[i]->pos(), items[j]->pos()).length());
      EXPECT_GE(closest, 2.0 * NUCLEOTIDE_RADIUS) << db << (compact ? " compact" : "");
      EXPECT_EQ(scene.end_label(0) == nullptr, compact);
    }
  }
}

TEST_F(SceneTest, EndTagsCoverNoDiscNoLineAndNotEachOther) {
  // Ends closing a stem, ends on a long tail, and ends of an unpaired chain.
  for (const std::string db : {std::string("((((....))))"), std::string("(((((...)))))..........."),
                               std::string(".........."), std::string("((((...))))((((...))))")}) {
    SCOPED_TRACE(db);
    StructureScene scene(payload(sequence_for(db), db), 320, 320);
    const QRectF five = scene.end_label(0)->sceneBoundingRect();
    const QRectF three = scene.end_label(1)->sceneBoundingRect();
    EXPECT_FALSE(five.intersects(three));
    for (const auto* nt : scene.nucleotide_items()) {
      const QRectF disc = nt->sceneBoundingRect();
      EXPECT_FALSE(disc.intersects(five)) << nt->index;
      EXPECT_FALSE(disc.intersects(three)) << nt->index;
    }
    for (const auto& [ij, line] : scene.pair_lines()) {
      for (const QRectF& tag : {five, three}) {
        EXPECT_FALSE(tag.contains(line->line().p1()) || tag.contains(line->line().p2()));
      }
    }
  }
}

TEST_F(SceneTest, PositionTicksUseStrideFiveBelowFifteenBases) {
  struct Case {
    std::string db;
    bool compact;
    std::vector<int> numbers;
  };
  const std::vector<Case> cases{
      {"(((((....)))))", false, {5, 10}},
      {"(((((.....)))))", false, {10}},
      {std::string(25, '.'), false, {10, 20}},
      {"(((((....)))))", true, {}},
  };
  for (const auto& c : cases) {
    auto p = payload(sequence_for(c.db), c.db);
    p->show_position_ticks = true;
    p->compact = c.compact;
    StructureScene scene(p, 320, 320);
    std::vector<int> numbers;
    for (const auto* tick : scene.position_ticks()) numbers.push_back(tick->number());
    EXPECT_EQ(numbers, c.numbers) << c.db;
  }
  // Each number stands outside the drawing, beyond its base as seen from the centroid.
  auto p = payload(sequence_for("(((((....)))))"), "(((((....)))))");
  p->show_position_ticks = true;
  StructureScene scene(p, 320, 320);
  QPointF centroid;
  for (const auto* nt : scene.nucleotide_items()) centroid += nt->pos();
  centroid /= 14.0;
  const QPointF base = scene.nucleotide_items()[4]->pos();
  const QPointF number = centre_of(scene.position_ticks()[0]->text());
  EXPECT_GT(QLineF(centroid, number).length(), QLineF(centroid, base).length() + 20.0);
}

TEST_F(SceneTest, MovingABaseUpdatesItsLinesTagsAndSignals) {
  StructureScene scene(payload("GCGCAAAAGCGC", "((((....))))"), 320, 320);
  std::vector<int> moved;
  QObject::connect(&scene, &StructureScene::sig_nucleotide_moved,
                   [&](int index) { moved.push_back(index); });
  auto* first = scene.nucleotide_items().front();
  first->setPos(first->pos() + QPointF(-30.0, 10.0));
  EXPECT_EQ(moved, std::vector<int>{0});
  EXPECT_EQ(scene.backbone_items()[0]->line().p1(), first->pos());
  EXPECT_EQ(scene.end_tail(0)->line().p1(), first->pos());
  // The tag followed the base.
  EXPECT_GE(QLineF(centre_of(scene.end_label(0)), first->pos()).length(),
            2.2 * NUCLEOTIDE_RADIUS + 9.0 - 1e-6);
  EXPECT_NEAR(QLineF(scene.end_tail(0)->line().p2(), centre_of(scene.end_label(0))).length(), 0.0,
              1e-6);
  const QLineF bond = scene.pair_lines().at({0, 11})->line();
  EXPECT_NEAR(QLineF(bond.p1(), first->pos()).length(), NUCLEOTIDE_RADIUS, 1e-6);

  // A tag the user dropped stays put; only its tail follows the base.
  std::vector<int> tag_moved;
  QObject::connect(&scene, &StructureScene::sig_terminus_moved,
                   [&](int which) { tag_moved.push_back(which); });
  scene.end_label(1)->setPos(250.0, 20.0);
  EXPECT_EQ(tag_moved, std::vector<int>{1});
  const QPointF dropped = centre_of(scene.end_label(1));
  auto* last = scene.nucleotide_items().back();
  last->setPos(last->pos() + QPointF(15.0, 15.0));
  EXPECT_EQ(centre_of(scene.end_label(1)), dropped);
  EXPECT_EQ(scene.end_tail(1)->line().p1(), last->pos());
  EXPECT_NEAR(QLineF(scene.end_tail(1)->line().p2(), dropped).length(), 0.0, 1e-9);
}

TEST_F(SceneTest, RelayoutRestoresTheComputedDrawing) {
  const std::string seq = "GCGCAAAAGCGC";
  const std::string db = "((((....))))";
  StructureScene fresh(payload(seq, db), 320, 320);
  const auto computed = fresh.current_positions();
  const auto computed_tags = fresh.current_terminus_positions();

  // Also from a stored arrangement: relayout ignores it and its tag centres.
  auto stored = payload(seq, db);
  std::vector<Point2D> zigzag;
  for (int i = 0; i < 12; ++i) zigzag.push_back({10.0 * i, (i % 2) * 7.0});
  stored->layout_override = zigzag;
  stored->terminus_positions = std::pair{Point2D{0.0, 30.0}, Point2D{100.0, 30.0}};

  for (auto p : {payload(seq, db), stored}) {
    StructureScene scene(p, 320, 320);
    scene.nucleotide_items()[5]->setPos(1.0, 1.0);
    scene.end_label(0)->setPos(300.0, 300.0);
    scene.relayout();
    const auto pos = scene.current_positions();
    for (std::size_t i = 0; i < pos.size(); ++i) EXPECT_LT(dist(pos[i], computed[i]), 1e-9) << i;
    const auto tags = scene.current_terminus_positions();
    EXPECT_LT(dist(tags->first, computed_tags->first), 1e-9);
    EXPECT_LT(dist(tags->second, computed_tags->second), 1e-9);
    EXPECT_EQ(scene.backbone_items()[5]->line().p1(), scene.nucleotide_items()[5]->pos());
  }
}

TEST_F(SceneTest, OversizedStructureGrowsTheSceneAndAThumbnailShowsItWhole) {
  // 40 stacked pairs: the spacing floor makes the stem longer than the card.
  const std::string db = std::string(40, '(') + "....." + std::string(40, ')');
  auto p = payload(sequence_for(db), db);
  StructureView view(p, 320, nullptr, {.thumbnail = true});
  StructureScene* scene = view.scene_obj();
  EXPECT_GT(scene->sceneRect().height(), 320.0);
  EXPECT_TRUE(scene->sceneRect().contains(QRectF(0, 0, 320, 320)));
  EXPECT_EQ(view.size(), QSize(324, 324));
  EXPECT_EQ(view.payload(), p);
  EXPECT_EQ(scene->payload(), p);

  view.show();
  const QRect shown = view.mapFromScene(scene->itemsBoundingRect()).boundingRect();
  EXPECT_TRUE(view.viewport()->rect().adjusted(-1, -1, 1, 1).contains(shown));
  EXPECT_TRUE(view.renderHints().testFlag(QPainter::Antialiasing));

  // A plain view keeps 1:1 and scrolls instead.
  StructureView plain(p, 320);
  EXPECT_DOUBLE_EQ(plain.transform().m11(), 1.0);
}

TEST_F(SceneTest, ConservedPositionsAreHighlightedOnlyWithAFamilyColour) {
  auto p = payload("GCGCAAAAGCGC", "((((....))))");
  p->conserved_positions = {1, 4};
  StructureScene plain(p, 320, 320);
  EXPECT_EQ(plain.nucleotide_items()[1]->brush().color(), QColor("#ffffff"));

  p->family_color = "#ff0000";
  StructureScene family(p, 320, 320);
  EXPECT_EQ(family.nucleotide_items()[1]->brush().color(), QColor(255, 191, 191));
  EXPECT_EQ(family.nucleotide_items()[4]->pen().color(), QColor(255, 0, 0));
  EXPECT_EQ(family.nucleotide_items()[2]->brush().color(), QColor("#ffffff"));
}

}  // namespace
