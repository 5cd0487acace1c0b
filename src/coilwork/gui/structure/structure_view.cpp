#include "coilwork/gui/structure/structure_view.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <stdexcept>

namespace coilwork::gui {
namespace {

constexpr int FIT_MARGIN_ZOOM = 18;
constexpr int FIT_MARGIN_THUMBNAIL = 8;
constexpr int MIN_ZOOM_SIDE = 380;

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
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

void StructureView::fit_structure() {
  if (!options_.fit_to_view && !options_.thumbnail) return;
  const double margin = options_.fit_to_view ? FIT_MARGIN_ZOOM : FIT_MARGIN_THUMBNAIL;
  const QRectF box = scene_->itemsBoundingRect();
  if (!box.isValid() || box.width() <= 0.0 || box.height() <= 0.0) return;
  fitInView(box.adjusted(-margin, -margin, margin, margin), Qt::KeepAspectRatio);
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
  fit_structure();
}

void StructureView::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  fit_structure();
}

}  // namespace coilwork::gui
