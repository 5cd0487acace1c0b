// The exporters: slide texts and notes, the editable drawing's geometry and edge cases, the
// fitted scale, PNG numbering, the quadruplex card as shapes, and failures that must leave no
// file and keep an existing one.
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
#include <map>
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

class ExportersTest : public ::testing::Test {
 protected:
  void SetUp() override { coilwork::gui::testing::ensure_app(); }
};

}  // namespace

TEST_F(ExportersTest, MetadataAndSequenceTexts) {
  StructurePayload plain = hairpin();
  // Values keep their units on their line: a no-break space joins them.
  EXPECT_EQ(export_metadata_text(plain),
            "Delta G: -3.46\u00a0kcal/mol   |   Delta from MFE: 0.00\u00a0kcal/mol");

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
            "Delta G: -3.46\u00a0kcal/mol   |   Delta from MFE: +1.00\u00a0kcal/mol   |   "
            "Estimated probability: 45.7%   |   Cumulative probability: 90.0%   |   "
            "Temperature: 37.0\u00a0C   |   Na+: 0.15\u00a0M   |   Mg2+: 1e-05\u00a0M   |   "
            "K+: 0\u00a0M   |   Ca2+: 0.1235\u00a0M   |   Engine: quadsalt");
  EXPECT_EQ(speaker_notes(full, "apt-7"),
            "Record: apt-7\nCard: MFE  [quadsalt]\nSequence (9 nt): GGGAAACCC\n"
            "Dot-bracket: (((...)))\nDelta G: -3.46 kcal/mol (+1.00 kcal/mol from the MFE)\n"
            "Buffer: 37.0 C, Na+ 0.15 M, Mg2+ 1e-05 M, K+ 0 M, Ca2+ 0.1235 M\n"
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

  // The slide's sequence box cuts sequence and dot-bracket into equal lines that line up.
  const std::string seq45(45, 'A');
  const std::string db45(45, '.');
  EXPECT_EQ(slide_sequence_text(make_payload(seq45, db45)),
            "Original sequence (45 nt)\n" + seq45.substr(0, 40) + "\nAAAAA\n\nDot-bracket\n" +
                db45.substr(0, 40) + "\n.....");
  EXPECT_EQ(slide_sequence_text(known).substr(slide_sequence_text(known).find("\n\n", 60)),
            g4_text.substr(g4_text.find("\n\n", 60)));

  EXPECT_EQ(slide_title(plain, 3), "MFE  [quadsalt]");
  plain.title.clear();
  EXPECT_EQ(slide_title(plain, 3), "Structure 3");
}

TEST_F(ExportersTest, EditableDrawingEdgeCases) {
  struct Case {
    const char* name;
    StructurePayload payload;
    std::size_t stubs, backbone, bonds, bases, labels, numbers;
  };
  StructurePayload one = make_payload("A", ".");
  StructurePayload wobble = make_payload("GGGAAATCC", "(((...)))");
  StructurePayload g4 = make_payload("GGTTGGTGTGGTTGG", "++..++...++..++");
  StructurePayload mismatched = hairpin();
  mismatched.layout_override = std::vector<Point2D>{{0, 0}, {10, 0}};
  // A 150-nt structure of many stems must fit the area as well as a hairpin.
  std::string long_db;
  while (long_db.size() + 18 <= 150) long_db += "((((((....))))))..";
  long_db.resize(150, '.');
  StructurePayload long_one = make_payload(std::string(150, 'G'), long_db);
  const std::vector<Case> cases = {
      {"one base: no stubs, no labels", one, 0, 0, 0, 1, 0, 0},
      {"hairpin", hairpin(), 2, 8, 3, 9, 2, 0},
      {"wobble hairpin", wobble, 2, 8, 3, 9, 2, 0},
      {"quadruplex marks draw no bonds", g4, 2, 14, 0, 15, 2, 1},
      {"saved layout of the wrong size is ignored", mismatched, 2, 8, 3, 9, 2, 0},
      {"150 nt", long_one, 2, 149, 48, 150, 2, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EditableDrawing d = editable_structure_drawing(c.payload);
    EXPECT_EQ(d.stubs.size(), c.stubs);
    EXPECT_EQ(d.backbone.size(), c.backbone);
    EXPECT_EQ(d.bonds.size(), c.bonds);
    EXPECT_EQ(d.bases.size(), c.bases);
    EXPECT_EQ(d.labels.size(), c.labels);
    EXPECT_EQ(d.numbers.size(), c.numbers);
    // Every shape lies inside the drawing area.
    const InchRect& a = SLIDE_DRAWING_AREA;
    auto inside = [&](double x, double y) {
      return x >= a.left - 1e-9 && x <= a.left + a.width + 1e-9 && y >= a.top - 1e-9 &&
             y <= a.top + a.height + 1e-9;
    };
    const double r = d.base_diameter_in / 2;
    for (const SlideBase& b : d.bases) {
      EXPECT_TRUE(inside(b.centre.x - r, b.centre.y - r) && inside(b.centre.x + r, b.centre.y + r))
          << b.name;
    }
    for (const auto* boxes : {&d.labels, &d.numbers}) {
      for (const SlideEndLabel& l : *boxes) {
        EXPECT_TRUE(inside(l.box.left, l.box.top) &&
                    inside(l.box.left + l.box.width, l.box.top + l.box.height))
            << l.text;
      }
    }
    // Neighbours never overlap, and bases are named by letter and position.
    for (std::size_t k = 0; k + 1 < d.bases.size(); ++k) {
      const SlidePoint p = d.bases[k].centre, q = d.bases[k + 1].centre;
      EXPECT_GE(std::hypot(q.x - p.x, q.y - p.y), d.base_diameter_in * 1.2);
    }
    if (!d.bases.empty())
      EXPECT_EQ(d.bases.back().name, d.bases.back().letter + std::to_string(c.bases));
  }
  // Long structures shrink their bases and letters with the scale; short ones keep full size.
  EXPECT_LT(editable_structure_drawing(long_one).base_diameter_in, SLIDE_BASE_DIAMETER_IN);
  EXPECT_DOUBLE_EQ(editable_structure_drawing(hairpin()).base_diameter_in, SLIDE_BASE_DIAMETER_IN);
  EXPECT_EQ(editable_structure_drawing(long_one).numbers[0].text, "10");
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

  // A drawing-only figure: tight, transparent around the structure, sized by its dpi.
  const QString fig = dir.filePath("fig.png");
  export_payloads_to_png({hairpin()}, fig, {.drawing_only = true, .dpi = 96});
  const QImage small(fig);
  export_payloads_to_png({hairpin()}, fig, {.drawing_only = true, .dpi = 300});
  const QImage large(fig);
  EXPECT_NEAR(large.width(), small.width() * 300.0 / 96.0, 4.0);  // each rounded up
  EXPECT_LT(small.width(), 1600);
  EXPECT_EQ(qAlpha(large.pixel(0, 0)), 0);

  QTemporaryDir many;
  const std::vector<StructurePayload> twelve(12, hairpin());
  const QStringList written = export_payloads_to_png(twelve, many.filePath("run.png"));
  ASSERT_EQ(written.size(), 12);
  EXPECT_TRUE(written.front().endsWith("run_01.png"));
  EXPECT_TRUE(written.back().endsWith("run_12.png"));
  EXPECT_EQ(entries(many.path()).size(), 12);
}

// A quadruplex card: every base stays an editable shape, in one group with its glued lines,
// and the tetrads are drawn as bonds. Cards of one sequence share one scale.
TEST_F(ExportersTest, QuadruplexCardKeepsEveryBaseAsShapes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("g4.pptx");
  StructurePayload g4 =
      make_payload("GCGCAGGTTGGTGTGGTTGGAGCGC", "((((.++..++...++..++.))))", "G-quadruplex 1");
  StructurePayload open_card = make_payload(g4.sequence, std::string(25, '.'), "open");
  export_payloads_to_pptx({g4, open_card}, path);
  EXPECT_TRUE(read_zip_entry(path, "ppt/media/image1.png").empty());

  std::vector<double> diameters;
  for (const char* part : {"ppt/slides/slide1.xml", "ppt/slides/slide2.xml"}) {
    SCOPED_TRACE(part);
    pugi::xml_document slide;
    ASSERT_TRUE(slide.load_string(read_zip_entry(path, part).c_str()));
    pugi::xml_node tree = slide.child("p:sld").child("p:cSld").child("p:spTree");
    EXPECT_FALSE(tree.child("p:pic"));
    pugi::xml_node group = tree.child("p:grpSp");
    ASSERT_TRUE(group);
    std::map<int, std::string> ovals;  // id -> name
    int glued_ends = 0, tetrads = 0;
    for (pugi::xml_node n : group.children()) {
      const pugi::xml_node c_nv = n.first_child().child("p:cNvPr");
      const std::string name = c_nv.attribute("name").value();
      if (n.child("p:spPr").child("a:prstGeom").attribute("prst").value() ==
          std::string("ellipse")) {
        ovals[c_nv.attribute("id").as_int()] = name;
        diameters.push_back(
            n.child("p:spPr").child("a:xfrm").child("a:ext").attribute("cx").as_double());
      }
      if (name.rfind("Tetrad", 0) == 0) ++tetrads;
    }
    for (pugi::xml_node n : group.children("p:cxnSp")) {
      for (const char* end : {"a:stCxn", "a:endCxn"}) {
        pugi::xml_node glue = n.child("p:nvCxnSpPr").child("p:cNvCxnSpPr").child(end);
        if (!glue) continue;
        ++glued_ends;
        EXPECT_TRUE(ovals.contains(glue.attribute("id").as_int()));
        EXPECT_LT(glue.attribute("idx").as_int(), 8);
      }
    }
    ASSERT_EQ(ovals.size(), 25u);
    EXPECT_EQ(ovals.begin()->second, "G1");
    EXPECT_EQ(ovals.rbegin()->second, "C25");
    // Stubs glue one end, backbone and bonds both.
    EXPECT_GE(glued_ends, 2 + 2 * 24);
    if (std::string(part).find("slide1") != std::string::npos) {
      EXPECT_GT(tetrads, 0);
    }
  }
  ASSERT_EQ(diameters.size(), 50u);
  EXPECT_DOUBLE_EQ(diameters.front(), diameters.back());
  // The notes carry the record.
  EXPECT_NE(read_zip_entry(path, "ppt/notesSlides/notesSlide1.xml")
                .find("Dot-bracket: ((((.++..++...++..++.))))"),
            std::string::npos);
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
