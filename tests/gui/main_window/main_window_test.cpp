#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/batch_view/batch_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <functional>
#include <vector>

#include "coilwork/gui/app/slider_field.hpp"
#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::named;

using testing::ensure_app;
using testing::spin_events;
using testing::spin_until;

// Counts the fold requests instead of folding, noting when the first came.
class CountingWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  int folds = 0;
  QElapsedTimer clock;
  qint64 first_fold_ms = -1;

 protected:
  void on_fold() override {
    if (folds++ == 0) first_fold_ms = clock.isValid() ? clock.elapsed() : -1;
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }
};

TEST_F(MainWindowTest, FrameAndSequenceBox) {
  MainWindow window(QStringLiteral("gcgcaaaagcgc"));
  EXPECT_EQ(window.windowTitle(),
            QStringLiteral("Tessarin — DNA aptamer folding (Tarn Lab) · v0.6.7"));
  EXPECT_EQ(window.size(), QSize(1180, 820));
  EXPECT_EQ(window.minimumSize(), QSize(960, 640));
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_EQ(window.statusBar()->currentMessage(),
            QStringLiteral("Ready. Choose an input option and run folding."));
  // Shown exactly as typed: case is normalised only when a fold request is built.
  EXPECT_EQ(named<QLineEdit>(window, "sequenceEdit")->text(), QStringLiteral("gcgcaaaagcgc"));
  EXPECT_EQ(named<QLineEdit>(window, "sequenceEdit")->placeholderText(),
            QStringLiteral("A/C/G/T (DNA) or A/C/G/U (RNA)"));
  EXPECT_EQ(named<QLineEdit>(MainWindow(), "sequenceEdit")->text(), QStringLiteral("GCGCAAAAGCGC"));
}

// Tests and tools reach the widgets by object name; each name must lead to one widget.
TEST_F(MainWindowTest, EveryWidgetNameIsTakenOnce) {
  MainWindow window;
  const QStringList names =
      QStringLiteral(
          "sequenceEdit naField mgField kField caField tempField deltaField "
          "maxStructuresField engineCombo gquadCheck suboptimalsCheck "
          "looseScaffoldCheck fastBackendCheck mfoldPresetCheck coverageCheck "
          "coverageTargetField positionNumbersCheck autoRefoldCheck foldButton "
          "refoldButton exportButton gquadButton foldProgress foldCancelButton "
          "hardConstraintLabel modeSelector manualButton batchButton modeHint "
          "workspaces structureGrid batchView")
          .split(QLatin1Char(' '));
  for (const QString& name : names)
    EXPECT_EQ(window.findChildren<QObject*>(name).size(), 1) << name.toStdString();
}

TEST_F(MainWindowTest, NumericFieldsHaveTheirRangesDefaultsAndWidths) {
  MainWindow window;
  struct Case {
    const char* name;
    SliderField* field;
    QString caption;
    double minimum, maximum, step, value;
    int decimals, slider_width, spin_width;
  };
  const std::vector<Case> cases = {
      {"Na", named<SliderField>(window, "naField"), "[Na+] M", 0.0, 2.0, 0.001, 0.15, 3, 110, 78},
      {"Mg", named<SliderField>(window, "mgField"), "[Mg²⁺] M", 0.0, 0.1, 0.0001, 0.002, 4, 110,
       86},
      {"K", named<SliderField>(window, "kField"), "[K+] M", 0.0, 0.5, 0.001, 0.005, 3, 110, 78},
      {"Ca", named<SliderField>(window, "caField"), "[Ca²⁺] M", 0.0, 0.1, 0.0001, 0.0, 4, 110, 86},
      {"T", named<SliderField>(window, "tempField"), "T °C", -20.0, 120.0, 0.5, 25.0, 1, 130, 78},
      {"dE", named<SliderField>(window, "deltaField"), "ΔE kcal/mol", 0.0, 12.0, 0.5, 5.0, 1, 100,
       68},
      {"Max", named<IntSliderField>(window, "maxStructuresField"), "Max #", 1.0, 5.0, 1.0, 5.0, 0,
       70, 56},
      {"Target", named<IntSliderField>(window, "coverageTargetField"), "Target %", 50.0, 99.0, 1.0,
       90.0, 0, 90, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.field, nullptr);
    EXPECT_EQ(c.field->caption_label()->text(), c.caption);
    EXPECT_EQ(c.field->minimum(), c.minimum);
    EXPECT_EQ(c.field->maximum(), c.maximum);
    EXPECT_EQ(c.field->step(), c.step);
    EXPECT_EQ(c.field->value(), c.value);
    EXPECT_EQ(c.field->decimals(), c.decimals);
    EXPECT_EQ(c.field->slider()->maximumWidth(), c.slider_width);
    EXPECT_EQ(c.field->spin_box()->maximumWidth(), c.spin_width);
    if (c.field != named<IntSliderField>(window, "coverageTargetField")) {
      EXPECT_FALSE(c.field->toolTip().isEmpty());
      EXPECT_EQ(c.field->slider()->toolTip(), c.field->toolTip());
    }
  }
  EXPECT_EQ(named<IntSliderField>(window, "maxStructuresField")->intValue(), 5);
}

TEST_F(MainWindowTest, StartsInTheManualWorkspaceWithQuadsaltAndEveryDefault) {
  CountingWindow window;
  QComboBox* engines = named<QComboBox>(window, "engineCombo");
  ASSERT_EQ(engines->count(), 3);
  const std::vector<std::pair<QString, QString>> entries = {
      {"seqfold (m-fold compatible)", "seqfold"},
      {"ViennaRNA (salt-aware)", "viennarna"},
      {"quadsalt (Na/K/Mg/Ca DP)", "quadsalt"}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(engines->itemText(k), entries[k].first);
    EXPECT_EQ(engines->itemData(k).toString(), entries[k].second);
  }
  EXPECT_EQ(window.engine_key(), "quadsalt");
  EXPECT_EQ(engines->toolTip().split('\n').size(), 3);
  EXPECT_EQ(named<QCheckBox>(window, "looseScaffoldCheck")->toolTip().split('\n').size(), 5);
  EXPECT_EQ(named<QCheckBox>(window, "fastBackendCheck")->toolTip().split('\n').size(), 2);
  EXPECT_TRUE(
      named<QCheckBox>(window, "fastBackendCheck")->text().startsWith(QStringLiteral("⚡ Fast (")));

  struct Box {
    const char* name;
    QCheckBox* box;
    bool checked, enabled;
  };
  const std::vector<Box> boxes = {
      // quadsalt always weighs quadruplexes: its G-quad box is greyed out (still checked).
      {"G-quad", named<QCheckBox>(window, "gquadCheck"), true, false},
      {"Suboptimals", named<QCheckBox>(window, "suboptimalsCheck"), true, true},
      {"Loose scaffold", named<QCheckBox>(window, "looseScaffoldCheck"), true, true},
      {"Fast", named<QCheckBox>(window, "fastBackendCheck"), true, true},
      {"m-fold preset", named<QCheckBox>(window, "mfoldPresetCheck"), false, true},
      {"coverage", named<QCheckBox>(window, "coverageCheck"), true, true},
      {"position numbers", named<QCheckBox>(window, "positionNumbersCheck"), false, true},
      {"auto re-fold", named<QCheckBox>(window, "autoRefoldCheck"), false, true},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.box->isChecked(), b.checked);
    EXPECT_EQ(b.box->isEnabled(), b.enabled);
  }

  EXPECT_FALSE(named<QPushButton>(window, "gquadButton")->isEnabled());
  EXPECT_TRUE(named<QPushButton>(window, "foldButton")->isDefault());
  EXPECT_TRUE(named<QProgressBar>(window, "foldProgress")->isHidden());
  EXPECT_EQ(named<QLabel>(window, "hardConstraintLabel")->text(), "HC: 0");
  EXPECT_TRUE(window.hard_constraints().empty());
  EXPECT_EQ(window.workspace(), Workspace::Manual);
  EXPECT_EQ(named<QStackedWidget>(window, "workspaces")->currentIndex(), 0);
  EXPECT_TRUE(named<QPushButton>(window, "manualButton")->isChecked());
  EXPECT_FALSE(named<QPushButton>(window, "batchButton")->isChecked());
  EXPECT_TRUE(named<QLabel>(window, "modeHint")->text().isEmpty());

  // The hidden flags never appear, even once the window is on screen; nothing folds.
  window.show();
  for (QWidget* hidden : std::initializer_list<QWidget*>{
           named<QCheckBox>(window, "mfoldPresetCheck"), named<QCheckBox>(window, "coverageCheck"),
           named<IntSliderField>(window, "coverageTargetField"),
           named<QCheckBox>(window, "positionNumbersCheck"),
           named<QCheckBox>(window, "autoRefoldCheck")})
    EXPECT_FALSE(hidden->isVisible());
  EXPECT_TRUE(named<QPushButton>(window, "foldButton")->isVisible());
  spin_events(50);
  EXPECT_EQ(window.folds, 0);
}

TEST_F(MainWindowTest, ScaffoldAndFastSwitchesBelongToQuadsalt) {
  struct Step {
    std::function<void(MainWindow&)> act;
    QString engine;
    bool loose_checked, loose_enabled, fast_checked, fast_enabled;
  };
  auto select = [](const char* key) {
    return [key](MainWindow& w) {
      named<QComboBox>(w, "engineCombo")
          ->setCurrentIndex(named<QComboBox>(w, "engineCombo")->findData(QString::fromLatin1(key)));
    };
  };
  auto untick = [](const char* box) {
    return [box](MainWindow& w) { named<QCheckBox>(w, box)->setChecked(false); };
  };
  const std::vector<std::vector<Step>> scenarios = {
      {
          // Unticked under quadsalt stays unticked; leaving quadsalt re-ticks and greys out.
          {untick("looseScaffoldCheck"), "quadsalt", false, true, true, true},
          {select("seqfold"), "seqfold", true, false, true, false},
          {select("quadsalt"), "quadsalt", true, true, true, true},
      },
      {
          {untick("fastBackendCheck"), "quadsalt", true, true, false, true},
          {select("viennarna"), "viennarna", true, false, true, false},
          {select("seqfold"), "seqfold", true, false, true, false},
          {select("quadsalt"), "quadsalt", true, true, true, true},
      },
  };
  for (std::size_t s = 0; s < scenarios.size(); ++s) {
    MainWindow window;
    for (std::size_t k = 0; k < scenarios[s].size(); ++k) {
      const Step& step = scenarios[s][k];
      SCOPED_TRACE("scenario " + std::to_string(s) + " step " + std::to_string(k));
      step.act(window);
      EXPECT_EQ(window.engine_key(), step.engine);
      EXPECT_EQ(named<QCheckBox>(window, "looseScaffoldCheck")->isChecked(), step.loose_checked);
      EXPECT_EQ(named<QCheckBox>(window, "looseScaffoldCheck")->isEnabled(), step.loose_enabled);
      EXPECT_EQ(named<QCheckBox>(window, "fastBackendCheck")->isChecked(), step.fast_checked);
      EXPECT_EQ(named<QCheckBox>(window, "fastBackendCheck")->isEnabled(), step.fast_enabled);
    }
  }
}

TEST_F(MainWindowTest, MfoldPresetPinsViennaWithoutGquadAndReleasesOnViennaRNA) {
  MainWindow window;
  named<QCheckBox>(window, "mfoldPresetCheck")->setChecked(true);
  EXPECT_EQ(window.engine_key(), "viennarna");
  EXPECT_FALSE(named<QComboBox>(window, "engineCombo")->isEnabled());
  EXPECT_FALSE(named<QCheckBox>(window, "gquadCheck")->isChecked());
  EXPECT_FALSE(named<QCheckBox>(window, "gquadCheck")->isEnabled());
  EXPECT_FALSE(named<QCheckBox>(window, "looseScaffoldCheck")->isEnabled());

  named<QCheckBox>(window, "mfoldPresetCheck")->setChecked(false);
  EXPECT_EQ(window.engine_key(), "viennarna");
  EXPECT_TRUE(named<QComboBox>(window, "engineCombo")->isEnabled());
  EXPECT_TRUE(named<QCheckBox>(window, "gquadCheck")->isChecked());
  EXPECT_TRUE(named<QCheckBox>(window, "gquadCheck")->isEnabled());
}

TEST_F(MainWindowTest, GquadBoxIsGreyedOutWithAReasonWhileQuadsaltIsSelected) {
  MainWindow window;
  struct Step {
    const char* engine;
    bool enabled;
  };
  // Starts on quadsalt; the box keeps its check mark throughout.
  for (const Step& step : std::vector<Step>{
           {"quadsalt", false}, {"viennarna", true}, {"seqfold", true}, {"quadsalt", false}}) {
    SCOPED_TRACE(step.engine);
    named<QComboBox>(window, "engineCombo")
        ->setCurrentIndex(
            named<QComboBox>(window, "engineCombo")->findData(QString::fromLatin1(step.engine)));
    EXPECT_EQ(named<QCheckBox>(window, "gquadCheck")->isEnabled(), step.enabled);
    EXPECT_TRUE(named<QCheckBox>(window, "gquadCheck")->isChecked());
    if (step.enabled) {
      EXPECT_TRUE(named<QCheckBox>(window, "gquadCheck")
                      ->toolTip()
                      .startsWith("Enable G-quadruplex scoring"));
    } else {
      EXPECT_TRUE(
          named<QCheckBox>(window, "gquadCheck")->toolTip().startsWith("Not used by quadsalt"));
      EXPECT_TRUE(named<QCheckBox>(window, "gquadCheck")
                      ->toolTip()
                      .contains("always weighs G-quadruplexes"));
    }
  }
}

TEST_F(MainWindowTest, EngineChoiceAndProgressBarFitTheirTexts) {
  MainWindow window;
  window.show();
  QApplication::processEvents();
  QComboBox* engines = named<QComboBox>(window, "engineCombo");
  for (int k = 0; k < engines->count(); ++k) {
    SCOPED_TRACE(engines->itemText(k).toStdString());
    // The text area of the combo holds the whole entry.
    QStyleOptionComboBox option;
    option.initFrom(engines);
    option.currentText = engines->itemText(k);
    const QRect text_area = engines->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, engines);
    EXPECT_GE(text_area.width(), engines->fontMetrics().horizontalAdvance(engines->itemText(k)));
  }
  QProgressBar* bar = named<QProgressBar>(window, "foldProgress");
  bar->setRange(0, 100);
  bar->setValue(75);
  bar->setFormat(QStringLiteral("Folding…  %p%"));
  bar->show();
  QApplication::processEvents();
  EXPECT_GE(bar->width(), bar->fontMetrics().horizontalAdvance(bar->text()) + 40);
  bar->hide();
}

TEST_F(MainWindowTest, ModeButtonsSwitchWorkspaces) {
  MainWindow window;
  named<QPushButton>(window, "batchButton")->click();
  named<QPushButton>(window, "batchButton")->click();  // clicking the current mode keeps it
  EXPECT_EQ(window.workspace(), Workspace::Batch);
  EXPECT_EQ(named<QStackedWidget>(window, "workspaces")->currentIndex(), 1);
  EXPECT_EQ(named<QStackedWidget>(window, "workspaces")->currentWidget(),
            static_cast<QWidget*>(named<BatchView>(window, "batchView")));
  EXPECT_TRUE(named<QPushButton>(window, "batchButton")->isChecked());
  EXPECT_FALSE(named<QPushButton>(window, "manualButton")->isChecked());
  EXPECT_EQ(named<QLabel>(window, "modeHint")->text(), "Batch fold imported sequences.");
  EXPECT_EQ(window.statusBar()->currentMessage(),
            "Batch import mode — fold Excel/Word name+sequence files or Tarn Lab outputs.");

  named<QPushButton>(window, "manualButton")->click();
  EXPECT_EQ(window.workspace(), Workspace::Manual);
  EXPECT_EQ(named<QStackedWidget>(window, "workspaces")->currentIndex(), 0);
  EXPECT_TRUE(named<QPushButton>(window, "manualButton")->isChecked());
  EXPECT_FALSE(named<QPushButton>(window, "batchButton")->isChecked());
  EXPECT_EQ(named<QLabel>(window, "modeHint")->text(), "Enter one sequence and fold.");
  EXPECT_EQ(window.statusBar()->currentMessage(),
            "Manual sequence mode — paste a sequence and click Fold.");

  window.switch_workspace("anything else");
  EXPECT_EQ(window.workspace(), Workspace::Manual);
}

TEST_F(MainWindowTest, AutoRefoldFoldsOnceAfterSettledChangesWhenAllowed) {
  struct Case {
    const char* name;
    bool auto_refold;
    bool fold_running;
    int folds;
  };
  const std::vector<Case> cases = {
      {"flag off", false, false, 0},
      {"flag on", true, false, 1},
      {"fold running", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingWindow window;
    named<QCheckBox>(window, "autoRefoldCheck")->setChecked(c.auto_refold);
    named<QProgressBar>(window, "foldProgress")->setVisible(c.fold_running);
    // A drag across several fields within the pause settles each field once; the listener
    // runs per settled field, so drag one field to see exactly one fold.
    for (int k = 0; k < 5; ++k)
      named<SliderField>(window, "tempField")
          ->slider()
          ->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    window.clock.start();
    if (c.folds > 0) {
      ASSERT_TRUE(spin_until([&] { return window.folds > 0; }, 3000));
      EXPECT_GE(window.first_fold_ms, 237) << "folded before the pause";
    }
    spin_events(450);
    EXPECT_EQ(window.folds, c.folds);
  }

  // The hidden coverage target is one of the watched fields.
  CountingWindow window;
  named<QCheckBox>(window, "autoRefoldCheck")->setChecked(true);
  named<IntSliderField>(window, "coverageTargetField")->setValue(80);
  EXPECT_TRUE(spin_until([&] { return window.folds == 1; }, 3000));
}

}  // namespace
}  // namespace coilwork::gui
