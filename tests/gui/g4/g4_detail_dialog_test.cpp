// The detail dialog: empty state, region picker, statistics text, the cartoon exports with their
// file names and failures, the JSON and CSV read back against the regions, and the clipboard.
#include "coilwork/gui/g4/g4_panel.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/gui/g4/g4_cartoon.hpp"
#include "gui_test_support.hpp"

using namespace coilwork;
using namespace coilwork::gui;

namespace {

// Thrombin aptamer: four GG tracts in 15 bases, one region.
constexpr const char* TBA_SEQ = "GGTTGGTGTGGTTGG";
constexpr const char* TBA_DB = "++..++...++..++";
// Two two-tetrad regions separated by one unmarked A, at positions 1–11 and 13–23.
constexpr const char* TWO_SEQ = "GGTGGTGGTGGAGGTGGTGGTGG";
constexpr const char* TWO_DB = "++.++.++.++.++.++.++.++";

// One notice as passed to the notice callback.
struct Notice {
  G4DetailDialog::NoticeKind kind;
  QString title, text;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { coilwork::gui::testing::ensure_app(); }

  // Drives the dialog without a user: every save dialog answers `answer`.
  void drive(G4DetailDialog& dialog, const std::optional<QString>& answer) {
    // Each save prompt is recorded as title, suggested file name and filter, then answered with
    // answer; an empty answer leads the dialog to write nothing and show no notice, as the cancel
    // test checks.
    dialog.set_save_path_fn(
        [this, answer](const QString& title, const QString& name, const QString& filter) {
          asked.push_back({title, name, filter});
          return answer;
        });
    // Notices are recorded instead of shown, so no modal box blocks the test.
    dialog.set_notice_fn(
        [this](G4DetailDialog::NoticeKind kind, const QString& title, const QString& text) {
          notices.push_back({kind, title, text});
        });
  }

  // Both vectors grow across calls; tests that export in a loop clear them after each round.
  std::vector<std::vector<QString>> asked;
  std::vector<Notice> notices;
  // A fresh directory for each test, removed together with the fixture.
  QTemporaryDir dir;
};

// Reads a whole file as UTF-8; a failed open is reported, and the caller then gets empty text.
QString read_all(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(f.readAll());
}

TEST_F(DialogTest, NoMarksShowsTheEmptyStateAndOnlyClose) {
  // A plain hairpin with no '+' or '~' marks, so no region is found.
  G4DetailDialog dialog("GCGCAAAAGCGC", "((((....))))");
  EXPECT_EQ(dialog.windowTitle(), "G-quadruplex detail");
  EXPECT_EQ(dialog.subtitle_label()->text(),
            "0 G-quadruplex region(s) detected in a 12-nt sequence.");
  ASSERT_TRUE(dialog.empty_state_label());
  EXPECT_EQ(dialog.empty_state_label()->text(),
            "No G-quadruplex marks (`+` / `~`) were found in the current\ndot-bracket "
            "structure.\n\nEnable the G-quad engine option and re-fold a sequence with\nfour "
            "G-runs to populate this view.");
  const auto buttons = dialog.buttons();
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->text(), "Close");
  // The empty state has no region picker.
  EXPECT_FALSE(dialog.region_combo());
}

TEST_F(DialogTest, ThrombinAptamerStatistics) {
  G4DetailDialog dialog(TBA_SEQ, TBA_DB,
                        {.title = "G-quadruplex details — MFE", .cation_context = "K"});
  EXPECT_EQ(dialog.windowTitle(), "G-quadruplex details — MFE");
  EXPECT_EQ(dialog.subtitle_label()->text(),
            "1 G-quadruplex region(s) detected in a 15-nt sequence.");
  // At medium confidence the topology line carries the loop-pattern suffix, and the cation line
  // comes from the "K" context.
  EXPECT_EQ(dialog.statistics_label()->text(),
            "Span (1-based, inclusive):   1–15\n"
            "Topology:                    antiparallel (lateral loops)  ·  "
            "loop-pattern call, medium confidence\n"
            "Cation:                      K⁺ (main channel ion)\n"
            "Tetrad count:                2\n"
            "G-tracts (5'→3'):            GG @ 1–2   GG @ 5–6   GG @ 10–11   GG @ 14–15\n"
            "Loops (between tracts):      'TT' (2 nt)   'TGT' (3 nt)   'TT' (2 nt)\n"
            "Matched G4 sub-sequence:     GGTTGGTGTGGTTGG");
  QStringList labels;
  for (auto* b : dialog.buttons()) labels << b->text();
  // Export and copy labels keep their leading space; Close has none.
  EXPECT_EQ(labels, QStringList({" Export PNG…", " Export SVG…", " Export JSON…", " Export CSV…",
                                 " Copy text", "Close"}));
  EXPECT_EQ(dialog.oblique_scene()->mode(), "oblique");
  EXPECT_EQ(dialog.axial_scene()->mode(), "axial");
  EXPECT_EQ(dialog.oblique_viewport()->title_label()->text(), "Oblique view (stacked tetrads)");
  EXPECT_EQ(dialog.axial_viewport()->title_label()->text(), "Axial tetrad view");
}

TEST_F(DialogTest, ViewportsFitTheirCartoonsToThePanel) {
  G4DetailDialog dialog(TBA_SEQ, TBA_DB);
  dialog.show();
  // Waits until layout gives the oblique view more than 300 pixels of height, with 3000 as
  // spin_until's limit, then runs pending events so the fit has been applied.
  ASSERT_TRUE(coilwork::gui::testing::spin_until(
      [&] { return dialog.oblique_viewport()->view()->viewport()->height() > 300; }, 3000));
  coilwork::gui::testing::spin_events(50);
  // The cartoon fills its panel in one direction at least, keeping its aspect.
  for (auto* viewport : {dialog.oblique_viewport(), dialog.axial_viewport()}) {
    QGraphicsView* view = viewport->view();
    const QRectF shown = view->mapFromScene(view->sceneRect()).boundingRect();
    const QSize room = view->viewport()->size();
    // At least one axis fills over 90% of the viewport; the other may leave bands.
    EXPECT_GT(std::max(shown.width() / room.width(), shown.height() / room.height()), 0.9);
    // Equal horizontal and vertical scale keeps the cartoon's aspect ratio.
    EXPECT_DOUBLE_EQ(view->transform().m11(), view->transform().m22());
  }
  const double large = dialog.oblique_viewport()->view()->transform().m11();
  dialog.resize(500, 500);
  coilwork::gui::testing::spin_events(50);
  // Shrinking the dialog must shrink the scale, so the fit is redone on resize.
  EXPECT_LT(dialog.oblique_viewport()->view()->transform().m11(), large);
}

TEST_F(DialogTest, StatisticsTextVariants) {
  G4Region region = find_g4_regions("+++.+++.+++.+++").front();
  const std::string seq = "GGGTGGGTGGGTGGG";
  struct Case {
    std::string topology, confidence;
    double correction;
    QString topology_text;
    bool channel_line;
  };
  // In these cases the loop-pattern suffix appears for low confidence but never for high; any
  // non-zero correction, positive or negative, adds the channel line (7 lines instead of 6); an
  // unknown word such as "mystery" is printed as it stands.
  const Case cases[] = {
      {"parallel", "high", 0.0, "parallel (propeller loops)", false},
      {"hybrid", "low", -4.0086,
       "hybrid 3+1 (propeller, lateral and lateral loops)  ·  loop-pattern call, low confidence",
       true},
      {"antiparallel", "high", 0.0, "antiparallel (lateral loops)", false},
      {"ambiguous", "high", 0.5, "ambiguous (loop pattern doesn't match any signature)", true},
      {"mystery", "high", 0.0, "mystery", false},
  };
  for (const auto& c : cases) {
    region.topology = c.topology;
    region.topology_confidence = c.confidence;
    const QStringList lines = g4_statistics_text(region, seq, c.correction).split('\n');
    EXPECT_EQ(lines[1], "Topology:                    " + c.topology_text);
    EXPECT_EQ(lines.size(), c.channel_line ? 7 : 6) << c.topology;
  }
  region.topology = "parallel";
  // The correction is printed with two decimals: -4.0086 becomes -4.01.
  EXPECT_EQ(g4_statistics_text(region, seq, -4.0086).split('\n').last(),
            "K⁺/Na⁺ channel ΔG (whole fold): -4.01 kcal/mol");
  // A credited cation gets its line under the topology.
  region.cation = "Na";
  const QStringList lines = g4_statistics_text(region, seq).split('\n');
  ASSERT_EQ(lines.size(), 7);
  // A credited cation adds a line at index 2, pushing the rest down by one.
  EXPECT_EQ(lines[2], "Cation:                      Na⁺ (main channel ion)");
}

TEST_F(DialogTest, TwoRegionsInTheComboSwitchScenesAndText) {
  G4DetailDialog dialog(TWO_SEQ, TWO_DB);
  QComboBox* combo = dialog.region_combo();
  ASSERT_EQ(combo->count(), 2);
  // Labels give 1-based inclusive spans and the tetrad count; the item data holds the zero-based
  // region index.
  EXPECT_EQ(combo->itemText(0), "#1  positions 1–11  (2-tetrad)");
  EXPECT_EQ(combo->itemText(1), "#2  positions 13–23  (2-tetrad)");
  EXPECT_EQ(combo->itemData(1).toInt(), 1);
  // Changing the combo updates the selection, the scenes and the statistics together.
  combo->setCurrentIndex(1);
  EXPECT_EQ(dialog.selected_index(), 1);
  EXPECT_EQ(dialog.oblique_scene()->region(), dialog.regions()[1]);
  EXPECT_TRUE(dialog.statistics_label()->text().startsWith("Span (1-based, inclusive):   13–23"));
}

TEST_F(DialogTest, CartoonExportsWriteTwoFilesBesideTheChosenPath) {
  struct Case {
    QString chosen, oblique, axial;
  };
  // A name without a suffix gets the format's suffix, an existing suffix keeps its case, and each
  // export writes name_oblique and name_axial beside the chosen path.
  const Case cases[] = {{"fig", "fig_oblique.png", "fig_axial.png"},
                        {"fig.PNG", "fig_oblique.PNG", "fig_axial.PNG"},
                        {"art.svg", "art_oblique.svg", "art_axial.svg"}};
  for (const auto& c : cases) {
    G4DetailDialog dialog(TBA_SEQ, TBA_DB);
    drive(dialog, dir.filePath(c.chosen));
    const bool svg = c.chosen.endsWith(".svg");
    svg ? dialog.export_svg() : dialog.export_png();
    const QString format = svg ? "SVG" : "PNG";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0][0], "Export G4 cartoon to " + format);
    // The suggested name pads the 1-based start and end to four digits: span 1–15 gives
    // g4_region_0001_0015.
    EXPECT_EQ(asked[0][1], svg ? "g4_region_0001_0015.svg" : "g4_region_0001_0015.png");
    EXPECT_EQ(asked[0][2], svg ? "SVG (*.svg)" : "PNG (*.png)");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(c.oblique))) << c.chosen.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(c.axial))) << c.chosen.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.chosen)));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Export complete");
    // The message names the two files written, not the chosen name (never written).
    EXPECT_EQ(notices[0].text, "Saved the " + format + " cartoons (oblique and axial views):\n" +
                                   dir.filePath(c.oblique) + "\n" + dir.filePath(c.axial));
    asked.clear();
    notices.clear();
  }
  // The file with the upper-case suffix still loads as a valid image.
  EXPECT_FALSE(QImage(dir.filePath("fig_axial.PNG")).isNull());
}

TEST_F(DialogTest, CancelledAndFailedExportsAreReported) {
  G4DetailDialog dialog(TBA_SEQ, TBA_DB);
  // With an empty answer, neither export writes a file or raises a notice.
  drive(dialog, std::nullopt);
  dialog.export_png();
  dialog.export_json();
  EXPECT_TRUE(notices.empty());

  G4DetailDialog failing(TBA_SEQ, TBA_DB);
  // The target folder does not exist, so each of the three writes fails and produces its own
  // warning.
  drive(failing, dir.filePath("missing/folder/out"));
  failing.export_png();
  failing.export_json();
  failing.export_csv();
  ASSERT_EQ(notices.size(), 3u);
  const QString prefixes[] = {"PNG export failed: ", "JSON export failed: ", "CSV export failed: "};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(notices[k].kind, G4DetailDialog::NoticeKind::warning);
    EXPECT_EQ(notices[k].title, "G-quad export");
    // Only the prefix is checked; the rest of the text holds the failure detail.
    EXPECT_TRUE(notices[k].text.startsWith(prefixes[k])) << notices[k].text.toStdString();
  }
}

TEST_F(DialogTest, JsonAndCsvReadBackEqualToTheRegions) {
  // The correction -1.25 must reach the top level of the JSON.
  G4DetailDialog dialog(TWO_SEQ, TWO_DB, {.gquad_cation_dg_kcal_mol = -1.25});
  drive(dialog, dir.filePath("all"));
  dialog.export_json();
  dialog.export_csv();
  // JSON is asked for first and CSV second; each adds its own suffix to the chosen "all".
  EXPECT_EQ(asked[0][1], "g4_regions.json");
  EXPECT_EQ(asked[1][1], "g4_regions.csv");
  EXPECT_EQ(notices[0].text, "Saved JSON to:\n" + dir.filePath("all.json"));
  EXPECT_EQ(notices[1].text, "Saved CSV to:\n" + dir.filePath("all.csv"));

  const auto doc = nlohmann::ordered_json::parse(read_all(dir.filePath("all.json")).toStdString());
  EXPECT_EQ(doc["sequence"], TWO_SEQ);
  EXPECT_EQ(doc["structure"], TWO_DB);
  EXPECT_EQ(doc["gquad_cation_dg_kcal_mol"], -1.25);
  ASSERT_EQ(doc["regions"].size(), dialog.regions().size());
  for (std::size_t k = 0; k < dialog.regions().size(); ++k) {
    // The region's record, with its tetrads, strand directions and loop types added.
    nlohmann::ordered_json expected = dialog.regions()[k].to_dict(std::string_view(TWO_SEQ));
    add_g4_geometry(expected, dialog.regions()[k]);
    // Each region is compared as a whole JSON value, so any extra, missing or changed key fails.
    EXPECT_EQ(doc["regions"][k], expected);
  }

  const QStringList rows = read_all(dir.filePath("all.csv")).split("\r\n");
  ASSERT_EQ(rows.size(), 4);  // header, two rows, and the empty rest after the last CR LF
  EXPECT_TRUE(rows[3].isEmpty());
  for (std::size_t k = 0; k < 2; ++k) {
    // Index, span, topology, tetrad count, four tract span/sequence pairs in fields 5–12, three
    // loop sequence/length pairs in 13–18, and the matched sequence at 19; fields 20–22 are not
    // checked here.
    const QStringList f = rows[k + 1].split(',');
    ASSERT_EQ(f.size(), 23);
    const G4Region& r = dialog.regions()[k];
    EXPECT_EQ(f[0].toInt(), static_cast<int>(k) + 1);
    // Start is zero-based and end is used as is, so the first region, start 0 and end 11, reads 1
    // and 11.
    EXPECT_EQ(f[1].toInt(), r.start + 1);
    EXPECT_EQ(f[2].toInt(), r.end);
    EXPECT_EQ(f[3].toStdString(), r.topology);
    EXPECT_EQ(f[4].toInt(), r.tetrad_count);
    for (int g = 0; g < 4; ++g) {
      EXPECT_EQ(f[5 + 2 * g],
                QString("%1-%2").arg(r.g_run_spans[g].first + 1).arg(r.g_run_spans[g].second));
      EXPECT_EQ(f[6 + 2 * g].toStdString(), r.g_run_sequences(TWO_SEQ)[g]);
    }
    for (int l = 0; l < 3; ++l) {
      EXPECT_EQ(f[13 + 2 * l].toStdString(), r.loop_sequences(TWO_SEQ)[l]);
      EXPECT_EQ(f[14 + 2 * l].toInt(), r.loop_lengths()[l]);
    }
    EXPECT_EQ(f[19].toStdString(), r.matched_sequence(TWO_SEQ));
  }
}

TEST_F(DialogTest, CopyTextPutsTheReportOnTheClipboard) {
  struct Case {
    double correction;
    bool channel_line;
  };
  // A zero correction leaves out the channel line, and a non-zero one includes it.
  for (const auto& c : {Case{0.0, false}, Case{-4.0086, true}}) {
    G4DetailDialog dialog(TBA_SEQ, TBA_DB, {.gquad_cation_dg_kcal_mol = c.correction});
    drive(dialog, std::nullopt);
    dialog.copy_text();
    const QString text = QGuiApplication::clipboard()->text();
    // The clipboard must hold exactly build_g4_text_report's output for the same options, with
    // nothing added by the dialog.
    EXPECT_EQ(text.toStdString(), build_g4_text_report(TBA_SEQ, TBA_DB, dialog.regions(),
                                                       {.gquad_cation_dg_kcal_mol = c.correction}));
    EXPECT_EQ(text.contains("channel"), c.channel_line);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Copied");
    EXPECT_EQ(notices[0].text, "G-quad summary copied to clipboard.");
    notices.clear();
  }
}

}  // namespace
