// The exporters: slide texts, the editable drawing's geometry and edge cases, PNG numbering,
// the quadruplex picture path, and failures that must leave no file and keep an existing one.
#include "coilwork/gui/export/exporters.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_test_support.hpp"
#include "zip_test_support.hpp"

using namespace coilwork::gui;

namespace {

using coilwork::gui::testing::read_zip_entry;

StructurePayload make_payload(std::string sequence, std::string dot_bracket,
                              std::string title = "MFE  [quadsalt]") {
  StructurePayload p;
  p.sequence = std::move(sequence);
  p.dot_bracket = std::move(dot_bracket);
  p.title = std::move(title);
  p.dg_kcal_mol = -3.456;
  return p;
}

StructurePayload hairpin() { return make_payload("GGGAAACCC", "(((...)))"); }

// Names of the entries in a folder, sorted.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// One part of a zip archive as text.

// A quadruplex-aware layout for every structure: the stem-loop layout itself.
std::optional<Layout> every_structure_g4(std::string_view db, std::string_view,
                                         const std::string&) {
  return naview_layout(db);
}

class ExportersTest : public ::testing::Test {
 protected:
  void SetUp() override { coilwork::gui::testing::ensure_app(); }
};

}  // namespace

TEST_F(ExportersTest, MetadataAndSequenceTexts) {
  StructurePayload plain = hairpin();
  EXPECT_EQ(export_metadata_text(plain),
            "Delta G: -3.46 kcal/mol   |   Delta from MFE: 0.00 kcal/mol");

  StructurePayload full = hairpin();
  full.delta_from_mfe_kcal_mol = 1.005;
  full.boltzmann_probability = 0.4567;
  full.cumulative_probability = 0.9;
  full.temp_c = 37.0;
  full.na_m = 0.15;
  full.mg_m = 0.00001;
  full.k_m = 0.0;
  full.ca_m = 0.123456;
  full.engine_name = "quadsalt";
  EXPECT_EQ(export_metadata_text(full),
            "Delta G: -3.46 kcal/mol   |   Delta from MFE: +1.00 kcal/mol   |   Estimated "
            "probability: 45.7%   |   Cumulative probability: 90.0%   |   Temperature: 37.0 C   "
            "|   Na+: 0.15 M   |   Mg2+: 1e-05 M   |   K+: 0 M   |   Ca2+: 0.1235 M   |   "
            "Engine: quadsalt");

  // A sequence the reference library knows gets the second line.
  StructurePayload known = make_payload("GGTTGGTGTGGTTGG", "++..++...++..++");
  const std::string meta = export_metadata_text(known);
  ASSERT_NE(meta.find("\nKnown structure: "), std::string::npos) << meta;
  EXPECT_NE(meta.find("; predicted FREE fold, reference/bound structure may differ."),
            std::string::npos);

  EXPECT_EQ(export_sequence_text(plain),
            "Original sequence (9 nt)\nGGGAAACCC\n\nDot-bracket\n(((...)))");
  const std::string g4_text = export_sequence_text(known);
  EXPECT_EQ(g4_text.rfind("Original sequence (15 nt)\nGGTTGGTGTGGTTGG\n\nDot-bracket\n"
                          "++..++...++..++\n\n",
                          0),
            0u)
      << g4_text;
  EXPECT_GT(g4_text.size(), 80u);  // the quadruplex report follows

  EXPECT_EQ(slide_title(plain, 3), "MFE  [quadsalt]");
  plain.title.clear();
  EXPECT_EQ(slide_title(plain, 3), "Structure 3");
  EXPECT_EQ(picture_footnote(known),
            "G-quadruplex cartoon (oblique view) is a rendered image; metadata and sequence are "
            "editable text.");
  known.view_mode = "flat";
  EXPECT_NE(picture_footnote(known).find("(flat view)"), std::string::npos);
}

TEST_F(ExportersTest, EditableDrawingEdgeCases) {
  struct Case {
    const char* name;
    StructurePayload payload;
    std::size_t stubs, backbone, bonds, bases, labels;
  };
  StructurePayload one = make_payload("A", ".");
  StructurePayload wobble = make_payload("GGGAAATCC", "(((...)))");
  StructurePayload g4 = make_payload("GGTTGGTGTGGTTGG", "++..++...++..++");
  StructurePayload mismatched = hairpin();
  mismatched.layout_override = std::vector<Point2D>{{0, 0}, {10, 0}};
  const std::vector<Case> cases = {
      {"one base: no stubs, no labels", one, 0, 0, 0, 1, 0},
      {"hairpin", hairpin(), 2, 8, 3, 9, 2},
      {"wobble hairpin", wobble, 2, 8, 3, 9, 2},
      {"quadruplex marks draw no bonds", g4, 2, 14, 0, 15, 2},
      {"saved layout of the wrong size is ignored", mismatched, 2, 8, 3, 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EditableDrawing d = editable_structure_drawing(c.payload);
    EXPECT_EQ(d.stubs.size(), c.stubs);
    EXPECT_EQ(d.backbone.size(), c.backbone);
    EXPECT_EQ(d.bonds.size(), c.bonds);
    EXPECT_EQ(d.bases.size(), c.bases);
    EXPECT_EQ(d.labels.size(), c.labels);
    for (const SlideBase& b : d.bases) {
      // Inside the drawing area, give or take the margin.
      EXPECT_GT(b.centre.x, SLIDE_DRAWING_AREA.left);
      EXPECT_LT(b.centre.x, SLIDE_DRAWING_AREA.left + SLIDE_DRAWING_AREA.width);
      EXPECT_GT(b.centre.y, SLIDE_DRAWING_AREA.top);
      EXPECT_LT(b.centre.y, SLIDE_DRAWING_AREA.top + SLIDE_DRAWING_AREA.height);
    }
  }
  // The mismatched saved layout gives exactly the computed drawing.
  const EditableDrawing computed = editable_structure_drawing(hairpin());
  const EditableDrawing ignored = editable_structure_drawing(mismatched);
  for (std::size_t k = 0; k < computed.bases.size(); ++k) {
    EXPECT_DOUBLE_EQ(computed.bases[k].centre.x, ignored.bases[k].centre.x);
    EXPECT_DOUBLE_EQ(computed.bases[k].centre.y, ignored.bases[k].centre.y);
  }

  // Bond colours, pairs in closing order: the innermost pair G-T is blue 1.6 pt, the G-C pairs
  // around it red 2.0 pt.
  const EditableDrawing w = editable_structure_drawing(wobble);
  EXPECT_EQ(w.bonds[0].color, (RgbColor{31, 110, 204}));
  EXPECT_DOUBLE_EQ(w.bonds[0].width_pt, 1.6);
  EXPECT_EQ(w.bonds[1].color, (RgbColor{204, 31, 31}));
  EXPECT_DOUBLE_EQ(w.bonds[1].width_pt, 2.0);
  EXPECT_EQ(w.stubs[0].color, (RgbColor{35, 35, 35}));
  EXPECT_EQ(w.bases[6].letter, "T");

  // Without tag targets the stubs are 0.34 in long and point away from the middle; the label
  // box sits 0.12 in beyond the stub end.
  for (int which = 0; which < 2; ++which) {
    const SlideLine& s = computed.stubs[which];
    EXPECT_NEAR(std::hypot(s.to.x - s.from.x, s.to.y - s.from.y), 0.34, 1e-9);
    EXPECT_DOUBLE_EQ(s.to.y, s.from.y);
    const InchRect& box = computed.labels[which].box;
    EXPECT_NEAR(box.left + 0.18, s.to.x + (s.to.x > s.from.x ? 0.12 : -0.12), 1e-9);
    EXPECT_NEAR(box.top + 0.12, s.to.y, 1e-9);
  }
  EXPECT_LT(computed.stubs[0].to.x, computed.stubs[0].from.x);  // 5' end left of the middle
  EXPECT_EQ(computed.labels[0].text, "5'");
  EXPECT_EQ(computed.labels[1].text, "3'");

  // A saved layout with tag positions: each stub runs from its end base to its tag.
  StructurePayload saved = make_payload("ACGT", "....");
  saved.layout_override = std::vector<Point2D>{{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  saved.terminus_positions = std::pair{Point2D{0, 20}, Point2D{30, -20}};
  const EditableDrawing t = editable_structure_drawing(saved);
  ASSERT_EQ(t.stubs.size(), 2u);
  EXPECT_NEAR(t.stubs[0].to.x, t.stubs[0].from.x, 1e-9);
  EXPECT_GT(t.stubs[0].to.y, t.stubs[0].from.y);  // the 5' tag is below its base
  EXPECT_LT(t.stubs[1].to.y, t.stubs[1].from.y);  // the 3' tag above
  EXPECT_NEAR(t.labels[0].box.top + 0.12, t.stubs[0].to.y + 0.12, 1e-9);
}

TEST_F(ExportersTest, PngPathsAndFiles) {
  EXPECT_EQ(png_output_paths("/x/run.png", 1), QStringList{"/x/run.png"});
  EXPECT_EQ(png_output_paths("/x/run.png", 3),
            (QStringList{"/x/run_01.png", "/x/run_02.png", "/x/run_03.png"}));
  EXPECT_EQ(png_output_paths("/x/run", 2), (QStringList{"/x/run_01.png", "/x/run_02.png"}));
  EXPECT_EQ(png_output_paths("run.v2.PNG", 2), (QStringList{"run.v2_01.PNG", "run.v2_02.PNG"}));

  QTemporaryDir dir;
  const QString one = dir.filePath("one.png");
  EXPECT_EQ(export_payloads_to_png({hairpin()}, one), QStringList{one});
  EXPECT_EQ(entries(dir.path()), QStringList{"one.png"});
  const QImage page(one);
  EXPECT_EQ(page.size(), QSize(1600, 1000));

  QTemporaryDir many;
  const std::vector<StructurePayload> twelve(12, hairpin());
  const QStringList written = export_payloads_to_png(twelve, many.filePath("run.png"));
  ASSERT_EQ(written.size(), 12);
  EXPECT_TRUE(written.front().endsWith("run_01.png"));
  EXPECT_TRUE(written.back().endsWith("run_12.png"));
  EXPECT_EQ(entries(many.path()).size(), 12);
}

TEST_F(ExportersTest, QuadruplexLayoutGoesOnTheSlideAsACentredPicture) {
  QTemporaryDir dir;
  const QString path = dir.filePath("g4.pptx");
  StructurePayload g4 = make_payload("GGTTGGTGTGGTTGG", "++..++...++..++", "G-quadruplex 1");
  g4.view_mode = "flat";
  export_payloads_to_pptx({g4, hairpin()}, path, {.g4_layout = every_structure_g4});

  pugi::xml_document slide;
  ASSERT_TRUE(slide.load_string(read_zip_entry(path, "ppt/slides/slide1.xml").c_str()));
  pugi::xml_node tree = slide.child("p:sld").child("p:cSld").child("p:spTree");
  std::vector<std::string> kinds;
  for (pugi::xml_node n : tree.children()) {
    if (n.name() != std::string("p:nvGrpSpPr") && n.name() != std::string("p:grpSpPr")) {
      kinds.push_back(n.name());
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"p:sp", "p:sp", "p:pic", "p:sp", "p:sp"}));
  pugi::xml_node xfrm = tree.child("p:pic").child("p:spPr").child("a:xfrm");
  const double x = xfrm.child("a:off").attribute("x").as_double() / EMU_PER_INCH;
  const double y = xfrm.child("a:off").attribute("y").as_double() / EMU_PER_INCH;
  const double w = xfrm.child("a:ext").attribute("cx").as_double() / EMU_PER_INCH;
  const double h = xfrm.child("a:ext").attribute("cy").as_double() / EMU_PER_INCH;
  EXPECT_NEAR(x + w / 2, 0.55 + 8.25 / 2, 1e-5);
  EXPECT_NEAR(y + h / 2, 1.82 + 5.15 / 2, 1e-5);
  EXPECT_TRUE(std::abs(w - 8.25) < 1e-5 || std::abs(h - 5.15) < 1e-5);
  const std::string xml = read_zip_entry(path, "ppt/slides/slide1.xml");
  EXPECT_NE(xml.find("G-quadruplex cartoon (flat view) is a rendered image"), std::string::npos);

  // The picture's longer side is 1800 pixels.
  const std::string png = read_zip_entry(path, "ppt/media/image1.png");
  QImage picture;
  ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                   static_cast<int>(png.size()), "PNG"));
  EXPECT_EQ(std::max(picture.width(), picture.height()), 1800);
  EXPECT_FALSE(read_zip_entry(path, "ppt/slides/_rels/slide1.xml.rels").empty());
}

TEST_F(ExportersTest, FailuresLeaveNoFileAndKeepAnExistingTarget) {
  using Exporter = std::function<void(const std::vector<StructurePayload>&, const QString&,
                                      const ExportOptions&)>;
  const std::vector<std::pair<const char*, Exporter>> exporters = {
      {"pptx", [](auto& p, auto& f, auto& o) { export_payloads_to_pptx(p, f, o); }},
      {"pdf", [](auto& p, auto& f, auto& o) { export_payloads_to_pdf(p, f, o); }},
      {"png", [](auto& p, auto& f, auto& o) { export_payloads_to_png(p, f, o); }},
  };
  for (const auto& [ext, run] : exporters) {
    SCOPED_TRACE(ext);
    // An unwritable folder (a path under a regular file).
    QTemporaryDir dir;
    QFile blocker(dir.filePath("not_a_folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(run({hairpin()}, dir.filePath(QStringLiteral("not_a_folder/out.") + ext), {}),
                 std::runtime_error);
    EXPECT_EQ(entries(dir.path()), QStringList{"not_a_folder"});

    // A layout error on the third structure: the existing target stays as it was, no
    // temporary file and no numbered page is left.
    const QString target = dir.filePath(QStringLiteral("keep.") + ext);
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old contents");
    existing.close();
    std::vector<StructurePayload> three{hairpin(), hairpin(), hairpin()};
    three[2].title = "bad";
    const ExportOptions failing{.g4_layout = [](std::string_view db, std::string_view s,
                                                const std::string& m) -> std::optional<Layout> {
      if (std::string(db) == "(((...)))" && s == "GGGAAACCC" && m == "flat") {
        throw std::runtime_error("injected layout failure");
      }
      return std::nullopt;
    }};
    three[2].view_mode = "flat";
    EXPECT_THROW(run(three, target, failing), std::runtime_error);
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("keep.") + ext, "not_a_folder"}));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("old contents"));
    existing.close();
  }
  EXPECT_THROW(export_payloads_to_pptx({}, "/tmp/never.pptx"), std::invalid_argument);
}

// The SVG page holds the drawing as vectors: it parses, every base is one <text> element
// holding its letter, the bonds are vector paths, and no picture is embedded.
TEST_F(ExportersTest, SvgPagesAreVectorDrawings) {
  QTemporaryDir dir;
  const std::vector<StructurePayload> payloads = {
      make_payload("GCGCAAAAGCGC", "((((....))))"),
      make_payload("GGTTGGTGTGGTTGG", "++..++.++..++.~", "G4")};
  const QStringList written = export_payloads_to_svg(payloads, dir.filePath("page.svg"));
  ASSERT_EQ(written, (QStringList{dir.filePath("page_01.svg"), dir.filePath("page_02.svg")}));
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    SCOPED_TRACE(written[static_cast<int>(k)].toStdString());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(written[static_cast<int>(k)].toLocal8Bit().constData()));
    std::string letters;
    std::size_t paths = 0;
    const auto visit = [&](auto&& self, const pugi::xml_node& node) -> void {
      for (const pugi::xml_node& child : node.children()) {
        const std::string name = child.name();
        if (name == "text") {
          const std::string t = child.text().get();
          if (t.size() == 1 && std::string("ACGTU").find(t[0]) != std::string::npos) letters += t;
        }
        if (name == "path" || name == "polyline" || name == "line") ++paths;
        EXPECT_NE(name, "image");
        self(self, child);
      }
    };
    visit(visit, doc);
    std::string sorted_letters = letters, sorted_sequence = payloads[k].sequence;
    std::sort(sorted_letters.begin(), sorted_letters.end());
    std::sort(sorted_sequence.begin(), sorted_sequence.end());
    EXPECT_EQ(sorted_letters, sorted_sequence);
    EXPECT_GE(paths, payloads[k].sequence.size() - 1);
  }
  // A structure that cannot be drawn leaves no file.
  EXPECT_THROW(export_payloads_to_svg({make_payload("GGA", "((.")}, dir.filePath("bad.svg")),
               std::exception);
  EXPECT_FALSE(QFile::exists(dir.filePath("bad.svg")));
}
