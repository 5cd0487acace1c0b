#include "coilwork/gui/structure/structure_view.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace coilwork::gui {
namespace {

constexpr int FIT_MARGIN_ZOOM = 18;
constexpr int FIT_MARGIN_THUMBNAIL = 8;
// Small enough that the zoom window fits a small screen with its headers and buttons.
constexpr int MIN_ZOOM_SIDE = 200;
constexpr double WHEEL_STEP_DEGREES = 15.0;

}  // namespace

StructureView::StructureView(std::shared_ptr<StructurePayload> payload, int card_size,
                             QWidget* parent, const StructureViewOptions& options)
    : QGraphicsView(parent),
      payload_(std::move(payload)),
      card_size_(card_size),
      options_(options) {
  if (!payload_) throw std::invalid_argument("payload must not be null");
  scene_ = new StructureScene(payload_, card_size, card_size, this);
  setScene(scene_);
  setRenderHints(QPainter::Antialiasing);

  if (options_.fit_to_view) {
    // Fitted, nothing overflows and no bar shows; zoomed in, the bars and a drag on empty
    // space pan. A press on a base still reaches the scene first, so bases stay draggable.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumSize(MIN_ZOOM_SIDE, MIN_ZOOM_SIDE);
  } else {
    const Qt::ScrollBarPolicy policy =
        options_.thumbnail ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
    setFixedSize(card_size + 4, card_size + 4);
  }
  fit_structure();
}

StructureView::StructureView(const StructurePayload& payload, int card_size, QWidget* parent,
                             const StructureViewOptions& options)
    : StructureView(std::make_shared<StructurePayload>(payload), card_size, parent, options) {}

QRectF StructureView::drawing_box() const {
  const double margin = options_.fit_to_view ? FIT_MARGIN_ZOOM : FIT_MARGIN_THUMBNAIL;
  const QRectF box = scene_->itemsBoundingRect();
  if (!box.isValid() || box.width() <= 0.0 || box.height() <= 0.0) return {};
  return box.adjusted(-margin, -margin, margin, margin);
}

void StructureView::fit_structure() {
  if (!options_.fit_to_view && !options_.thumbnail) return;
  const QRectF box = drawing_box();
  if (box.isNull()) return;
  if (options_.fit_to_view) {
    // The scroll bars reach the drawing only, not the scene's larger default square.
    setSceneRect(box);
    fitted_ = true;
    // Scaled by hand rather than by fitInView, which leaves room for scroll bars that a
    // fitted drawing never needs.
    set_scale(fitted_scale(), AnchorViewCenter);
    centerOn(box.center());
    return;
  }
  fitInView(box, Qt::KeepAspectRatio);
}

double StructureView::fitted_scale() const {
  const QRectF box = drawing_box();
  if (box.isNull()) return 1.0;
  // The viewport as it is without scroll bars: a fitted drawing shows none.
  const QRect inner = contentsRect();
  // Two pixels to spare, so that rounding never calls up a scroll bar.
  const double w = std::max(1, inner.width() - 2);
  const double h = std::max(1, inner.height() - 2);
  return std::min(w / box.width(), h / box.height());
}

double StructureView::zoom_scale() const { return transform().m11(); }

void StructureView::set_scale(double scale, ViewportAnchor anchor) {
  const ViewportAnchor before = transformationAnchor();
  setTransformationAnchor(anchor);
  const double now = zoom_scale();
  if (now > 0.0 && std::abs(scale / now - 1.0) > 1e-9)
    QGraphicsView::scale(scale / now, scale / now);
  setTransformationAnchor(before);
  // The open hand over empty space only where there is something to pan to.
  if (options_.fit_to_view) setDragMode(fitted_ ? NoDrag : ScrollHandDrag);
  emit sig_zoom_changed(zoom_scale());
}

double StructureView::clamped_scale(double scale) const {
  const double fitted = fitted_scale();
  const double low = std::max(MIN_ZOOM_SCALE, std::min(fitted, 1.0) * 0.5);
  const double high = std::max(MAX_ZOOM_SCALE, fitted);
  return std::clamp(scale, std::min(low, high), high);
}

void StructureView::zoom_by(double factor) {
  if (!options_.fit_to_view || factor <= 0.0) return;
  const double target = clamped_scale(zoom_scale() * factor);
  fitted_ = false;
  set_scale(target, AnchorViewCenter);
}

void StructureView::refresh_extent() {
  if (!options_.fit_to_view) return;
  if (fitted_) {
    fit_structure();
    return;
  }
  const QRectF box = drawing_box();
  if (!box.isNull()) setSceneRect(box.united(sceneRect()));
}

void StructureView::wheelEvent(QWheelEvent* event) {
  if (!options_.fit_to_view || !(event->modifiers() & Qt::ControlModifier)) {
    QGraphicsView::wheelEvent(event);
    return;
  }
  const double steps = event->angleDelta().y() / 8.0 / WHEEL_STEP_DEGREES;
  if (steps == 0.0) {
    event->accept();
    return;
  }
  // The point under the pointer stays under it.
  const QPointF at = mapToScene(event->position().toPoint());
  const double target = clamped_scale(zoom_scale() * std::pow(ZOOM_STEP, steps));
  fitted_ = false;
  set_scale(target, NoAnchor);
  const QPointF moved = mapToScene(event->position().toPoint());
  const QPointF shift = mapFromScene(at) - mapFromScene(moved);
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + qRound(shift.x()));
  verticalScrollBar()->setValue(verticalScrollBar()->value() + qRound(shift.y()));
  event->accept();
}

void StructureView::set_card_size(int size) {
  if (!options_.thumbnail || size == card_size_) return;
  card_size_ = size;
  setFixedSize(size + 4, size + 4);
  fit_structure();
}

void StructureView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (options_.thumbnail) {
    event->ignore();
    return;
  }
  QGraphicsView::mouseDoubleClickEvent(event);
}

void StructureView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  // A zoom the user chose survives a resize.
  if (!options_.fit_to_view || fitted_) fit_structure();
}

void StructureView::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  if (!options_.fit_to_view || fitted_) fit_structure();
}

}  // namespace coilwork::gui
