// The menu bar read from the real window: titles, shortcuts, check and enabled states at start,
// after a fold and after a quadruplex fold; the flags mirrored both ways; the export actions
// with an answered file dialog writing real files; the help documents and the About box.
#include "coilwork/gui/main_window/menus.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/main_window/help/help_texts.hpp"
#include "coilwork/gui/main_window/help_dialog.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "gui_test_support.hpp"
#include "zip_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::named;

using coilwork::gui::testing::read_zip_entry;

using coilwork::gui::testing::BoxWatcher;

using testing::ensure_app;

struct Entry {
  QString text;  // "---" for a separator, "> title" for a submenu
  QString shortcut = {};
  bool checkable = false;
  bool checked = false;
  bool enabled = true;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.text.toStdString() << " [" << e.shortcut.toStdString() << "] checkable=" << e.checkable
      << " checked=" << e.checked << " enabled=" << e.enabled;
}

std::vector<Entry> entries_of(const QMenu* menu) {
  std::vector<Entry> out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back({QStringLiteral("---")});
    } else if (a->menu()) {
      out.push_back({QStringLiteral("> ") + a->text()});
      for (const Entry& e : entries_of(a->menu()))
        out.push_back({"  " + e.text, e.shortcut, e.checkable, e.checked, e.enabled});
    } else {
      out.push_back(
          {a->text(), a->shortcut().toString(), a->isCheckable(), a->isChecked(), a->isEnabled()});
    }
  }
  return out;
}

std::vector<std::pair<QString, std::vector<Entry>>> menu_bar_of(const MainWindow& w) {
  std::vector<std::pair<QString, std::vector<Entry>>> out;
  for (QAction* a : w.menuBar()->actions()) out.emplace_back(a->text(), entries_of(a->menu()));
  return out;
}

// The whole menu bar; `gquad_enabled` is the G-quad Details entry's state.
std::vector<std::pair<QString, std::vector<Entry>>> expected_menu_bar(bool gquad_enabled = false) {
  const QString sep = QStringLiteral("---");
  return {
      {"&File",
       {{"Import Sequences...", "Ctrl+O"},
        {sep},
        {"Open Session..."},
        {"Save Session...", "Ctrl+S"},
        {"Open Structures..."},
        {sep},
        {"Export Selected to Editable PPTX..."},
        {"Export Selected to PDF..."},
        {"Export Selected to PNG..."},
        {"Export Selected to SVG..."},
        {"Export Structures as..."},
        {sep},
        {"Exit", "Ctrl+Q"}}},
      {"&Edit",
       {{"Clear Hard Constraints"},
        {sep},
        {"Select All Structures for Export"},
        {"Clear Structure Selection"}}},
      {"&Analysis",
       {{"Fold", "Ctrl+R"},
        {"Re-fold with Edits and Constraints", "Ctrl+Shift+R"},
        {sep},
        {"G-quad Details…", "Ctrl+G", false, false, gquad_enabled},
        {sep},
        {"m-fold Compatibility Preset", "", true, false},
        {sep},
        {"> Probability Coverage"},
        {"  Stop at Cumulative Target", "", true, true},
        {"  Set Coverage Target…"}}},
      {"&View",
       {{"Manual Sequence Input"},
        {"Batch Import"},
        {sep},
        {"Show Position Numbers (10/20/30…)", "", true, false},
        {"Auto Re-fold on Slider Change", "", true, false}}},
      {"&Help",
       {{"User Manual - English"},
        {"User Manual - Chinese"},
        {sep},
        {"Acknowledgements"},
        {sep},
        {"Check for Updates…"},
        {"About Tessarin"}}},
  };
}

class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }

  static void fold(MainWindow& w, const QString& sequence) {
    named<QLineEdit>(w, "sequenceEdit")->setText(sequence);
    QSignalSpy done(&w, &MainWindow::sig_fold_finished);
    w.menus()->fold_action()->trigger();
    ASSERT_TRUE(done.count() > 0 || done.wait(120000));
  }
};

}  // namespace

TEST_F(MenusTest, MenuBarAtStartAfterAFoldAndAfterAQuadruplexFold) {
  MainWindow w;
  const auto expected = expected_menu_bar();
  EXPECT_EQ(menu_bar_of(w), expected);
  fold(w, QStringLiteral("GCGCAAAAGCGC"));
  EXPECT_EQ(menu_bar_of(w), expected);
  named<SliderField>(w, "kField")->setValue(0.1);
  fold(w, QStringLiteral("GGTTGGTGTGGTTGG"));
  EXPECT_TRUE(named<QPushButton>(w, "gquadButton")->isEnabled());  // a quadruplex is shown
  EXPECT_EQ(menu_bar_of(w), expected_menu_bar(true));
  // Every entry with a glyph shows it.
  EXPECT_FALSE(w.menus()->export_pdf_action()->icon().isNull());
  EXPECT_TRUE(w.menus()->exit_action()->icon().isNull());
}

TEST_F(MenusTest, CheckableEntriesMirrorTheirFlagsBothWays) {
  MainWindow w;
  MainMenus* m = w.menus();
  const std::vector<std::pair<QAction*, QCheckBox*>> mirrored = {
      {m->mfold_preset_action(), named<QCheckBox>(w, "mfoldPresetCheck")},
      {m->coverage_action(), named<QCheckBox>(w, "coverageCheck")},
      {m->position_numbers_action(), named<QCheckBox>(w, "positionNumbersCheck")},
      {m->auto_refold_action(), named<QCheckBox>(w, "autoRefoldCheck")},
  };
  for (const auto& [action, flag] : mirrored) {
    SCOPED_TRACE(action->text().toStdString());
    const bool start = flag->isChecked();
    EXPECT_EQ(action->isChecked(), start);
    action->trigger();
    EXPECT_EQ(flag->isChecked(), !start);
    flag->setChecked(start);
    EXPECT_EQ(action->isChecked(), start);
  }
  // The m-fold entry runs the preset: ViennaRNA without G-quad, engine locked.
  m->mfold_preset_action()->trigger();
  EXPECT_EQ(w.engine_key(), QStringLiteral("viennarna"));
  EXPECT_FALSE(named<QComboBox>(w, "engineCombo")->isEnabled());
  EXPECT_FALSE(named<QCheckBox>(w, "gquadCheck")->isChecked());

  // Coverage off in the menu: the next fold keeps exactly Max # structures.
  m->mfold_preset_action()->trigger();
  m->coverage_action()->trigger();
  EXPECT_FALSE(w.current_fold_settings().limits.coverage);

  // The coverage target prompt.
  m->ask_integer = [](const QString& title, const QString& label, int value, int lo, int hi) {
    EXPECT_EQ(title, QStringLiteral("Coverage target"));
    EXPECT_EQ(label, QStringLiteral("Cumulative probability target for the shown structures (%):"));
    EXPECT_EQ(value, 90);
    EXPECT_EQ(lo, 50);
    EXPECT_EQ(hi, 99);
    return std::optional<int>(75);
  };
  m->coverage_target_action()->trigger();
  EXPECT_EQ(named<IntSliderField>(w, "coverageTargetField")->intValue(), 75);
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("Probability-coverage target set to 75%."));

  // Clear hard constraints.
  w.hard_constraints().insert({0, 11});
  w.update_constraint_counter();
  m->clear_constraints_action()->trigger();
  EXPECT_EQ(named<QLabel>(w, "hardConstraintLabel")->text(), QStringLiteral("HC: 0"));
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("Hard constraints cleared. Click Re-fold to apply."));
}

TEST_F(MenusTest, ExportActionsWriteTheSelectedCards) {
  EXPECT_EQ(with_forced_extension("deck", ".pptx"), QStringLiteral("deck.pptx"));
  EXPECT_EQ(with_forced_extension("DECK.PPTX", ".pptx"), QStringLiteral("DECK.PPTX"));
  EXPECT_EQ(with_forced_extension("a.pdf.png", ".pdf"), QStringLiteral("a.pdf.png.pdf"));

  MainWindow w;
  MainMenus* m = w.menus();
  QTemporaryDir dir;
  int asked = 0;
  QString answer;
  QString asked_title, asked_name, asked_filter;
  m->ask_save_path = [&](const QString& title, const QString& name, const QString& filter) {
    ++asked;
    asked_title = title;
    asked_name = name;
    asked_filter = filter;
    return answer;
  };
  // The PDF dialog's filters choose the paper; the test picks the one named by `paper`.
  QString paper = QStringLiteral("A4");
  m->ask_save_path_and_filter = [&](const QString& title, const QString& name,
                                    const QString& filters) {
    ++asked;
    asked_title = title;
    asked_name = name;
    asked_filter = filters;
    for (const QString& f : filters.split(QStringLiteral(";;")))
      if (f.contains(paper)) return std::make_pair(answer, f);
    return std::make_pair(answer, QString());
  };

  // Nothing selected: the box, no dialog, no file.
  {
    BoxWatcher boxes;
    for (QAction* a : {m->export_pptx_action(), m->export_pdf_action(), m->export_png_action()})
      a->trigger();
    EXPECT_EQ(boxes.titles, std::vector<QString>(3, QStringLiteral("Export structures")));
    EXPECT_EQ(boxes.texts,
              std::vector<QString>(3, QStringLiteral("Select one or more structure cards first.")));
  }
  EXPECT_EQ(asked, 0);

  fold(w, QStringLiteral("GCGCAAAAGCGC"));
  const int cards = static_cast<int>(named<StructureGrid>(w, "structureGrid")->cards().size());
  ASSERT_GE(cards, 1);
  m->select_all_action()->trigger();

  // The Export button runs the slide-deck action; a name without extension gets ".pptx".
  answer = dir.filePath("deck");
  QTest::mouseClick(named<QPushButton>(w, "exportButton"), Qt::LeftButton);
  EXPECT_EQ(asked_title, QStringLiteral("Export selected structures to editable PPTX"));
  EXPECT_EQ(asked_name, QStringLiteral("tessarin_structures.pptx"));
  EXPECT_EQ(asked_filter, QStringLiteral("PowerPoint (*.pptx)"));
  const QString deck = dir.filePath("deck.pptx");
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("Exported %1 structure(s) to %2").arg(cards).arg(deck));
  EXPECT_FALSE(
      read_zip_entry(deck, QStringLiteral("ppt/slides/slide%1.xml").arg(cards).toLatin1()).empty());
  EXPECT_TRUE(
      read_zip_entry(deck, QStringLiteral("ppt/slides/slide%1.xml").arg(cards + 1).toLatin1())
          .empty());

  // Capitals keep their extension.
  answer = dir.filePath("UPPER.PPTX");
  m->export_pptx_action()->trigger();
  EXPECT_TRUE(QFile::exists(answer));

  answer = dir.filePath("pages.pdf");
  m->export_pdf_action()->trigger();
  EXPECT_EQ(asked_name, QStringLiteral("tessarin_structures.pdf"));
  QFile pdf(answer);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray pdf_bytes = pdf.readAll();
  EXPECT_TRUE(pdf_bytes.startsWith("%PDF-"));
  EXPECT_TRUE(pdf_bytes.contains("/MediaBox [0 0 841.89") ||
              pdf_bytes.contains("/MediaBox [0 0 842"))
      << "A4 landscape";

  answer = dir.filePath("page");
  m->clear_selection_action()->trigger();
  named<StructureGrid>(w, "structureGrid")->cards().front()->set_selected(true);
  m->export_png_action()->trigger();
  EXPECT_EQ(asked_name, QStringLiteral("tessarin_structure.png"));
  EXPECT_EQ(QImage(dir.filePath("page.png")).size(), QSize(1600, 1000));
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("Exported 1 PNG file(s) starting at %1").arg(dir.filePath("page.png")));

  // A failure is reported with its prefix; a cancelled dialog does nothing.
  {
    BoxWatcher boxes;
    answer = dir.filePath("missing/folder/deck.pptx");
    m->export_pptx_action()->trigger();
    ASSERT_EQ(boxes.titles.size(), 1u);
    EXPECT_EQ(boxes.titles[0], QStringLiteral("Tessarin"));
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("PPTX export failed: cannot write ")));
    answer.clear();
    m->export_pdf_action()->trigger();
    EXPECT_EQ(boxes.titles.size(), 1u);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
            (QStringList{"UPPER.PPTX", "deck.pptx", "page.png", "pages.pdf"}));
}

TEST_F(MenusTest, HelpDocumentsAndAboutBox) {
  struct Doc {
    const char* title;
    const char* html;
    std::vector<const char*> headings;
  };
  const std::vector<Doc> docs = {
      {"User Manual - English",
       USER_MANUAL_EN,
       {"Tessarin User Manual", "Purpose.", "Input Source Options", "Single Sequence",
        "Editing and Constraints", "Sessions and Structure Files", "Tarn Lab Batch Import", "Notes",
        // Every File-menu road and the fold's Cancel are explained.
        "Save Session", "Open Session", "Open Structures", "Export Selected to SVG", "Cancel",
        // The one default buffer, and the batch inputs that carry names.
        "0.005", ".fasta", "famA"}},
      {"User Manual - Chinese",
       USER_MANUAL_ZH,
       {"Tessarin 用户手册", "输入来源选项", "单序列分析", "编辑和约束", "会话和结构文件",
        "Tarn lab 批量导入", "注意",
        // The same roads as the English manual.
        "Save Session", "Open Session", "Open Structures", "Export Selected to SVG", "Cancel",
        "Re-fold", "FASTA", "0.005"}},
      {"Acknowledgements",
       ACKNOWLEDGEMENTS,
       {"Acknowledgements", "ViennaRNA", "DNA thermodynamics and salt models",
        "quadsalt reference basis.", "Qt"}},
  };
  MainWindow w;
  const std::vector<QAction*> actions = {w.menus()->manual_en_action(),
                                         w.menus()->manual_zh_action(),
                                         w.menus()->acknowledgements_action()};
  for (std::size_t k = 0; k < docs.size(); ++k) {
    const Doc& doc = docs[k];
    SCOPED_TRACE(doc.title);
    // Opened from the menu: the dialog is found, read and closed while it runs.
    QString seen_title, seen_text;
    QSize seen_size;
    QTimer::singleShot(50, [&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<HelpDialog*>(top); d && d->isVisible()) {
          seen_title = d->windowTitle();
          seen_size = d->size();
          seen_text = d->browser()->toPlainText();
          EXPECT_TRUE(d->browser()->openExternalLinks());
          d->close_button()->click();
        }
    });
    actions[k]->trigger();
    EXPECT_EQ(seen_title, QString::fromUtf8(doc.title));
    EXPECT_EQ(seen_size, QSize(760, 620));
    for (const char* heading : doc.headings)
      EXPECT_TRUE(seen_text.contains(QString::fromUtf8(heading))) << heading;
    EXPECT_FALSE(seen_text.contains(QStringLiteral("Coilwork"), Qt::CaseInsensitive));
  }

  AboutDialog about;
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Tessarin"));
  EXPECT_EQ(about.mark()->size(), QSize(128, 128));
  EXPECT_FALSE(about.mark()->pixmap().isNull());
  EXPECT_TRUE(about_html().contains(QStringLiteral("DNA APTAMER FOLDING · V0.6.7")));
  EXPECT_TRUE(about_html().contains(QStringLiteral(">Tess</span>")));
  EXPECT_TRUE(about_html().contains(QStringLiteral("Identity system v1.0 · 2026")));
}

}  // namespace coilwork::gui
