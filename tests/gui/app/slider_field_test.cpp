/*
 * Tests SliderField, which pairs a caption, a QSlider of whole positions from 0 to tick_count, and
 * a QDoubleSpinBox holding the exact value; position k stands for minimum + k × step. A signalling
 * change emits valueChanged at once and valueChangedDebounced once after a pause. SignalLog
 * records both signals with timestamps, so the tests can count emissions and measure the pause.
 */
#include "coilwork/gui/app/slider_field.hpp"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QSlider>
#include <stdexcept>
#include <vector>

#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::ensure_app;
using testing::spin_events;
using testing::spin_until;

// Records every emission of both signals, and when the last of each came.
struct SignalLog {
  std::vector<double> changed;
  std::vector<double> settled;
  QElapsedTimer clock;
  // Stays -1 until that signal first fires; times are milliseconds since the log was built.
  qint64 last_change_ms = -1;
  qint64 last_settle_ms = -1;
  // The lambdas capture this, so the log must stay at one address for as long as the field can
  // emit.
  explicit SignalLog(SliderField& field) {
    clock.start();
    QObject::connect(&field, &SliderField::valueChanged, [this](double v) {
      changed.push_back(v);
      last_change_ms = clock.elapsed();
    });
    QObject::connect(&field, &SliderField::valueChangedDebounced, [this](double v) {
      settled.push_back(v);
      last_settle_ms = clock.elapsed();
    });
  }
};

class SliderFieldTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }
};

TEST_F(SliderFieldTest, SliderRunsOverTheRangeInSteps) {
  struct Case {
    double minimum, maximum, step;
    int ticks;
  };
  // Ticks are the range divided by the step, for example (120 - (-20)) / 0.5 = 280. A step wider
  // than the range still leaves one tick, so the slider keeps two positions.
  const std::vector<Case> cases = {
      {0.0, 2.0, 0.001, 2000},   // [Na+]
      {0.0, 0.1, 0.0001, 1000},  // [Mg2+]
      {-20.0, 120.0, 0.5, 280},  // temperature
      {0.0, 12.0, 0.5, 24},      // energy window
      {0.0, 1.0, 5.0, 1},        // a step wider than the range still leaves one step
  };
  for (const Case& c : cases) {
    SliderField field(
        "x", {.minimum = c.minimum, .maximum = c.maximum, .step = c.step, .value = c.minimum});
    EXPECT_EQ(field.tick_count(), c.ticks) << c.minimum << ".." << c.maximum << " / " << c.step;
    EXPECT_EQ(field.slider()->minimum(), 0);
    EXPECT_EQ(field.slider()->maximum(), c.ticks);
  }
}

TEST_F(SliderFieldTest, RejectsBadStepAndRange) {
  struct Case {
    double minimum, maximum, step;
    const char* message;
  };
  // An empty range is refused as well as an inverted one, and a zero step as well as a negative
  // one.
  const std::vector<Case> cases = {
      {0.0, 1.0, 0.0, "step must be > 0"},
      {0.0, 1.0, -0.1, "step must be > 0"},
      {1.0, 1.0, 0.1, "maximum must be > minimum"},
      {2.0, 1.0, 0.1, "maximum must be > minimum"},
  };
  for (const Case& c : cases) {
    try {
      SliderField field("x", {.minimum = c.minimum, .maximum = c.maximum, .step = c.step});
      ADD_FAILURE() << "accepted " << c.minimum << ".." << c.maximum << " / " << c.step;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(SliderFieldTest, ConvertsBetweenValuesAndPositions) {
  SliderField temp("T",
                   {.minimum = -20.0, .maximum = 120.0, .step = 0.5, .value = 25.0, .decimals = 1});
  // Position 90 is (25 - (-20)) / 0.5. The value 25.3 gives 90.6, which rounds to 91. The value
  // 500 would be position 1040, so it is clamped to 280. Position 91 reads back as -20 + 91 × 0.5
  // = 25.5.
  EXPECT_EQ(temp.position_of(25.0), 90);
  EXPECT_EQ(temp.position_of(25.3), 91);    // nearest position
  EXPECT_EQ(temp.position_of(500.0), 280);  // clamped to the slider
  EXPECT_EQ(temp.value_at(91), 25.5);
  // A position's value is rounded to the decimals, not left with binary noise.
  SliderField mg("Mg",
                 {.minimum = 0.0, .maximum = 0.1, .step = 0.0001, .value = 0.01, .decimals = 4});
  // In binary, 3 × 0.0001 is not exactly 0.0003; rounding to 4 decimals makes it compare equal,
  // and 0.01 sits at position 0.01 / 0.0001 = 100.
  EXPECT_EQ(mg.value_at(3), 0.0003);
  EXPECT_EQ(mg.slider()->value(), 100);
  EXPECT_EQ(mg.value(), 0.01);
}

TEST_F(SliderFieldTest, TypedValueBetweenPositionsIsKeptExactly) {
  SliderField temp("T",
                   {.minimum = -20.0, .maximum = 120.0, .step = 0.5, .value = 25.0, .decimals = 1});
  SignalLog log(temp);
  temp.spin_box()->setValue(25.3);  // as if typed
  // The typed 25.3 is kept, not snapped to 25.5, while the slider shows the nearest position, 91.
  // Moving the slider does not emit a second, snapped value.
  EXPECT_EQ(temp.value(), 25.3);
  EXPECT_EQ(temp.slider()->value(), 91);
  EXPECT_EQ(log.changed, std::vector<double>{25.3});
}

TEST_F(SliderFieldTest, SetValueClampsAndSignalsAtMostOnce) {
  SliderField na("Na", {.minimum = 0.0, .maximum = 2.0, .step = 0.001, .value = 0.5});
  SignalLog log(na);

  na.setValue(7.0);
  EXPECT_EQ(na.value(), 2.0);
  EXPECT_EQ(na.slider()->value(), 2000);
  EXPECT_EQ(log.changed, std::vector<double>{2.0});

  na.setValue(2.0);  // unchanged: nothing to say
  EXPECT_EQ(log.changed.size(), 1u);

  ASSERT_TRUE(spin_until([&] { return !log.settled.empty(); }, 3000));
  EXPECT_EQ(log.settled, std::vector<double>{2.0});

  // Passing false as the second argument updates the value and the slider without any signal; -1.0
  // clamps to 0.0.
  na.setValue(-1.0, false);
  EXPECT_EQ(na.value(), 0.0);
  EXPECT_EQ(na.slider()->value(), 0);
  na.setValue(0.25, false);
  EXPECT_EQ(na.value(), 0.25);
  EXPECT_EQ(na.slider()->value(), 250);
  EXPECT_EQ(log.changed.size(), 1u);

  spin_events(350);  // silent changes do not settle either
  EXPECT_EQ(log.settled.size(), 1u);
}

TEST_F(SliderFieldTest, DragEmitsEveryStepAndSettlesOnceAfterThePause) {
  SliderField temp("T",
                   {.minimum = -20.0, .maximum = 120.0, .step = 0.5, .value = 25.0, .decimals = 1});
  SignalLog log(temp);
  // Ten single steps of 0.5 from 25.0 give 25.5 through 30.0, with one valueChanged for each step.
  for (int k = 0; k < 10; ++k) temp.slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);

  ASSERT_EQ(log.changed.size(), 10u);
  EXPECT_EQ(log.changed.front(), 25.5);
  EXPECT_EQ(log.changed.back(), 30.0);
  EXPECT_EQ(temp.value(), 30.0);

  ASSERT_TRUE(spin_until([&] { return !log.settled.empty(); }, 3000));
  spin_events(300);  // and no second settle follows
  // A single settle carrying the last value means each step restarts the pause rather than
  // queueing a settle of its own. The bound below lets a 250 ms pause fire 5 % early: 250 × 0.95 =
  // 237.5.
  EXPECT_EQ(log.settled, std::vector<double>{30.0});
  // One pause after the last step (a coarse timer may fire up to 5 % early).
  EXPECT_GE(log.last_settle_ms - log.last_change_ms, 237);
}

TEST_F(SliderFieldTest, DebounceIntervalCanBeChangedAndNeverGoesNegative) {
  SliderField field("x", {.minimum = 0.0,
                          .maximum = 1.0,
                          .step = 0.1,
                          .value = 0.0,
                          .decimals = 1,
                          .debounce_ms = 5000});
  SignalLog log(field);
  // The 5000 ms set at construction would outlast the 1 s wait. The settle arriving in time shows
  // that the new interval took effect and that -40 was not refused.
  field.setDebounceMs(-40);
  field.setValue(0.5);
  ASSERT_TRUE(spin_until([&] { return !log.settled.empty(); }, 1000));
  EXPECT_EQ(log.settled, std::vector<double>{0.5});
}

TEST_F(SliderFieldTest, IntFieldReportsWholeNumbersThroughRealSignals) {
  // A range of 1 to 5 in whole steps gives 4 ticks and no decimals.
  IntSliderField max_count("Max #", {.minimum = 1, .maximum = 5, .value = 5});
  SignalLog log(max_count);
  EXPECT_EQ(max_count.intValue(), 5);
  EXPECT_EQ(max_count.tick_count(), 4);
  EXPECT_EQ(max_count.spin_box()->decimals(), 0);

  // Stepping down from 5 emits 4.0, and 9 clamps to 5, so the real-valued signal carries whole
  // numbers.
  max_count.slider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  max_count.setValue(9);
  EXPECT_EQ(log.changed, (std::vector<double>{4.0, 5.0}));
  EXPECT_EQ(max_count.intValue(), 5);
}

TEST_F(SliderFieldTest, EnablingAndTooltipsReachEveryPart) {
  SliderField field("Caption", {.minimum = 0.0,
                                .maximum = 1.0,
                                .step = 0.1,
                                .value = 0.2,
                                .suffix = " M",
                                .slider_width = 111,
                                .spin_width = 77});
  EXPECT_EQ(field.caption_label()->text(), "Caption");
  EXPECT_EQ(field.slider()->minimumWidth(), 111);
  EXPECT_EQ(field.slider()->maximumWidth(), 111);
  EXPECT_EQ(field.spin_box()->minimumWidth(), 77);
  EXPECT_EQ(field.spin_box()->maximumWidth(), 77);
  EXPECT_EQ(field.spin_box()->suffix(), " M");
  field.setSuffix(" mol/L");
  EXPECT_EQ(field.spin_box()->suffix(), " mol/L");

  // Tooltips and the enabled state set on the field are passed on to the caption, the slider and
  // the spin box.
  field.setToolTip("tip");
  for (QWidget* part : std::initializer_list<QWidget*>{&field, field.caption_label(),
                                                       field.slider(), field.spin_box()})
    EXPECT_EQ(part->toolTip(), "tip");

  field.setEnabled(false);
  for (QWidget* part :
       std::initializer_list<QWidget*>{field.caption_label(), field.slider(), field.spin_box()})
    EXPECT_FALSE(part->isEnabled());
  field.setEnabled(true);
  EXPECT_TRUE(field.spin_box()->isEnabled());
}

TEST_F(SliderFieldTest, SpinBoxReadsPointDecimalsWhateverTheSystemLocale) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Only the construction sees the German default, which writes a comma for decimals and a point
  // for thousands.
  SliderField field("x", {.minimum = 0.0, .maximum = 2000.0, .step = 0.001, .value = 0.5});
  QLocale::setDefault(saved);

  EXPECT_EQ(field.spin_box()->text(), "0.500");
  struct Case {
    QString text;
    bool acceptable;
  };
  const std::vector<Case> cases = {
      {"1.5", true}, {"1,5", false}, {"1,000.5", false}, {"1000.5", true}};
  for (const Case& c : cases) {
    QString text = c.text;
    int pos = 0;
    EXPECT_EQ(field.spin_box()->validate(text, pos) == QValidator::Acceptable, c.acceptable)
        << c.text.toStdString();
  }
}

}  // namespace
}  // namespace coilwork::gui
