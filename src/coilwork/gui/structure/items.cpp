#include "coilwork/gui/structure/items.hpp"

#include <QBrush>
#include <QCursor>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QStringList>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "coilwork/gui/app/palette.hpp"

namespace coilwork::gui {
namespace {

constexpr const char* DISC_FILL = "#ffffff";
constexpr const char* DISC_OUTLINE = "#ffffff";
constexpr const char* LETTER_COLOR = "#101010";
constexpr const char* PENDING_RING_COLOR = AMBER;

// Z values of a finished drawing, lowest first.
constexpr double BACKBONE_Z = 0.0;
constexpr double PAIR_Z = 1.0;
constexpr double TICK_Z = 2.0;
constexpr double NUCLEOTIDE_Z = 3.0;
constexpr double END_LABEL_Z = 4.0;

// The wobble pairs, both orders.
constexpr std::array<std::pair<char, char>, 4> WOBBLE_BASE_PAIRS{
    {{'G', 'T'}, {'G', 'U'}, {'T', 'G'}, {'U', 'G'}}};

QPen white_disc_pen() {
  QPen pen{QColor(DISC_OUTLINE)};
  pen.setWidthF(0.0);
  return pen;
}

QPen round_pen(const QColor& colour, double width, Qt::PenStyle style = Qt::SolidLine) {
  QPen pen(colour);
  pen.setWidthF(width);
  pen.setStyle(style);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

StructureItemHost* host_of(const QPointer<QGraphicsScene>& scene) {
  return dynamic_cast<StructureItemHost*>(scene.data());
}

}  // namespace

bool is_wobble(char base_a, char base_b) {
  const auto a = static_cast<char>(std::toupper(static_cast<unsigned char>(base_a)));
  const auto b = static_cast<char>(std::toupper(static_cast<unsigned char>(base_b)));
  for (const auto& [x, y] : WOBBLE_BASE_PAIRS) {
    if (a == x && b == y) return true;
  }
  return false;
}

bool is_wobble(std::string_view base_a, std::string_view base_b) {
  // Only single letters can form a pair.
  if (base_a.size() != 1 || base_b.size() != 1) return false;
  return is_wobble(base_a.front(), base_b.front());
}

QFont default_label_font(bool bold, double point_size) {
  QFont font;
  font.setFamilies({"Segoe UI", "Helvetica Neue", "Arial", "DejaVu Sans", "Sans"});
  font.setPointSizeF(point_size);
  font.setBold(bold);
  return font;
}

// --- NucleotideItem ----------------------------------------------------------------------------

NucleotideItem::NucleotideItem(int index_, const QString& base, QGraphicsScene* scene)
    : QGraphicsEllipseItem(-NUCLEOTIDE_RADIUS, -NUCLEOTIDE_RADIUS, 2 * NUCLEOTIDE_RADIUS,
                           2 * NUCLEOTIDE_RADIUS),
      index(index_),
      base_(base.left(1).toUpper()),
      scene_(scene) {
  setBrush(QBrush(QColor(DISC_FILL)));
  setPen(white_disc_pen());
  setZValue(NUCLEOTIDE_Z);
  setFlag(ItemIsMovable);
  setFlag(ItemIsSelectable);
  setFlag(ItemSendsGeometryChanges);

  label_ = new QGraphicsSimpleTextItem(base_, this);
  label_->setFont(default_label_font(true, 10.5));
  label_->setBrush(QBrush(QColor(LETTER_COLOR)));
  // Presses on the letter belong to the disc, so that it drags and takes menus like the disc.
  label_->setAcceptedMouseButtons(Qt::NoButton);
  center_label();
}

void NucleotideItem::set_base(const QString& letter) {
  const QString first = letter.left(1).toUpper();
  static const QString allowed = QStringLiteral("ACGTUN");
  if (first.isEmpty() || !allowed.contains(first)) {
    throw std::invalid_argument("invalid base: '" + letter.toStdString() + "'");
  }
  base_ = first;
  label_->setText(base_);
  center_label();
}

void NucleotideItem::set_highlight(const QString& colour) {
  const QColor full(colour);
  if (!full.isValid()) return;
  // Three parts white to one part colour, per channel.
  highlight_ = full;
  if (outline_only_) {
    set_outline_only(true);
    return;
  }
  const QColor fill((full.red() + 765) / 4, (full.green() + 765) / 4, (full.blue() + 765) / 4);
  setBrush(QBrush(fill));
  QPen pen(full);
  pen.setWidthF(1.6);
  setPen(pen);
}

void NucleotideItem::set_outline_only(bool on) {
  outline_only_ = on;
  label_->setVisible(!on);
  if (on) {
    // A conserved base stays visible as a disc in its family colour; the others leave only
    // the backbone and the bonds.
    setBrush(highlight_ ? QBrush(*highlight_) : QBrush(Qt::NoBrush));
    setPen(Qt::NoPen);
  } else if (highlight_) {
    const QColor full = *highlight_;
    outline_only_ = false;
    set_highlight(full.name());
  } else {
    setBrush(QBrush(QColor(DISC_FILL)));
    setPen(white_disc_pen());
  }
}

void NucleotideItem::set_pending_highlight(bool on) {
  if (on) {
    if (!pen_before_pick_) pen_before_pick_ = pen();
    QPen ring{QColor(PENDING_RING_COLOR)};
    ring.setWidthF(3.0);
    ring.setCosmetic(true);
    setPen(ring);
    return;
  }
  setPen(pen_before_pick_ ? *pen_before_pick_ : white_disc_pen());
  pen_before_pick_.reset();
}

StructureItemHost* NucleotideItem::host() const { return host_of(scene_); }

void NucleotideItem::center_label() {
  const QRectF box = label_->boundingRect();
  label_->setPos(-box.width() / 2.0, -box.height() / 2.0);
}

QVariant NucleotideItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  if (change == ItemPositionHasChanged) {
    if (auto* h = host()) h->on_nucleotide_moved(index);
  }
  return QGraphicsEllipseItem::itemChange(change, value);
}

void NucleotideItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
  auto* h = host();
  if (!h) {
    event->ignore();
    return;
  }
  h->show_context_menu_for(this, event->screenPos());
  event->accept();
}

void NucleotideItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  auto* h = host();
  if (!h) {
    QGraphicsEllipseItem::mouseDoubleClickEvent(event);
    return;
  }
  h->request_edit_base(this);
  event->accept();
}

// --- Lines -------------------------------------------------------------------------------------

BackboneLine::BackboneLine() {
  setPen(round_pen(QColor("#222"), 1.2));
  setZValue(BACKBONE_Z);
}

QPen pair_pen(std::string_view kind) {
  if (kind == KIND_CANONICAL) return round_pen(QColor(CANONICAL_BOND_COLOR), 3.0);
  if (kind == KIND_WOBBLE) return round_pen(QColor(WOBBLE_BOND_COLOR), 2.5);
  if (kind == KIND_ANNOTATION) return round_pen(QColor(ANNOTATION_BOND_COLOR), 2.0, Qt::DashLine);
  if (kind == KIND_HARD_CONSTRAINT) return round_pen(QColor(HARD_CONSTRAINT_BOND_COLOR), 2.6);
  return round_pen(QColor("#444"), 1.2);
}

PairLine::PairLine(std::string kind_) : kind(std::move(kind_)) {
  setPen(pair_pen(kind));
  setZValue(PAIR_Z);
}

// --- EndLabel ----------------------------------------------------------------------------------

EndLabel::EndLabel(const QString& text, int which_, QGraphicsScene* scene)
    : QGraphicsSimpleTextItem(text), which(which_), scene_(scene) {
  setFont(default_label_font(true, 9.0));
  setBrush(QBrush(QColor(LETTER_COLOR)));
  setZValue(END_LABEL_Z);
  setFlag(ItemIsMovable);
  setFlag(ItemSendsGeometryChanges);
  setCursor(QCursor(Qt::OpenHandCursor));
}

QVariant EndLabel::itemChange(GraphicsItemChange change, const QVariant& value) {
  if (change == ItemPositionHasChanged) {
    if (auto* h = host_of(scene_)) h->on_end_label_moved(which);
  }
  return QGraphicsSimpleTextItem::itemChange(change, value);
}

// --- PositionTick ------------------------------------------------------------------------------

PositionTick::PositionTick(int number) : number_(number) {
  leader_ = new QGraphicsLineItem();
  leader_->setPen(round_pen(QColor("#666"), 0.9));
  text_ = new QGraphicsSimpleTextItem(QString::number(number));
  text_->setFont(default_label_font(false, 8.5));
  text_->setBrush(QBrush(QColor("#505050")));
  addToGroup(leader_);
  addToGroup(text_);
  setZValue(TICK_Z);
}

void PositionTick::place(const QPointF& anchor, const QPointF& outward, double leader_len) {
  prepareGeometryChange();
  const double length = std::hypot(outward.x(), outward.y());
  const QPointF u = length > 0.0 ? outward / length : QPointF(0.0, 0.0);
  // The group stays at the origin; its children carry scene coordinates.
  const QPointF start = anchor + u * NUCLEOTIDE_RADIUS;
  const QPointF end = start + u * leader_len;
  leader_->setLine(QLineF(start, end));
  const QPointF centre = end + u * 2.0;
  const QRectF box = text_->boundingRect();
  text_->setPos(centre.x() - box.width() / 2.0, centre.y() - box.height() / 2.0);
}

}  // namespace coilwork::gui
