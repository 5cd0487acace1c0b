// The cartoon scenes: tetrad planes, loop arcs, captions, the axial tetrad, position numbers,
// construction errors, and the PNG and SVG files (size, fitting, XML, one plane per tier).
#include "coilwork/gui/g4/g4_cartoon.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QPen>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_test_support.hpp"

using namespace coilwork;
using namespace coilwork::gui;

namespace {

// Collects every item of the scene whose exact type is T, using qgraphicsitem_cast so that items
// of other types are skipped; ascending stacking order keeps the result in the same order from
// call to call.
template <typename T>
std::vector<T*> items_of(const QGraphicsScene& scene) {
  std::vector<T*> out;
  for (QGraphicsItem* item : scene.items(Qt::AscendingOrder)) {
    if (auto* typed = qgraphicsitem_cast<T*>(item)) out.push_back(typed);
  }
  return out;
}

// Keeps the scene's line items whose pen colour matches colour; the tests tell tetrad planes,
// Hoogsteen bonds and backbone strokes apart only this way, so two kinds drawn in one colour would
// merge their counts.
std::vector<QGraphicsLineItem*> lines_in(const QGraphicsScene& scene, const char* colour) {
  std::vector<QGraphicsLineItem*> out;
  for (auto* line : items_of<QGraphicsLineItem>(scene)) {
    if (line->pen().color() == QColor(colour)) out.push_back(line);
  }
  return out;
}

// Returns the first text item whose whole text equals exact, or nullptr; because the match is
// exact, a search for "K⁺" does not find "Na⁺/K⁺".
QGraphicsSimpleTextItem* text_item(const QGraphicsScene& scene, const QString& exact) {
  for (auto* t : items_of<QGraphicsSimpleTextItem>(scene)) {
    if (t->text() == exact) return t;
  }
  return nullptr;
}

// Like text_item, but accepts any text that contains part.
QGraphicsSimpleTextItem* text_containing(const QGraphicsScene& scene, const QString& part) {
  for (auto* t : items_of<QGraphicsSimpleTextItem>(scene)) {
    if (t->text().contains(part)) return t;
  }
  return nullptr;
}

// Centre of the item's bounding box in scene coordinates, so items placed by position or by
// transform can be compared in one frame.
QPointF centre_of(const QGraphicsItem* item) {
  return item->mapRectToScene(item->boundingRect()).center();
}

// Takes the first region found in a dot-bracket string; every string used here holds four '+'
// runs, and callers must pass at least one region because front() on an empty result is undefined.
G4Region region_of(const std::string& db) { return find_g4_regions(db).front(); }

class CartoonTest : public ::testing::Test {
 protected:
  // Scenes and graphics items need a Qt application object before any of them is built.
  void SetUp() override { coilwork::gui::testing::ensure_app(); }
};

TEST_F(CartoonTest, SideViewTetradPlanesAndLoopHeights) {
  // Two tetrads; loops of 1, 3 and 1 bases.
  const std::string seq = "GGAGGTTTGGAGG";
  G4CartoonScene scene(region_of("++.++...++.++"), seq, "side");
  const auto planes = lines_in(scene, G4_CARTOON_TETRAD_LINE);
  ASSERT_EQ(planes.size(), 2u);
  std::vector<double> ys;
  for (auto* p : planes) {
    EXPECT_DOUBLE_EQ(p->line().y1(), p->line().y2());
    // Each plane is horizontal and runs from 8.4 left of x = 38 to 8.4 right of 38 plus three
    // G4_CARTOON_TRACK_DX steps, so it covers four evenly spaced columns.
    EXPECT_DOUBLE_EQ(p->line().x1(), 38.0 - 8.4);
    EXPECT_DOUBLE_EQ(p->line().x2(), 38.0 + 3 * G4_CARTOON_TRACK_DX + 8.4);
    ys.push_back(p->line().y1());
  }
  std::sort(ys.begin(), ys.end());
  // The two tiers sit 38 apart, at y = 70 and y = 108.
  EXPECT_DOUBLE_EQ(ys[0], 70.0);
  EXPECT_DOUBLE_EQ(ys[1], 108.0);

  // An antiparallel chair: the two outer loops lie on the top face, the middle one on the
  // bottom face; each runs from a guanine centre to a guanine centre.
  const auto paths = items_of<QGraphicsPathItem>(scene);
  ASSERT_EQ(paths.size(), 3u);
  std::vector<bool> above;
  for (auto* path : paths) {
    const QPainterPath& p = path->path();
    ASSERT_EQ(p.elementCount(), 4);  // move, then the three points of one cubic
    // The two ends share one y and the two control points share another, so each loop is a
    // symmetric arch standing off a single plane.
    EXPECT_DOUBLE_EQ(p.elementAt(0).y, p.elementAt(3).y);
    EXPECT_DOUBLE_EQ(p.elementAt(1).y, p.elementAt(2).y);
    // Smaller y is higher on screen, so a control point above y = 70 marks a loop on the top face.
    above.push_back(p.elementAt(1).y < 70.0);
    if (above.back()) {
      EXPECT_DOUBLE_EQ(p.elementAt(0).y, 70.0);
    } else {
      EXPECT_DOUBLE_EQ(p.elementAt(0).y, 108.0);
      // A bottom loop starts on the lower plane and bulges downward, below y = 108.
      EXPECT_GT(p.elementAt(1).y, 108.0);
    }
  }
  // Sorting puts false before true, so the expected vector reads as one bottom loop and two top
  // loops whatever order the items came in.
  std::sort(above.begin(), above.end());
  EXPECT_EQ(above, (std::vector<bool>{false, true, true}));
  // Loop bases carry their own letters; the guanines are lettered G.
  EXPECT_TRUE(text_item(scene, "T"));
  // The loops here are A, TTT and A, so both letters must be drawn.
  EXPECT_TRUE(text_item(scene, "A"));
}

TEST_F(CartoonTest, CaptionsUseTheTopologyWordOrParallel) {
  struct Case {
    std::string topology;
    QString word;
  };
  // Topology words are trimmed and lowercased ("  Hybrid " becomes hybrid), and both an empty
  // string and "propeller" are captioned as parallel.
  const Case cases[] = {{"antiparallel", "antiparallel"},
                        {"  Hybrid ", "hybrid"},
                        {"ambiguous", "ambiguous"},
                        {"", "parallel"},
                        {"propeller", "parallel"}};
  // All three modes are built for each case because each words its caption differently: side and
  // oblique give the tetrad count, while axial names the topology and the H-bonds.
  for (const auto& c : cases) {
    G4Region region = region_of("++.++.++.++");
    region.topology = c.topology;
    const std::string seq = "GGTGGTGGTGG";
    G4CartoonScene side(region, seq, "side");
    EXPECT_TRUE(text_item(side, c.word + "  ·  2-tetrad G-quadruplex")) << c.topology;
    G4CartoonScene oblique(region, seq, "oblique");
    EXPECT_TRUE(text_item(oblique, c.word + "  ·  2-tetrad G-quadruplex  (oblique view)"))
        << c.topology;
    G4CartoonScene axial(region, seq, "axial");
    EXPECT_TRUE(text_item(axial, c.word + " topology  ·  Hoogsteen H-bonds")) << c.topology;
  }
}

TEST_F(CartoonTest, AxialViewShowsOneTetradWhateverTheCount) {
  const std::string seq = "GGGGTGGGGTGGGGTGGGG";
  G4CartoonScene scene(region_of("++++.++++.++++.++++"), seq, "axial",
                       {.show_positions = true, .buffer = Buffer{.na_m = 0.0, .k_m = 0.1}});
  // The axial view draws a single tetrad and gives the full count in a separate label.
  EXPECT_TRUE(text_item(scene, "× 4 tetrads"));
  EXPECT_TRUE(text_item(scene, "K⁺"));
  EXPECT_TRUE(text_item(scene,
                        "tetrads, bottom first: G1·G6·G11·G16, G2·G7·G12·G17, "
                        "G3·G8·G13·G18, G4·G9·G14·G19"));
  int guanines = 0;
  // Guanine discs are told from other ellipses by their fill; a count of four means one tetrad is
  // drawn, although the region has four.
  for (auto* disc : items_of<QGraphicsEllipseItem>(scene)) {
    if (disc->brush().color() == QColor(G4_CARTOON_G_FILL)) ++guanines;
  }
  EXPECT_EQ(guanines, 4);
  // Only the bottom tetrad is numbered: 1, 6, 11 and 16 appear, while 2, from the second tetrad,
  // does not.
  for (const char* number : {"1", "6", "11", "16"}) EXPECT_TRUE(text_item(scene, number)) << number;
  EXPECT_FALSE(text_item(scene, "2"));
  // Four curved Hoogsteen bonds, each with its arrowhead, and the three loops.
  int hbonds = 0;
  for (auto* path : items_of<QGraphicsPathItem>(scene))
    hbonds += path->pen().color() == QColor(G4_CARTOON_HBOND);
  EXPECT_EQ(hbonds, 4);
  EXPECT_EQ(items_of<QGraphicsPathItem>(scene).size(), 7u);
}

TEST_F(CartoonTest, AxialCationComesFromTheBuffer) {
  // The thrombin aptamer's bottom tetrad, whatever the buffer; the channel ion from it.
  const std::string seq = "GGTTGGTGTGGTTGG";
  struct Case {
    Buffer buffer;
    QString label;
  };
  const Case cases[] = {{{.na_m = 0.0, .mg_m = 0.0, .k_m = 0.1}, "K⁺"},
                        {{.na_m = 0.1, .mg_m = 0.0, .k_m = 0.0}, "Na⁺"},
                        // An antiparallel fold's sites hold K+ about 157 times better than
                        // Na+: 20 mM K+ beside 0.1 M Na+ leads alone, 2 mM beside 0.5 M shares.
                        {{.na_m = 0.1, .mg_m = 0.0, .k_m = 0.02}, "K⁺"},
                        {{.na_m = 0.5, .mg_m = 0.0, .k_m = 0.002}, "Na⁺/K⁺"}};
  for (const auto& c : cases) {
    // Thrombin aptamer marks: tracts at 1–2, 5–6, 10–11 and 14–15.
    G4CartoonScene scene(region_of("++..++...++..++"), seq, "axial",
                         {.show_positions = true, .buffer = c.buffer});
    EXPECT_TRUE(text_item(scene, c.label)) << c.label.toStdString();
    for (const char* other : {"K⁺", "Na⁺", "Na⁺/K⁺"}) {
      // Exactly one of the three ion labels may appear; exact matching keeps "Na⁺/K⁺" from
      // counting as "K⁺".
      if (c.label != other) EXPECT_FALSE(text_item(scene, other)) << other;
    }
    // The bottom tetrad of this fold pairs G1, G6, G10 and G15, so those numbers show, and 5, from
    // the other tier, does not.
    for (const char* number : {"1", "6", "10", "15"}) EXPECT_TRUE(text_item(scene, number));
    EXPECT_FALSE(text_item(scene, "5"));
  }
}

TEST_F(CartoonTest, NumbersNeverSitOnDiscs) {
  const std::string seq = "AGGGTTAGGGTTAGGGTTAGGG";
  // A leading A lies outside the region, so the marks start at index 1 and the region covers 21
  // bases.
  for (const std::string mode : {"side", "oblique"}) {
    G4CartoonScene scene(region_of(".+++...+++...+++...+++"), seq, mode, {.show_positions = true});
    std::vector<QRectF> discs;
    for (auto* disc : items_of<QGraphicsEllipseItem>(scene))
      discs.push_back(disc->sceneBoundingRect().adjusted(1, 1, -1, -1));
    int numbers = 0;
    for (auto* t : items_of<QGraphicsSimpleTextItem>(scene)) {
      bool ok = false;
      // Only labels that parse as integers are position numbers; captions and the 5'/3' end labels
      // fail to parse and are skipped.
      t->text().toInt(&ok);
      if (!ok) continue;
      ++numbers;
      for (const QRectF& d : discs)
        EXPECT_FALSE(d.intersects(t->sceneBoundingRect()))
            << mode << " " << t->text().toStdString();
    }
    EXPECT_EQ(numbers, 21) << mode;  // every base of the region
  }
}

TEST_F(CartoonTest, ObliqueViewHasOneDashedHoogsteenCyclePerTier) {
  const std::string seq = "GGGTGGGTGGGTGGG";
  G4CartoonScene scene(region_of("+++.+++.+++.+++"), seq, "oblique");
  // Three tiers of four edges each give twelve dashed bond lines.
  const auto bonds = lines_in(scene, G4_CARTOON_HBOND);
  ASSERT_EQ(bonds.size(), 12u);
  int across = 0;
  for (auto* b : bonds) {
    EXPECT_EQ(b->pen().style(), Qt::DashLine);
    EXPECT_NEAR(b->pen().widthF(), 1.26, 1e-12);
    // Both ends pulled in by 15.5: the 112-wide edges keep 81.
    if (std::abs(b->line().length() - 81.0) < 1e-9) ++across;
  }
  // Six of the twelve at length 81 means two edges in each tier run along the 112-wide sides.
  EXPECT_EQ(across, 6);
  // Guanines: 12 discs, the front-left column at x = 52.
  int guanines = 0;
  for (auto* disc : items_of<QGraphicsEllipseItem>(scene)) {
    if (disc->brush().color() == QColor(G4_CARTOON_G_FILL)) ++guanines;
  }
  EXPECT_EQ(guanines, 12);
  EXPECT_EQ(lines_in(scene, G4_CARTOON_BACKBONE).size(), 4u + 4u);  // strands and arrow shafts
}

TEST_F(CartoonTest, PositionNumbersKeepClearOfTheEndLabels) {
  const std::string seq = "GGTTGGTGTGGTTGG";
  const G4Region region = region_of("++..++...++..++");
  for (const std::string mode : {"side", "oblique"}) {
    G4CartoonScene plain(region, seq, mode);
    G4CartoonScene numbered(region, seq, mode, {.show_positions = true});
    // Without show_positions, no position numbers are drawn at all.
    EXPECT_FALSE(text_item(plain, "15")) << mode;
    ASSERT_TRUE(text_item(numbered, "15")) << mode;
    // The antiparallel chain ends at the bottom of strand 4: the 3' label below G15.
    auto* three = text_item(numbered, "3'");
    ASSERT_TRUE(three);
    auto* g15 = text_item(numbered, "15");
    EXPECT_GT(centre_of(three).y(), centre_of(g15).y()) << mode;
    // toInt() gives 0 for non-numeric text such as captions or "5'", so this loop checks only the
    // position numbers.
    for (auto* t : items_of<QGraphicsSimpleTextItem>(numbered)) {
      if (t != three && t->text().toInt() > 0)
        EXPECT_FALSE(t->sceneBoundingRect().intersects(three->sceneBoundingRect())) << mode;
    }
  }
}

TEST_F(CartoonTest, BadModeAndShortSequenceAreRejected) {
  const G4Region region = region_of("++..++...++..++");
  struct Case {
    std::string sequence, mode, message;
  };
  const Case cases[] = {
      {"GGTTGGTGTGGTTGG", "top", "unknown cartoon mode: 'top'"},
      {"GGTTGGTGTGGTTG", "side", "sequence is shorter than the G4 region asked to be drawn"},
  };
  for (const auto& c : cases) {
    try {
      // A bad mode, or a sequence one base shorter than the 15-base region, must throw from the
      // constructor; reaching FAIL means it did not.
      G4CartoonScene scene(region, c.sequence, c.mode);
      FAIL() << c.mode;
    } catch (const std::invalid_argument& e) {
      // The message must match character for character.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(CartoonTest, PngFitsATallCartoonByHeightAndCentresIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("tall.png");
  const std::string db = "+++++++.+++++++.+++++++.+++++++";
  const std::string seq31 = "GGGGGGGTGGGGGGGTGGGGGGGTGGGGGGG";
  // Every tract has seven '+' marks, so the cartoon is taller than it is wide and the fit is
  // limited by height.
  EXPECT_EQ(render_g4_to_png(region_of(db), seq31, path, {.mode = "side"}), path);
  QImage image(path);
  // The output size is fixed at 880 × 560 whatever the cartoon's shape.
  ASSERT_EQ(image.size(), QSize(880, 560));
  // Scans for the leftmost and rightmost non-white pixels; right starts at -1, so an all-white
  // image leaves it negative and fails the next check.
  int left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != QColor("#ffffff")) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  ASSERT_GE(right, 0);
  EXPECT_GT(left, 150);  // bands on both sides
  // The white margins on the two sides differ by at most 30 pixels, so the drawing sits centred
  // horizontally.
  EXPECT_NEAR(left, image.width() - 1 - right, 30);
  // An unwritable path is an error, not a silent success.
  EXPECT_THROW(render_g4_to_png(region_of(db), seq31, dir.filePath("no/such/dir/x.png")),
               std::runtime_error);
}

// Attributes of every element of an SVG document, with the style of the enclosing groups.
struct SvgElement {
  // Local element name, such as svg, g, path or line.
  QString name;
  // The element's own attributes laid over those inherited from every enclosing element.
  std::map<QString, QString> attrs;
};

// Walks the SVG with a stream reader and records each element with its attributes merged over
// those of its parent; it copies the root size, the viewBox, the title and the desc text to the
// out-parameters.
std::vector<SvgElement> parse_svg(const QString& path, QString* width, QString* height,
                                  QString* view_box, QString* title, QString* desc) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  std::vector<SvgElement> out;
  std::vector<std::map<QString, QString>> groups;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      // Starting from the innermost open element's merged attributes lets stroke and dash styles
      // set on a group reach its children, and the element's own attributes override them.
      std::map<QString, QString> attrs =
          groups.empty() ? std::map<QString, QString>{} : groups.back();
      for (const auto& a : xml.attributes()) attrs[a.name().toString()] = a.value().toString();
      const QString name = xml.name().toString();
      // The root svg element is pushed as well, so its attributes are inherited by everything
      // below it.
      if (name == "svg") {
        *width = attrs["width"];
        *height = attrs["height"];
        *view_box = attrs["viewBox"];
      } else if (name == "title") {
        *title = xml.readElementText();
        continue;
      } else if (name == "desc") {
        *desc = xml.readElementText();
        continue;
      }
      groups.push_back(attrs);
      out.push_back({name, attrs});
    } else if (xml.isEndElement()) {
      // Every other end tag pops the entry its start tag pushed, so the stack follows the nesting.
      if (!groups.empty()) groups.pop_back();
    }
  }
  // A truncated or malformed file fails here instead of passing with a partial element list.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return out;
}

// Converts an SVG length to pixels at 96 per inch: "232.83mm" gives 232.83 / 25.4 × 96 ≈ 880; px
// values and unitless values are used as they are.
double svg_length_px(const QString& value) {
  if (value.endsWith("mm")) return value.chopped(2).toDouble() / 25.4 * 96.0;
  if (value.endsWith("px")) return value.chopped(2).toDouble();
  return value.toDouble();
}

TEST_F(CartoonTest, SvgIsSizedTitledAndHasOneTetradPlanePerTier) {
  QTemporaryDir dir;
  struct Case {
    std::string db, seq;
    int tiers;
  };
  const Case cases[] = {{"++..++...++..++", "GGTTGGTGTGGTTGG", 2},
                        {"+++.+++.+++.+++", "GGGTGGGTGGGTGGG", 3},
                        {"++++.++++.++++.++++", "GGGGTGGGGTGGGGTGGGG", 4}};
  for (const auto& c : cases) {
    // The first four marks differ between the cases, so each case writes its own file in the
    // shared directory.
    const QString path = dir.filePath(QString::fromStdString("c" + c.db.substr(0, 4) + ".svg"));
    const G4Region region = region_of(c.db);
    render_g4_to_svg(region, c.seq, path, {.mode = "oblique"});
    QString width, height, view_box, title, desc;
    const auto elements = parse_svg(path, &width, &height, &view_box, &title, &desc);
    // Width and height may be given in mm or px, hence the 0.5 tolerance after conversion; the
    // viewBox must match exactly.
    EXPECT_NEAR(svg_length_px(width), 880.0, 0.5) << width.toStdString();
    EXPECT_NEAR(svg_length_px(height), 560.0, 0.5) << height.toStdString();
    EXPECT_EQ(view_box, "0 0 880 560");
    EXPECT_EQ(title, "G-quadruplex cartoon");
    // The span is written as start + 1 to end, so the zero-based start becomes 1-based and end is
    // used unchanged.
    EXPECT_EQ(desc, QString("%1-tetrad %2 G-quadruplex spanning positions %3-%4 (1-based, "
                            "inclusive).")
                        .arg(c.tiers)
                        .arg(QString::fromStdString(region.topology))
                        .arg(region.start + 1)
                        .arg(region.end));
    // The Hoogsteen edges are the only dashed strokes: four per tier.
    int dashed = 0;
    for (const auto& e : elements) {
      // Groups are skipped because their styles already reach their children through parse_svg;
      // counting them too would double each dashed stroke.
      if (e.name == "g") continue;
      const auto dash = e.attrs.find("stroke-dasharray");
      const auto stroke = e.attrs.find("stroke");
      // A dasharray of "none" is a solid stroke, and the colour is compared ignoring case because
      // hex digits may be written in either case.
      if (dash != e.attrs.end() && dash->second != "none" && stroke != e.attrs.end() &&
          stroke->second.compare(G4_CARTOON_HBOND, Qt::CaseInsensitive) == 0) {
        ++dashed;
      }
    }
    EXPECT_EQ(dashed, 4 * c.tiers) << c.db;
  }
}

}  // namespace
