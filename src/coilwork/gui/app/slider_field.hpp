#pragma once
// A numeric input in one row: caption, slider for quick adjustment, spin box for an exact
// value. Two change signals: one on every change, one once the user has paused.
#include <QString>
#include <QWidget>

class QDoubleSpinBox;
class QLabel;
class QSlider;
class QTimer;

namespace coilwork::gui {

struct SliderFieldConfig {
  double minimum = 0.0;
  double maximum = 1.0;
  double step = 0.1;
  double value = 0.0;
  int decimals = 3;
  QString suffix{};
  int debounce_ms = 250;
  int slider_width = 120;
  int spin_width = 80;
};

struct IntSliderFieldConfig {
  int minimum = 0;
  int maximum = 1;
  int value = 0;
  QString suffix{};
  int debounce_ms = 250;
  int slider_width = 120;
  int spin_width = 80;
};

class SliderField : public QWidget {
  Q_OBJECT
 public:
  // std::invalid_argument for a step not above 0 or a maximum not above the minimum.
  SliderField(const QString& caption, const SliderFieldConfig& config, QWidget* parent = nullptr);

  double value() const;
  // Clamps into the range; with emit_signal false nothing is signalled.
  void setValue(double value, bool emit_signal = true);
  // Also reaches the caption, slider and spin box.
  void setEnabled(bool enabled);
  void setSuffix(const QString& suffix);
  void setToolTip(const QString& text);
  void setDebounceMs(int ms);

  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }
  double step() const { return step_; }
  int decimals() const { return decimals_; }
  int tick_count() const { return ticks_; }
  // Slider position of a value, and the value of a slider position.
  int position_of(double value) const;
  double value_at(int position) const;

  QLabel* caption_label() const { return caption_; }
  QSlider* slider() const { return slider_; }
  QDoubleSpinBox* spin_box() const { return spin_; }

 signals:
  void valueChanged(double value);
  void valueChangedDebounced(double value);

 private:
  void on_slider_moved(int position);
  void on_spin_changed(double value);
  void announce(double value);

  double minimum_;
  double maximum_;
  double step_;
  int decimals_;
  int ticks_;
  bool syncing_ = false;
  QLabel* caption_ = nullptr;
  QSlider* slider_ = nullptr;
  QDoubleSpinBox* spin_ = nullptr;
  QTimer* debounce_ = nullptr;
};

class IntSliderField : public SliderField {
  Q_OBJECT
 public:
  IntSliderField(const QString& caption, const IntSliderFieldConfig& config,
                 QWidget* parent = nullptr);
  int intValue() const;
};

}  // namespace coilwork::gui
