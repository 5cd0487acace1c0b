// Editing gestures of the structure scene: dragging (the items move themselves; the scene tracks
// the drag for undo), base edits and insertions, the two-click pair flow, and the snapshots the
// zoom window's undo and redo rest on.
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <algorithm>
#include <cmath>

#include "coilwork/gui/structure/structure_scene.hpp"

namespace coilwork::gui {
namespace {

constexpr int STATUS_TIMEOUT_MS = 5000;
constexpr double END_INSERT_OFFSET = 24.0;    // a base added at either end, along the x axis
constexpr double CHAIN_INSERT_OFFSET = 16.0;  // a base added inside, off the chain

const QString EDITABLE_BASES = QStringLiteral("ACGTU");

bool is_editable_base(const QString& text) {
  return !text.isEmpty() && EDITABLE_BASES.contains(text.front());
}

// Pairs shifted for a base inserted at `position`.
std::vector<PairKey> shifted(const std::vector<PairKey>& pairs, int position) {
  std::vector<PairKey> out;
  out.reserve(pairs.size());
  for (const auto& [i, j] : pairs) {
    out.emplace_back(i >= position ? i + 1 : i, j >= position ? j + 1 : j);
  }
  return out;
}

}  // namespace

Point2D insertion_point(const std::vector<Point2D>& positions, int position, double card_width,
                        double card_height) {
  const int n = static_cast<int>(positions.size());
  if (n == 0) return {card_width / 2.0, card_height / 2.0};
  position = std::clamp(position, 0, n);
  if (position == 0) return {positions.front().x - END_INSERT_OFFSET, positions.front().y};
  if (position == n) return {positions.back().x + END_INSERT_OFFSET, positions.back().y};
  const Point2D& a = positions[position - 1];
  const Point2D& b = positions[position];
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  double d = std::hypot(dx, dy);
  if (d == 0.0) d = 1.0;
  const double mid_x = (a.x + b.x) / 2.0;
  const double mid_y = (a.y + b.y) / 2.0;
  return {mid_x - dy / d * CHAIN_INSERT_OFFSET, mid_y + dx / d * CHAIN_INSERT_OFFSET};
}

// --- Helpers -----------------------------------------------------------------------------------

NucleotideItem* StructureScene::nucleotide_at(const QPointF& scene_pos) const {
  // The letter is a child of the disc, so walk up from whatever lies under the pointer.
  for (QGraphicsItem* hit : items(scene_pos)) {
    for (QGraphicsItem* item = hit; item; item = item->parentItem()) {
      if (auto* nucleotide = dynamic_cast<NucleotideItem*>(item)) return nucleotide;
    }
  }
  return nullptr;
}

void StructureScene::show_status(const QString& message) const {
  for (QGraphicsView* view : views()) {
    if (auto* bar = view->window()->findChild<QStatusBar*>()) {
      bar->showMessage(message, STATUS_TIMEOUT_MS);
      return;
    }
  }
}

// Modal questions are parented to the window showing the scene, so they open over it.
static QWidget* dialog_parent(const QGraphicsScene* scene) {
  const auto views = scene->views();
  return views.isEmpty() ? nullptr : views.front()->window();
}

// --- Mouse and keyboard ------------------------------------------------------------------------

void StructureScene::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QGraphicsScene::mousePressEvent(event);
    return;
  }
  if (waiting_kind_) {
    if (NucleotideItem* item = nucleotide_at(event->scenePos())) {
      start_pair_from(item->index, *waiting_kind_);
      event->accept();
      return;
    }
  }
  if (pending_anchor_) {
    NucleotideItem* item = nucleotide_at(event->scenePos());
    if (!item) {
      cancel_pair_drawing();
    } else if (item->index != pending_anchor_->first) {
      complete_pair(item->index);
    }
    event->accept();
    return;
  }
  if (!pair_mode_active() && nucleotide_at(event->scenePos())) {
    drag_active_ = true;
    drag_moved_ = false;
    emit sig_drag_started();
  }
  QGraphicsScene::mousePressEvent(event);
}

void StructureScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (drag_active_) {
    drag_active_ = false;
    if (drag_moved_) {
      // A base dragged beyond the drawing must stay reachable.
      reset_scene_rect();
      emit sig_drag_committed();
    }
  }
  drag_moved_ = false;
  QGraphicsScene::mouseReleaseEvent(event);
}

void StructureScene::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && pair_mode_active()) {
    cancel_pair_drawing();
    event->accept();
    return;
  }
  QGraphicsScene::keyPressEvent(event);
}

// --- Pair drawing ------------------------------------------------------------------------------

bool StructureScene::pair_mode_active() const {
  return waiting_kind_.has_value() || pending_anchor_.has_value();
}

void StructureScene::begin_pair_drawing(bool hard) {
  if (pair_mode_active()) {
    cancel_pair_drawing();
    return;
  }
  if (anchor_item_) anchor_item_->set_pending_highlight(false);
  anchor_item_ = nullptr;
  pending_anchor_.reset();
  waiting_kind_ = hard ? KIND_HARD_CONSTRAINT : KIND_ANNOTATION;
  show_status(QStringLiteral("Click the FIRST base of the pair to connect."));
  emit sig_pair_mode_changed(true);
}

void StructureScene::cancel_pair_drawing() {
  const bool was_active = pair_mode_active();
  if (anchor_item_) anchor_item_->set_pending_highlight(false);
  anchor_item_ = nullptr;
  waiting_kind_.reset();
  pending_anchor_.reset();
  if (was_active) emit sig_pair_mode_changed(false);
}

void StructureScene::start_pair_from(int index, const std::string& kind) {
  if (index < 0 || index >= static_cast<int>(nucleotides_.size())) return;
  waiting_kind_.reset();
  if (anchor_item_) anchor_item_->set_pending_highlight(false);
  pending_anchor_ = {index, kind};
  anchor_item_ = nucleotides_[index];
  anchor_item_->set_pending_highlight(true);
  const QString word =
      kind == KIND_ANNOTATION ? QStringLiteral("ANNOTATION") : QStringLiteral("BASE-PAIR");
  show_status(QStringLiteral("Now click the SECOND base to %1-connect with position %2  (Esc to "
                             "cancel).")
                  .arg(word)
                  .arg(index + 1));
  emit sig_pair_mode_changed(true);
}

void StructureScene::complete_pair(int index) {
  const auto [anchor, kind] = *pending_anchor_;
  if (anchor_item_) anchor_item_->set_pending_highlight(false);
  anchor_item_ = nullptr;
  pending_anchor_.reset();
  const int i = std::min(anchor, index);
  const int j = std::max(anchor, index);
  emit sig_pre_edit();
  add_drawn_pair(i, j, kind);
  if (kind == KIND_HARD_CONSTRAINT) {
    emit sig_hard_constraint_added(i, j);
  } else {
    emit sig_annotation_pair_added(i, j);
  }
  emit sig_pair_mode_changed(false);
}

void StructureScene::add_drawn_pair(int i, int j, const std::string& kind) {
  auto& lines = kind == KIND_HARD_CONSTRAINT ? hard_lines_ : annotation_lines_;
  const PairKey key{i, j};
  if (lines.contains(key)) return;
  auto* line = new PairLine(kind);
  addItem(line);
  set_bond_geometry(line, i, j);
  lines[key] = line;
}

// --- Context menu, base edits and insertions ---------------------------------------------------

void StructureScene::show_context_menu_for(NucleotideItem* item, const QPoint& screen_pos) {
  if (!item || !complete_) return;
  const int index = item->index;
  const int n = index + 1;
  QMenu menu(dialog_parent(this));
  QAction* edit =
      menu.addAction(QStringLiteral("Edit base (%1) at pos %2").arg(item->base()).arg(n));
  menu.addSeparator();
  QAction* hard = menu.addAction(QStringLiteral("Add base pair → force on Re-fold…"));
  QAction* annotation = menu.addAction(QStringLiteral("Add annotation pair (visual only)…"));
  menu.addSeparator();
  QAction* before = menu.addAction(QStringLiteral("Insert base BEFORE pos %1…").arg(n));
  QAction* after = menu.addAction(QStringLiteral("Insert base AFTER pos %1…").arg(n));
  QAction* chosen = menu.exec(screen_pos);
  // The item may be gone if something rebuilt the scene while the menu was open.
  if (!chosen || index >= static_cast<int>(nucleotides_.size())) return;
  if (chosen == edit) {
    request_edit_base(nucleotides_[index]);
  } else if (chosen == hard) {
    start_pair_from(index, KIND_HARD_CONSTRAINT);
  } else if (chosen == annotation) {
    start_pair_from(index, KIND_ANNOTATION);
  } else if (chosen == before) {
    request_insert_base(index);
  } else if (chosen == after) {
    request_insert_base(index + 1);
  }
}

void StructureScene::request_edit_base(NucleotideItem* item) {
  if (!item || !complete_) return;
  const int index = item->index;
  const QString old_letter = item->base();
  QInputDialog dialog(dialog_parent(this));
  dialog.setWindowTitle(QStringLiteral("Edit base"));
  dialog.setLabelText(QStringLiteral("Position %1, current = %2\nEnter new base (A/C/G/T):")
                          .arg(index + 1)
                          .arg(old_letter));
  dialog.setTextValue(old_letter);
  // Wide enough that the title bar shows the whole title beside the window buttons (the
  // dialog's layout sizes it from its children, so the entry field carries the width).
  const int wide =
      std::max(320, dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) + 200);
  if (auto* entry = dialog.findChild<QLineEdit*>()) entry->setMinimumWidth(wide);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString cleaned = dialog.textValue().trimmed().toUpper();
  if (!is_editable_base(cleaned)) {
    QMessageBox::warning(dialog_parent(this), QStringLiteral("Edit base"),
                         QStringLiteral("Invalid base: '%1'").arg(cleaned));
    return;
  }
  // The dialog ran an event loop: the drawing may have been rebuilt meanwhile.
  if (index >= static_cast<int>(nucleotides_.size())) return;
  emit sig_pre_edit();
  NucleotideItem* target = nucleotides_[index];
  target->set_base(cleaned.left(1));
  emit sig_base_edited(index, old_letter, target->base());
}

void StructureScene::request_insert_base(int position) {
  bool ok = false;
  const QString choice =
      QInputDialog::getItem(dialog_parent(this), QStringLiteral("Insert base"),
                            QStringLiteral("Insert which base at position %1?").arg(position + 1),
                            {"A", "C", "G", "T", "U"}, 0, false, &ok);
  if (!ok) return;
  emit sig_pre_edit();
  insert_base(position, choice);
}

void StructureScene::insert_base(int position, const QString& letter) {
  const QString cleaned = letter.trimmed().toUpper();
  if (!is_editable_base(cleaned)) return;
  std::string sequence = current_sequence();
  std::string dot_bracket = payload_->dot_bracket;
  const int n = static_cast<int>(sequence.size());
  position = std::clamp(position, 0, n);

  std::vector<Point2D> positions = current_positions();
  const Point2D point = insertion_point(positions, position, width_, height_);
  sequence.insert(sequence.begin() + position, cleaned.front().toLatin1());
  dot_bracket.insert(dot_bracket.begin() + position, '.');
  positions.insert(positions.begin() + position, point);

  auto next = std::make_shared<StructurePayload>(*payload_);
  next->sequence = std::move(sequence);
  next->dot_bracket = std::move(dot_bracket);
  next->layout_override = std::move(positions);
  next->terminus_positions = current_terminus_positions();
  next->layout_frame = frame();
  rebuild(std::move(next), shifted(annotations(), position), shifted(hard_constraints(), position),
          tag_user_moved_);
  emit sig_base_inserted(position);
}

// --- Snapshots and rebuilding ------------------------------------------------------------------

SceneSnapshot StructureScene::snapshot() const {
  return SceneSnapshot{.sequence = current_sequence(),
                       .dot_bracket = payload_->dot_bracket,
                       .positions = current_positions(),
                       .terminus = current_terminus_positions(),
                       .term_user_moved = tag_user_moved_,
                       .annotations = annotations(),
                       .hard = hard_constraints(),
                       .view_mode = payload_->view_mode};
}

void StructureScene::restore(const SceneSnapshot& snapshot) {
  auto next = std::make_shared<StructurePayload>(*payload_);
  next->sequence = snapshot.sequence;
  next->dot_bracket = snapshot.dot_bracket;
  next->layout_override = snapshot.positions;
  next->terminus_positions = snapshot.terminus;
  next->layout_frame = frame();
  if (!snapshot.view_mode.empty()) next->view_mode = snapshot.view_mode;
  rebuild(std::move(next), snapshot.annotations, snapshot.hard, snapshot.term_user_moved);
}

void StructureScene::rebuild(std::shared_ptr<StructurePayload> payload,
                             const std::vector<PairKey>& annotations,
                             const std::vector<PairKey>& hard,
                             std::array<bool, 2> term_user_moved) {
  if (payload->sequence.size() != payload->dot_bracket.size()) {
    throw std::invalid_argument("sequence and dot_bracket lengths must match");
  }
  cancel_pair_drawing();
  drag_active_ = false;
  drag_moved_ = false;

  complete_ = false;
  clear();
  nucleotides_.clear();
  backbone_.clear();
  pair_lines_.clear();
  annotation_lines_.clear();
  hard_lines_.clear();
  tetrad_lines_.clear();
  back_edges_.clear();
  regions_.clear();
  tags_ = {};
  tails_ = {};
  ticks_.clear();
  tick_indices_.clear();
  tag_targets_ = {};
  tag_user_moved_ = {};

  payload_ = std::move(payload);
  build();

  tag_user_moved_ = term_user_moved;
  const int n = static_cast<int>(nucleotides_.size());
  auto fits = [n](const PairKey& p) { return 0 <= p.first && p.first < p.second && p.second < n; };
  for (const PairKey& p : annotations) {
    if (fits(p)) add_drawn_pair(p.first, p.second, KIND_ANNOTATION);
  }
  for (const PairKey& p : hard) {
    if (fits(p)) add_drawn_pair(p.first, p.second, KIND_HARD_CONSTRAINT);
  }
  place_labels();
  reset_scene_rect();
}

}  // namespace coilwork::gui
