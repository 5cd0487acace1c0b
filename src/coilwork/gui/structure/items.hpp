#pragma once
// The graphics items every structure drawing is made of: a white disc with a bold letter per
// nucleotide, thin backbone segments, coloured pair bonds, draggable "5'"/"3'" tags and numbered
// position ticks. Items only draw themselves; gestures go back to the scene that made them
// through `StructureItemHost`.
#include <QColor>
#include <QFont>
#include <QGraphicsEllipseItem>
#include <QGraphicsItemGroup>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace coilwork::gui {

// Radius of every nucleotide disc in scene units; bonds are shortened by it at each end and
// labels are offset by it from a disc centre.
inline constexpr double NUCLEOTIDE_RADIUS = 9.5;

// Bond colours: Watson-Crick and wobble pairs of the fold, pairs the user drew for display only,
// and pairs the user drew to be forced on the next re-fold.
inline constexpr const char* CANONICAL_BOND_COLOR = "#cc1f1f";
inline constexpr const char* WOBBLE_BOND_COLOR = "#1f6ecc";
inline constexpr const char* ANNOTATION_BOND_COLOR = "#1ca34a";
inline constexpr const char* HARD_CONSTRAINT_BOND_COLOR = "#d88416";

// Pair kinds, the values of `PairLine::kind`.
inline constexpr const char* KIND_CANONICAL = "canonical";
inline constexpr const char* KIND_WOBBLE = "wobble";
inline constexpr const char* KIND_ANNOTATION = "annotation";
inline constexpr const char* KIND_HARD_CONSTRAINT = "hard";

// True when the two letters, upper-cased, are G-T, T-G, G-U or U-G.
bool is_wobble(std::string_view base_a, std::string_view base_b);
bool is_wobble(char base_a, char base_b);

// The label font: the first present of "Segoe UI", "Helvetica Neue", "Arial", "DejaVu Sans",
// "Sans", at a possibly fractional point size.
QFont default_label_font(bool bold = false, double point_size = 10.0);

class NucleotideItem;

// What the items ask of the scene that owns them.
class StructureItemHost {
 public:
  virtual ~StructureItemHost() = default;
  virtual void on_nucleotide_moved(int index) = 0;
  virtual void show_context_menu_for(NucleotideItem* item, const QPoint& screen_pos) = 0;
  virtual void request_edit_base(NucleotideItem* item) = 0;
  virtual void on_end_label_moved(int which) = 0;
};

// One nucleotide: a white disc of radius NUCLEOTIDE_RADIUS centred on the item's position with
// its letter centred on it.
class NucleotideItem : public QGraphicsEllipseItem {
 public:
  // `scene` is a weak reference to the host scene; gestures are ignored when it is gone, absent
  // or not a StructureItemHost.
  NucleotideItem(int index, const QString& base, QGraphicsScene* scene = nullptr);

  const int index;

  QString base() const { return base_; }
  // First character, upper-cased, one of A C G T U N; else std::invalid_argument
  // "invalid base: '<value>'".
  void set_base(const QString& letter);
  // Conserved base in its family colour: a fill of one part colour to three parts white and a
  // full-colour outline. An invalid colour string is ignored.
  void set_highlight(const QString& colour);
  // Skeleton mode for thumbnails too small for letters: no letter and no outline; a
  // highlighted base keeps a disc filled with its full colour.
  void set_outline_only(bool on);
  bool outline_only() const { return outline_only_; }
  // Amber ring on the first base picked for a new pair; off restores the pen from before.
  void set_pending_highlight(bool on);

  QGraphicsSimpleTextItem* label() const { return label_; }

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
  void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  StructureItemHost* host() const;
  void center_label();

  QString base_;
  QGraphicsSimpleTextItem* label_ = nullptr;
  QPointer<QGraphicsScene> scene_;
  std::optional<QPen> pen_before_pick_;
  bool outline_only_ = false;
  std::optional<QColor> highlight_;
};

// Backbone segment between consecutive nucleotides (and the tails of the end tags).
class BackboneLine : public QGraphicsLineItem {
 public:
  BackboneLine();
};

// Bond between two paired nucleotides; its pen depends on the kind.
class PairLine : public QGraphicsLineItem {
 public:
  explicit PairLine(std::string kind = KIND_CANONICAL);
  const std::string kind;
};

// The pen of a pair bond of a kind; unknown kinds get a thin grey line.
QPen pair_pen(std::string_view kind);

// A draggable "5'" (which 0) or "3'" (which 1) tag.
class EndLabel : public QGraphicsSimpleTextItem {
 public:
  EndLabel(const QString& text, int which = 0, QGraphicsScene* scene = nullptr);
  const int which;

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

 private:
  QPointer<QGraphicsScene> scene_;
};

// A numbered position tick: a short leader outward from a disc edge and the number beyond it.
class PositionTick : public QGraphicsItemGroup {
 public:
  explicit PositionTick(int number);
  // The leader starts on the disc edge of the nucleotide at `anchor` and runs `leader_len`
  // along `outward`; the number is centred 2 past the leader's far end.
  void place(const QPointF& anchor, const QPointF& outward, double leader_len = 14.0);

  // The children move in place(), so the bounds are recomputed from them every time.
  QRectF boundingRect() const override { return childrenBoundingRect(); }

  int number() const { return number_; }
  QGraphicsLineItem* leader() const { return leader_; }
  QGraphicsSimpleTextItem* text() const { return text_; }

 private:
  int number_;
  QGraphicsLineItem* leader_;
  QGraphicsSimpleTextItem* text_;
};

}  // namespace coilwork::gui
