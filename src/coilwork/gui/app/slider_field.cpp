#include "coilwork/gui/app/slider_field.hpp"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "coilwork/gui/app/palette.hpp"
#include "coilwork/rounding.hpp"

namespace coilwork::gui {
namespace {

QString slider_style() {
  return with_colours(
      "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px;}"
      "QSlider::handle:horizontal { width: 14px; margin: -6px 0; background: %2; "
      "border: 2px solid %3; border-radius: 8px;}"
      "QSlider::sub-page:horizontal { background: %3; border-radius: 2px;}",
      SAND, NAVY, AMBER);
}

const SliderFieldConfig& validated(const SliderFieldConfig& config) {
  if (!(config.step > 0)) throw std::invalid_argument("step must be > 0");
  if (!(config.maximum > config.minimum)) throw std::invalid_argument("maximum must be > minimum");
  return config;
}

// Qt's spin box strips group separators while validating even when the locale asks to
// reject them ("1,5" would read as 15); refuse any text that contains one.
class PointDecimalSpinBox : public QDoubleSpinBox {
 public:
  using QDoubleSpinBox::QDoubleSpinBox;
  QValidator::State validate(QString& input, int& pos) const override {
    if (input.contains(locale().groupSeparator())) return QValidator::Invalid;
    return QDoubleSpinBox::validate(input, pos);
  }
};

}  // namespace

SliderField::SliderField(const QString& caption, const SliderFieldConfig& config, QWidget* parent)
    : QWidget(parent),
      minimum_(validated(config).minimum),
      maximum_(config.maximum),
      step_(config.step),
      decimals_(config.decimals),
      ticks_(std::max(
          1, static_cast<int>(std::lround((config.maximum - config.minimum) / config.step)))) {
  caption_ = new QLabel(caption, this);
  caption_->setStyleSheet(with_colours("color: %1;", INK));

  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, ticks_);
  slider_->setFixedWidth(config.slider_width);
  slider_->setStyleSheet(slider_style());

  spin_ = new PointDecimalSpinBox(this);
  // The decimal point is always "." and thousands separators are refused, whatever the
  // system locale: concentrations are typed the same way on every machine.
  QLocale c_locale = QLocale::c();
  c_locale.setNumberOptions(QLocale::RejectGroupSeparator);
  spin_->setLocale(c_locale);
  spin_->setDecimals(decimals_);
  spin_->setRange(minimum_, maximum_);
  spin_->setSingleStep(step_);
  spin_->setSuffix(config.suffix);
  spin_->setFixedWidth(config.spin_width);

  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(std::max(0, config.debounce_ms));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(caption_);
  row->addWidget(slider_);
  row->addWidget(spin_);

  setValue(config.value, false);

  connect(slider_, &QSlider::valueChanged, this, &SliderField::on_slider_moved);
  connect(spin_, &QDoubleSpinBox::valueChanged, this, &SliderField::on_spin_changed);
  connect(debounce_, &QTimer::timeout, this, [this] { emit valueChangedDebounced(value()); });
}

double SliderField::value() const { return spin_->value(); }

int SliderField::position_of(double value) const {
  return std::clamp(static_cast<int>(std::lround((value - minimum_) / step_)), 0, ticks_);
}

double SliderField::value_at(int position) const {
  return round_decimals_half_away(minimum_ + position * step_, decimals_);
}

void SliderField::setValue(double value, bool emit_signal) {
  const double clamped = std::clamp(value, minimum_, maximum_);
  const bool was_syncing = syncing_;
  if (!emit_signal) syncing_ = true;
  spin_->setValue(clamped);  // with signals on, the spin-box handler follows and announces
  syncing_ = true;
  slider_->setValue(position_of(spin_->value()));
  syncing_ = was_syncing;
}

void SliderField::setEnabled(bool enabled) {
  QWidget::setEnabled(enabled);
  caption_->setEnabled(enabled);
  slider_->setEnabled(enabled);
  spin_->setEnabled(enabled);
}

void SliderField::setSuffix(const QString& suffix) { spin_->setSuffix(suffix); }

void SliderField::setToolTip(const QString& text) {
  QWidget::setToolTip(text);
  caption_->setToolTip(text);
  slider_->setToolTip(text);
  spin_->setToolTip(text);
}

void SliderField::setDebounceMs(int ms) { debounce_->setInterval(std::max(0, ms)); }

void SliderField::on_slider_moved(int position) {
  if (syncing_) return;
  const double v = value_at(position);
  syncing_ = true;
  spin_->setValue(v);
  syncing_ = false;
  announce(v);
}

void SliderField::on_spin_changed(double v) {
  if (syncing_) return;
  syncing_ = true;
  slider_->setValue(position_of(v));
  syncing_ = false;
  announce(v);
}

void SliderField::announce(double v) {
  emit valueChanged(v);
  debounce_->start();
}

IntSliderField::IntSliderField(const QString& caption, const IntSliderFieldConfig& config,
                               QWidget* parent)
    : SliderField(caption,
                  {.minimum = double(config.minimum),
                   .maximum = double(config.maximum),
                   .step = 1.0,
                   .value = double(config.value),
                   .decimals = 0,
                   .suffix = config.suffix,
                   .debounce_ms = config.debounce_ms,
                   .slider_width = config.slider_width,
                   .spin_width = config.spin_width},
                  parent) {}

int IntSliderField::intValue() const { return static_cast<int>(std::lround(value())); }

}  // namespace coilwork::gui
