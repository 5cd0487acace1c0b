/*
 * Shows a set of folded structures as equal-sized cards in a scrollable grid, each card holding a
 * thumbnail StructureView with its title, Zoom/Relayout buttons, energy line, optional notes and
 * an export checkbox. StructureGrid::set_structures builds every card with updates suspended, then
 * places them by category (reflow), picks one letter style for all thumbnails (unify_letters) and
 * levels card heights (equalize_card_heights). Cards emit sig_content_height_changed when their
 * wrapped text changes height, and the grid answers by raising every card's height floor to the
 * tallest content. Resize and viewport events recompute the card size and column count from the
 * viewport width. A card's zoom window writes saved edits back through apply_saved_payload, which
 * swaps in a fresh view and refreshes the header.
 */
#include "coilwork/gui/structure/structure_grid.hpp"

#include <fmt/format.h>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <map>
#include <stdexcept>

#include "coilwork/g4/reference_library.hpp"
#include "coilwork/gui/app/palette.hpp"
#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/layout.hpp"
#include "coilwork/gui/structure/zoom_dialog.hpp"

namespace coilwork::gui {
namespace {

// Time limits in milliseconds for processEvents: one after each card is built and one when filling
// ends, so the window keeps responding during a long build.
constexpr int CARD_PROCESS_EVENTS_MS = 40;
constexpr int FINAL_PROCESS_EVENTS_MS = 80;

QString known_note_style() {
  return with_colours(
      "color: %1; background: %2; border: 1px solid %3; border-radius: 3px; padding: 1px 5px;",
      NOTE_TEXT, NOTE_BACKGROUND, NOTE_BORDER);
}
QString view_mode_button_style() {
  return with_colours(
      "QPushButton { background: %1; color: %2; font-weight: bold; padding: 2px 12px; "
      "border: 1px solid %2; border-radius: 4px; }QPushButton:hover { background: %3; }",
      AMBER, NAVY, AMBER_LIGHT);
}

// Only structures whose dot-bracket holds '+' or '~' get the 3D/Flat toggle button on their card.
bool has_g4_marks(const std::string& dot_bracket) {
  return dot_bracket.find_first_of("+~") != std::string::npos;
}

// An unset view mode counts as "oblique", so the toggle and the button label agree before any mode
// was chosen.
std::string current_mode(const StructurePayload& payload) {
  return payload.view_mode.empty() ? "oblique" : payload.view_mode;
}

// Turns the content widget's updates back on however the filling ends.
class UpdatesSuspended {
 public:
  explicit UpdatesSuspended(QWidget* widget) : widget_(widget) {
    widget_->setUpdatesEnabled(false);
  }
  // Runs when the block in set_structures closes, after reflow, letter unifying and height
  // levelling, so the finished grid is repainted once and given up to 80 ms to settle.
  ~UpdatesSuspended() {
    widget_->setUpdatesEnabled(true);
    widget_->update();
    QCoreApplication::processEvents(QEventLoop::AllEvents, FINAL_PROCESS_EVENTS_MS);
  }
  UpdatesSuspended(const UpdatesSuspended&) = delete;
  UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

 private:
  QWidget* widget_;
};

// Discs of a thumbnail drawn smaller than this (in pixels) carry no readable letter.
constexpr double MIN_READABLE_DISC_PX = 11.0;

}  // namespace

// Draws the text itself rather than through QLabel so the shortening is recomputed for the current
// width at every paint.
void ElidedTitle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   card_title_shown(text(), fontMetrics(), area.width()));
}

// A title that fits is returned unchanged. One ending in "  [tag]" keeps the tag whole and elides
// the front on the right, but only if the space left is wider than "MM…". Every other case is
// elided in the middle.
QString card_title_shown(const QString& title, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(title) <= width) return title;
  const int tag_at = title.lastIndexOf(QStringLiteral("  ["));
  if (tag_at > 0 && title.endsWith(QLatin1Char(']'))) {
    const QString tag = title.mid(tag_at);
    const int room = width - metrics.horizontalAdvance(tag);
    if (room > metrics.horizontalAdvance(QStringLiteral("MM…")))
      return metrics.elidedText(title.left(tag_at), Qt::ElideRight, room) + tag;
  }
  return metrics.elidedText(title, Qt::ElideMiddle, width);
}

double thumbnail_scale(const StructureView& view) {
  // The view fits the items' box grown by its margin into its square; computed rather than
  // read from the view, so it holds before the view was first shown.
  constexpr double margin = 8.0;
  const QRectF box =
      view.scene_obj()->itemsBoundingRect().adjusted(-margin, -margin, margin, margin);
  // An empty scene has an invalid or zero-sized box; the scale 1.0 then avoids dividing by zero.
  if (!box.isValid() || box.width() <= 0.0 || box.height() <= 0.0) return 1.0;
  // Example: card size 200 and frame width 1 give side 202; a 400×300 box gives min(0.505, 0.673)
  // = 0.505.
  const double side = view.card_size() + 4 - 2 * view.frameWidth();
  return std::min(side / box.width(), side / box.height());
}

bool thumbnail_is_cloud(const StructureView& view) {
  // The layouts keep every disc clear of the others and of the lines, so what decides is only
  // whether the discs, and the letters on them, are large enough at the view's scale.
  if (view.scene_obj()->nucleotide_items().size() < 2) return false;
  // A scene with fewer than two nucleotides never counts as a cloud. Otherwise the drawn disc
  // diameter is compared with the limit: at scale 0.5, any radius below 11 gives a disc under 11
  // px.
  return 2.0 * NUCLEOTIDE_RADIUS * thumbnail_scale(view) < MIN_READABLE_DISC_PX;
}

// Only compact payloads are touched, and only towards outlines; letters come back only through
// StructureCard::set_letters.
void apply_thumbnail_readability(StructureView& view) {
  if (!view.payload()->compact) return;
  const bool cloud = thumbnail_is_cloud(view);
  for (NucleotideItem* item : view.scene_obj()->nucleotide_items())
    if (cloud && !item->outline_only()) item->set_outline_only(true);
}

namespace {

std::string signed_energy(double kcal_mol) {
  // A value such as -0.001 formats as "-0.00" and is shown as "0.00"; 1.5 becomes "+1.50".
  const std::string text = fmt::format("{:+.2f}", kcal_mol);
  return text == "+0.00" || text == "-0.00" ? std::string("0.00") : text;  // never "-0.00"
}

}  // namespace

// "  (+d above MFE)" when above the MFE; a card measured from another reference says so, and
// the card at that reference says which it is ("  (lowest)").
std::string card_distance_text(const StructurePayload& p) {
  const std::string reference = p.delta_reference.empty() ? "MFE" : p.delta_reference;
  // The 0.005 threshold matches two-decimal rounding. Example: 0.75 with no reference gives "
  // (+0.75 above MFE)"; 0.003 with no reference gives "  (+0.00 above MFE)"; 0.0 with reference
  // "X" gives "  (X)".
  if (p.delta_from_mfe_kcal_mol >= 0.005)
    return fmt::format("  (+{:.2f} above {})", p.delta_from_mfe_kcal_mol, reference);
  if (p.delta_from_mfe_kcal_mol > 0.0 && p.delta_reference.empty()) return "  (+0.00 above MFE)";
  return p.delta_reference.empty() ? std::string() : "  (" + reference + ")";
}

QString card_energy_text(const StructurePayload& p) {
  // An edited structure shows only the energy of its fold, flagged as not recomputed, and omits
  // distance and probabilities.
  if (p.edited) {
    return QString::fromStdString(fmt::format("Edited — ΔG not re-computed (fold: {} kcal/mol)",
                                              signed_energy(p.dg_kcal_mol)));
  }
  std::string text = fmt::format("ΔG = {} kcal/mol", signed_energy(p.dg_kcal_mol));
  text += card_distance_text(p);
  // The cumulative share is shown only alongside a Boltzmann probability. Example: dg -12.3 and
  // probability 0.421 give "ΔG = -12.30 kcal/mol  |  P~ 42.1%".
  if (p.boltzmann_probability) {
    text += fmt::format("  |  P~ {:.1f}%", *p.boltzmann_probability * 100.0);
    if (p.cumulative_probability) {
      text += fmt::format("  (cum. {:.1f}%)", *p.cumulative_probability * 100.0);
    }
  }
  return QString::fromStdString(text);
}

StructurePayload compact_copy(const StructurePayload& p) {
  // Copies the listed fields and forces compact mode; any field of StructurePayload not named here
  // keeps its default value in the copy.
  StructurePayload c{.sequence = p.sequence,
                     .dot_bracket = p.dot_bracket,
                     .title = p.title,
                     .dg_kcal_mol = p.dg_kcal_mol};
  c.delta_from_mfe_kcal_mol = p.delta_from_mfe_kcal_mol;
  c.delta_reference = p.delta_reference;
  c.card_note = p.card_note;
  c.card_note_detail = p.card_note_detail;
  c.boltzmann_probability = p.boltzmann_probability;
  c.cumulative_probability = p.cumulative_probability;
  c.probability_note = p.probability_note;
  c.edited = p.edited;
  c.engine_name = p.engine_name;
  c.temp_c = p.temp_c;
  c.na_m = p.na_m;
  c.mg_m = p.mg_m;
  c.k_m = p.k_m;
  c.ca_m = p.ca_m;
  c.show_position_ticks = p.show_position_ticks;
  c.category = p.category;
  c.view_mode = p.view_mode;
  c.compact = true;
  return c;
}

// --- StructureCard -----------------------------------------------------------------------------

StructureCard::StructureCard(StructureView* view, QWidget* parent) : QFrame(parent), view_(view) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  // The card reads its header data from the view's payload, so the view must already hold one.
  const StructurePayload& payload = *view_->payload();
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(6, 4, 6, 6);
  layout_->setSpacing(2);

  title_label_ = new ElidedTitle(QString::fromStdString(payload.title), this);
  title_label_->setTextFormat(Qt::PlainText);
  QFont bold = title_label_->font();
  bold.setBold(true);
  title_label_->setFont(bold);
  // The title has the card's whole width; a longer one is shortened rather than widening the
  // card, so every card of a grid keeps the same width; the tooltip holds it whole.
  title_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_label_->setToolTip(title_label_->text());
  layout_->addWidget(title_label_);

  auto* header = new QHBoxLayout();
  if (has_g4_marks(payload.dot_bracket)) {
    view_mode_button_ = new QPushButton(this);
    view_mode_button_->setMaximumHeight(24);
    view_mode_button_->setToolTip(
        "Toggle between the 3D-cube oblique cartoon and the flat side view of this "
        "G-quadruplex card.");
    view_mode_button_->setStyleSheet(view_mode_button_style());
    label_view_mode_button();
    connect(view_mode_button_, &QPushButton::clicked, this, &StructureCard::toggle_view_mode);
    header->addWidget(view_mode_button_);
  }
  zoom_button_ = new QPushButton("Zoom", this);
  zoom_button_->setMaximumHeight(22);
  zoom_button_->setToolTip("Open this structure in a large window (or double-click the card)");
  connect(zoom_button_, &QPushButton::clicked, this, &StructureCard::open_zoom_dialog);
  connect(this, &StructureCard::sig_zoom_requested, this, &StructureCard::open_zoom_dialog);
  header->addWidget(zoom_button_);
  relayout_button_ = new QPushButton("Relayout", this);
  relayout_button_->setMaximumHeight(22);
  // The letter state is read from the first nucleotide before relayout and reapplied afterwards,
  // so the card keeps the style the grid chose; an empty scene counts as outlines.
  connect(relayout_button_, &QPushButton::clicked, this, [this] {
    const bool letters = !view_->scene_obj()->nucleotide_items().empty() &&
                         !view_->scene_obj()->nucleotide_items().front()->outline_only();
    view_->scene_obj()->relayout();
    set_letters(letters);
  });
  header->addWidget(relayout_button_);
  header->addStretch(1);
  layout_->addLayout(header);

  energy_label_ = new QLabel(card_energy_text(payload), this);
  energy_label_->setTextFormat(Qt::PlainText);
  energy_label_->setStyleSheet("color: #444;");
  energy_label_->setWordWrap(true);  // the card's width is fixed; a long line breaks at a blank
  layout_->addWidget(energy_label_);
  add_note_label(payload);

  // The reference-library note appears only when the sequence is found; refresh_header can add or
  // hide it later.
  if (const auto known = lookup(payload.sequence)) {
    known_note_ = new QLabel(QString::fromStdString(short_label(*known)), this);
    known_note_->setTextFormat(Qt::PlainText);
    known_note_->setWordWrap(true);
    known_note_->setToolTip(QString::fromStdString(detail_note(*known)));
    known_note_->setStyleSheet(known_note_style());
    layout_->addWidget(known_note_);
  }

  export_check_ = new QCheckBox("Select for export", this);
  export_check_->setToolTip("Include this structure in PPTX/PDF/PNG export");
  export_check_->setChecked(false);
  layout_->addWidget(export_check_);

  // Reparenting makes the card own the view, which was created without a parent.
  view_->setParent(this);
  view_->setCursor(Qt::PointingHandCursor);
  layout_->addWidget(view_);
  // A card made taller than its content (to match the grid's tallest) keeps its rows packed
  // at the top.
  layout_->addStretch(1);
  // Width is view width plus the 6 px margins on both sides plus the frame on both sides; it must
  // be set before fit_height, since wrapped text height depends on it.
  setFixedWidth(view_->width() + 6 + 6 + 2 * frameWidth());
  apply_thumbnail_readability(*view_);
  fit_height();
}

// No label is made for an empty note; the tooltip falls back to the note text when no detail is
// given.
void StructureCard::add_note_label(const StructurePayload& payload) {
  if (payload.card_note.empty()) return;
  note_label_ = new QLabel(QString::fromStdString(payload.card_note), this);
  note_label_->setTextFormat(Qt::PlainText);
  note_label_->setWordWrap(true);
  note_label_->setStyleSheet("color: #8a5a00;");
  const std::string& detail =
      payload.card_note_detail.empty() ? payload.card_note : payload.card_note_detail;
  note_label_->setToolTip(QString::fromStdString(detail));
  layout_->addWidget(note_label_);
}

// Resizes the view first, since the card's width and then its height are derived from it.
void StructureCard::set_card_size(int size) {
  view_->set_card_size(size);
  setFixedWidth(view_->width() + 6 + 6 + 2 * frameWidth());
  fit_height();
}

// Only items whose state differs are changed; on = true shows letters, false leaves outlines.
void StructureCard::set_letters(bool on) {
  for (NucleotideItem* item : view_->scene_obj()->nucleotide_items())
    if (item->outline_only() == on) item->set_outline_only(!on);
}

void StructureCard::fit_height() {
  // The energy line and the note wrap at the card's width; the card grows with them so the
  // view below keeps its whole square, and to the grid's floor so a grid's cards stay equal.
  const int content = layout_->totalHeightForWidth(width());
  // A non-positive height from the layout leaves the card as it is.
  if (content <= 0) return;
  const int wanted = std::max(content, height_floor_);
  if (wanted != height()) setFixedHeight(wanted);
  // The signal fires only when the content height really changes; a call from set_height_floor
  // therefore cannot re-trigger equalize_card_heights in a loop.
  if (content != content_height_) {
    content_height_ = content;
    emit sig_content_height_changed();
  }
}

void StructureCard::set_height_floor(int height) {
  height_floor_ = height;
  fit_height();
}

bool StructureCard::event(QEvent* event) {
  // The base handler runs first, then the height is refitted on events that can change the wrapped
  // text's height.
  const bool handled = QFrame::event(event);
  switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Polish:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::Show:
      fit_height();
      break;
    default:
      break;
  }
  return handled;
}

StructureView* StructureCard::replace_view(std::shared_ptr<StructurePayload> payload) {
  // The new view keeps the old card size and view options and takes the old view's slot in the
  // layout, so the rows below stay in order.
  auto* fresh = new StructureView(std::move(payload), view_->card_size(), this, view_->options());
  fresh->setCursor(Qt::PointingHandCursor);
  StructureView* old = view_;
  const int at = layout_->indexOf(old);
  if (at >= 0) {
    layout_->insertWidget(at, fresh);
  } else {
    layout_->addWidget(fresh);
  }
  // The old view is detached from the layout and card, hidden, and its deletion deferred to the
  // event loop.
  layout_->removeWidget(old);
  old->hide();
  old->setParent(nullptr);
  old->deleteLater();
  view_ = fresh;
  if (view_mode_button_) label_view_mode_button();
  apply_thumbnail_readability(*view_);
  fit_height();
  emit sig_view_replaced();
  return fresh;
}

// Called through the zoom window's apply callback; zoom_apply_fn is an optional hook run after the
// card shows the saved payload.
void StructureCard::apply_saved_payload(const StructurePayload& payload) {
  replace_view(std::make_shared<StructurePayload>(payload));
  refresh_header();
  if (zoom_apply_fn) zoom_apply_fn(this);
}

void StructureCard::refresh_header() {
  const StructurePayload& payload = *view_->payload();
  title_label_->setText(QString::fromStdString(payload.title));
  title_label_->setToolTip(title_label_->text());
  energy_label_->setText(card_energy_text(payload));
  // The known note is created lazily just below the energy line, and hidden rather than deleted
  // when the sequence is no longer found.
  const auto known = lookup(payload.sequence);
  if (known && !known_note_) {
    known_note_ = new QLabel(this);
    known_note_->setTextFormat(Qt::PlainText);
    known_note_->setWordWrap(true);
    known_note_->setStyleSheet(known_note_style());
    layout_->insertWidget(layout_->indexOf(energy_label_) + 1, known_note_);
  }
  if (known_note_) {
    known_note_->setText(known ? QString::fromStdString(short_label(*known)) : QString());
    known_note_->setToolTip(known ? QString::fromStdString(detail_note(*known)) : QString());
    known_note_->setVisible(known.has_value());
  }
  fit_height();
}

bool StructureCard::is_selected() const { return export_check_->isChecked(); }

void StructureCard::set_selected(bool flag) { export_check_->setChecked(flag); }

void StructureCard::label_view_mode_button() {
  // The button names the mode a click switches to.
  view_mode_button_->setText(current_mode(*view_->payload()) == "flat" ? "3D" : "Flat");
}

// After switching the mode, an open zoom window is closed and forgotten, so the next Zoom opens a
// new one showing the current mode.
void StructureCard::toggle_view_mode() {
  const std::string next = current_mode(*view_->payload()) == "oblique" ? "flat" : "oblique";
  view_->scene_obj()->set_view_mode(next);
  view_->fit_structure();
  if (view_mode_button_) label_view_mode_button();
  if (zoom_dialog) {
    zoom_dialog->close();
    zoom_dialog = nullptr;
  }
}

void StructureCard::open_zoom_dialog() {
  // At most one zoom window per card: a second request only raises the existing one.
  if (zoom_dialog) {
    zoom_dialog->raise();
    zoom_dialog->activateWindow();
    return;
  }
  // The window may outlive the card (a new fold replaces every card); a save then fails with a
  // message instead of touching a deleted card.
  QPointer<StructureCard> card(this);
  auto apply = [card](const StructurePayload& p) {
    if (!card) {
      throw std::runtime_error("the card of this structure is gone (a new fold replaced it)");
    }
    card->apply_saved_payload(p);
  };
  // The window gets a copy of the current payload, width 760, and the card's top-level window as
  // parent; it deletes itself on close.
  auto* dialog = new ZoomDialog(*view_->payload(), 760, window(), zoom_refold_fn, apply);
  connect(dialog, &ZoomDialog::sig_hard_constraint_added, this,
          &StructureCard::sig_zoom_hard_constraint_added);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  zoom_dialog = dialog;
  dialog->show();
}

void StructureCard::mouseDoubleClickEvent(QMouseEvent* event) {
  // A left double-click emits sig_zoom_requested, which the constructor connects to
  // open_zoom_dialog.
  if (event->button() == Qt::LeftButton) {
    emit sig_zoom_requested();
    event->accept();
    return;
  }
  QFrame::mouseDoubleClickEvent(event);
}

// --- StructureGrid -----------------------------------------------------------------------------

StructureGrid::StructureGrid(QWidget* parent) : QScrollArea(parent) {
  // A resizable scroll area lets the content widget follow the viewport width, which the column
  // and card-size arithmetic relies on.
  setWidgetResizable(true);
  content_ = new QWidget();
  grid_ = new QGridLayout(content_);
  grid_->setSpacing(10);
  grid_->setContentsMargins(10, 10, 10, 10);
  grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  setWidget(content_);
}

namespace {

// A card's frame around its view: the content margins (6 each side) and the frame line.
constexpr int CARD_CHROME = 6 + 6 + 2;
constexpr int GRID_SPACING = 10;
constexpr int GRID_MARGIN = 10;

}  // namespace

int StructureGrid::column_count_for(int viewport_width, std::size_t count) {
  // One spacing is added back because n columns have only n-1 gaps. If MIN_CARD_SIZE were 150, a
  // 1000 px viewport gives usable 990 and 178 px per column, so 5 columns. The result is clamped
  // to 1..count, with count 0 treated as 1.
  const int usable = viewport_width - 2 * GRID_MARGIN + GRID_SPACING;
  const int widest = usable / (MIN_CARD_SIZE + 4 + CARD_CHROME + GRID_SPACING);
  return std::clamp(widest, 1, static_cast<int>(std::max<std::size_t>(count, 1)));
}

int StructureGrid::card_size_for(int viewport_width, std::size_t count) {
  const int columns = column_count_for(viewport_width, count);
  // Continuing the example: 1000 - 20 - 40 = 940 px, 188 per column, minus 4 and 14 of chrome
  // gives 170, then clamped to MIN_CARD_SIZE..MAX_CARD_SIZE.
  const int usable = viewport_width - 2 * GRID_MARGIN - GRID_SPACING * (columns - 1);
  return std::clamp(usable / columns - 4 - CARD_CHROME, MIN_CARD_SIZE, MAX_CARD_SIZE);
}

int StructureGrid::usable_width() const {
  // While the scroll bar is hidden, the viewport spans its width, so that width is reserved in
  // case the bar appears; a visible bar is already excluded.
  const int bar = verticalScrollBar()->isVisible()
                      ? 0
                      : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return viewport()->width() - bar;
}

int StructureGrid::column_count() const { return column_count_for(usable_width(), cards_.size()); }

void StructureGrid::set_structures(const std::vector<StructurePayload>& payloads) {
  std::vector<std::shared_ptr<StructurePayload>> shared;
  shared.reserve(payloads.size());
  // Each payload is copied into its own shared pointer.
  for (const auto& p : payloads) shared.push_back(std::make_shared<StructurePayload>(p));
  set_structures(shared);
}

void StructureGrid::set_structures(const std::vector<std::shared_ptr<StructurePayload>>& payloads) {
  // All old cards go first; the card size is computed once for the new count and shared by every
  // card.
  clear();
  const int size = card_size_for(usable_width(), payloads.size());
  const bool several = payloads.size() >= 2;
  {
    UpdatesSuspended suspended(content_);
    for (std::size_t k = 0; k < payloads.size(); ++k) {
      const auto& given = payloads[k];
      const std::string title = given ? given->title : std::string();
      try {
        if (!given) throw std::invalid_argument("payload must not be null");
        // With two or more structures, each card shows a compact copy; a single structure shares
        // the given payload as it is.
        auto payload = several ? std::make_shared<StructurePayload>(compact_copy(*given)) : given;
        auto* view = new StructureView(payload, size, nullptr, {.thumbnail = true});
        auto* card = new StructureCard(view, content_);
        connect(card, &StructureCard::sig_content_height_changed, this,
                &StructureGrid::equalize_card_heights);
        connect(card, &StructureCard::sig_view_replaced, this, &StructureGrid::unify_letters);
        cards_.push_back(card);
      } catch (const std::exception& e) {
        std::cout << "[structure_grid] skipped card " << k << " (" << title << "): " << e.what()
                  << std::endl;
        std::cerr << "[structure_grid] card " << k << " failed: " << e.what() << std::endl;
      }
      // Runs after every payload, including skipped ones.
      QCoreApplication::processEvents(QEventLoop::AllEvents, CARD_PROCESS_EVENTS_MS);
    }
    reflow();
    unify_letters();
    equalize_card_heights();
  }
}

void StructureGrid::unify_letters() {
  // One style for the whole grid: letters when every card can show them legibly.
  bool letters = true;
  for (StructureCard* card : cards_) {
    if (thumbnail_is_cloud(*card->structure_view())) {
      letters = false;
      break;
    }
  }
  for (StructureCard* card : cards_) card->set_letters(letters);
}

void StructureGrid::fit_cards_to_width() {
  const int size = card_size_for(usable_width(), cards_.size());
  // Returns early when the size is unchanged; all cards share one size, so the first card stands
  // for them.
  if (cards_.empty() || size == cards_.front()->structure_view()->card_size()) return;
  for (StructureCard* card : cards_) card->set_card_size(size);
  unify_letters();
  equalize_card_heights();
}

void StructureGrid::equalize_card_heights() {
  // Raising every floor to the tallest content height gives all cards the same height;
  // set_height_floor refits each card.
  int tallest = 0;
  for (StructureCard* card : cards_) tallest = std::max(tallest, card->content_height());
  for (StructureCard* card : cards_) card->set_height_floor(tallest);
}

void StructureGrid::clear() {
  // Cards are detached and hidden now and deleted later through the event loop.
  for (StructureCard* card : cards_) {
    grid_->removeWidget(card);
    card->hide();
    card->setParent(nullptr);
    card->deleteLater();
  }
  cards_.clear();
}

std::vector<StructureView*> StructureGrid::structure_views() const {
  std::vector<StructureView*> views;
  views.reserve(cards_.size());
  for (const auto* card : cards_) views.push_back(card->structure_view());
  return views;
}

std::vector<std::shared_ptr<StructurePayload>> StructureGrid::selected_payloads() const {
  // Payloads come in cards_ order, which is build order rather than the on-screen order from
  // reflow.
  std::vector<std::shared_ptr<StructurePayload>> out;
  for (const auto* card : cards_) {
    if (card->is_selected()) out.push_back(card->structure_view()->payload());
  }
  return out;
}

void StructureGrid::select_all() {
  for (auto* card : cards_) card->set_selected(true);
}

void StructureGrid::clear_selection() {
  for (auto* card : cards_) card->set_selected(false);
}

void StructureGrid::reflow() {
  // Every card is taken out of the grid before being re-added at its new cell.
  for (auto* card : cards_) grid_->removeWidget(card);

  // Groups in display order: the first card's group (it holds the MFE), then untagged,
  // hairpins, quadruplexes and the rest by first card.
  std::vector<std::string> order{"", "hairpin", "g4"};
  std::map<std::string, std::vector<StructureCard*>> groups;
  for (auto* card : cards_) {
    const std::string& category = card->structure_view()->payload()->category;
    if (std::find(order.begin(), order.end(), category) == order.end()) order.push_back(category);
    groups[category].push_back(card);
  }
  // The first card's category always appears in order, either seeded or appended, so the erase
  // finds it. Example: categories g4, "", hairpin, g4 give the order g4, "", hairpin.
  if (!cards_.empty()) {
    const std::string first = cards_.front()->structure_view()->payload()->category;
    order.erase(std::find(order.begin(), order.end(), first));
    order.insert(order.begin(), first);
  }

  const int columns = column_count();
  // The column count used here is stored so viewportEvent can tell when a reflow is needed.
  laid_out_columns_ = columns;
  // The groups follow each other in reading order, so no row is left half empty while cards
  // wait below it.
  int row = 0;
  int column = 0;
  // Cells fill row by row across group boundaries: with 3 columns, 2 g4 cards and 2 untagged ones
  // fill row 0 and start row 1.
  for (const auto& category : order) {
    const auto found = groups.find(category);
    if (found == groups.end()) continue;
    for (auto* card : found->second) {
      if (column == columns) {
        column = 0;
        ++row;
      }
      grid_->addWidget(card, row, column++, Qt::AlignLeft | Qt::AlignTop);
    }
  }
}

void StructureGrid::resizeEvent(QResizeEvent* event) {
  // After a resize the card size is refitted and cards are always re-placed, whether or not the
  // column count changed.
  QScrollArea::resizeEvent(event);
  fit_cards_to_width();
  reflow();
}

bool StructureGrid::viewportEvent(QEvent* event) {
  const bool handled = QScrollArea::viewportEvent(event);
  // Only a change in the column count re-places cards, so a scroll bar that appears because of
  // a reflow cannot start a cycle.
  if (event->type() == QEvent::Resize) {
    fit_cards_to_width();
    if (column_count() != laid_out_columns_) reflow();
  }
  return handled;
}

}  // namespace coilwork::gui
