#include "coilwork/gui/structure/zoom_dialog.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>

#include "coilwork/g4/reference_library.hpp"
#include "coilwork/gui/app/assets/assets.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"

namespace coilwork::gui {
namespace {

constexpr int STATUS_TIMEOUT_MS = 6000;
constexpr int PULSE_INTERVAL_MS = 450;
constexpr int ICON_SIDE = 18;
// The window's size on a screen with room for it; a long sequence takes the room there is.
constexpr int HEADER_ROOM = 200;
constexpr std::size_t LONG_SEQUENCE_NT = 300;
// Share of the screen's available area the window may take, leaving room for its frame.
constexpr double SCREEN_SHARE_W = 0.92;
constexpr double SCREEN_SHARE_H = 0.90;

// A title that never widens the window: what does not fit is elided as on the cards, and the
// tooltip holds the whole text.
class ElidedLabel : public ElidedTitle {
 public:
  using ElidedTitle::ElidedTitle;
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }
};

bool nonstandard_warning_off = false;  // process-wide: silenced for the rest of the run

QString view_mode_button_style() {
  return with_colours(
      "QPushButton { background: %1; color: %2; font-weight: bold; padding: 5px 16px; "
      "border: 1px solid %2; border-radius: 4px; }QPushButton:hover { background: %3; }",
      AMBER, NAVY, AMBER_LIGHT);
}
const char* const SAVE_BUTTON_STYLE =
    "QPushButton { background: #1f7a4d; color: #ffffff; font-weight: bold; padding: 4px 14px; "
    "border-radius: 4px; }QPushButton:hover { background: #259a60; }";
QString reference_note_style() {
  return with_colours(
      "color: %1; background: %2; border: 1px solid %3; border-radius: 3px; padding: 3px 6px;",
      NOTE_TEXT, NOTE_BACKGROUND, NOTE_BORDER);
}

bool has_g4_marks(const std::string& dot_bracket) {
  return dot_bracket.find_first_of("+~") != std::string::npos;
}

QString pulse_style(const char* colour) {
  return with_colours(
      "QPushButton { background: %1; color: %2; font-weight: bold; border: "
      "2px solid %2; border-radius: 4px; padding: 4px 12px; }",
      colour, NAVY);
}

std::string effective_mode(const std::string& mode) { return mode.empty() ? "oblique" : mode; }

// The payload as the zoom window draws it: never a thumbnail.
StructurePayload full_annotation_copy(const StructurePayload& payload) {
  StructurePayload copy = payload;
  copy.compact = false;
  return copy;
}

// "<kind>: <message>" of the exception being handled, for the error boxes.
QString describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const std::string kind = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    return QString::fromStdString(kind + ": " + e.what());
  } catch (...) {
    return QStringLiteral("unknown error: an exception that is not a standard error");
  }
}

}  // namespace

bool is_standard_pair(QChar a, QChar b) {
  static const QStringList STANDARD_PAIRS{"AT", "AU", "CG", "GC", "GT",
                                          "GU", "TA", "TG", "UA", "UG"};
  return STANDARD_PAIRS.contains(QString(a).toUpper() + QString(b).toUpper());
}

bool ZoomDialog::nonstandard_warning_suppressed() { return nonstandard_warning_off; }

void ZoomDialog::set_nonstandard_warning_suppressed(bool suppressed) {
  nonstandard_warning_off = suppressed;
}

ZoomDialog::ZoomDialog(const StructurePayload& payload, int card_size, QWidget* parent,
                       RefoldFn refold_fn, ApplyFn apply_fn)
    : QWidget(parent, Qt::Window),
      card_payload_(payload),
      current_(std::make_shared<StructurePayload>(full_annotation_copy(payload))),
      card_size_(card_size),
      refold_fn_(std::move(refold_fn)),
      apply_fn_(std::move(apply_fn)) {
  setWindowTitle(QString::fromStdString("Tessarin — " + payload.title));

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(8, 8, 8, 8);
  layout_->setSpacing(4);

  auto* top = new QHBoxLayout();
  title_label_ = new ElidedLabel(this);
  title_label_->setObjectName("zoomTitle");
  title_label_->setTextFormat(Qt::PlainText);
  title_label_->setStyleSheet("font-weight: bold; font-size: 12pt;");
  title_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(title_label_, 1);
  layout_->addLayout(top);

  subheader_label_ = new QLabel(this);
  subheader_label_->setObjectName("zoomEnergy");
  subheader_label_->setTextFormat(Qt::PlainText);
  subheader_label_->setWordWrap(true);
  subheader_label_->setStyleSheet("color: #444;");
  subheader_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout_->addWidget(subheader_label_);

  // However long the sequence, the box keeps its two lines and scrolls sideways, so the window
  // never grows with it; the letters stay selectable for copying.
  sequence_box_ = new QPlainTextEdit(this);
  sequence_box_->setObjectName("zoomSequence");
  sequence_box_->setReadOnly(true);
  sequence_box_->setLineWrapMode(QPlainTextEdit::NoWrap);
  sequence_box_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  sequence_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sequence_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  sequence_box_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  sequence_box_->setStyleSheet("QPlainTextEdit { color: #444; background: transparent; }");
  {
    const int lines = 2 * QFontMetrics(sequence_box_->font()).lineSpacing();
    const int margins = 2 * static_cast<int>(sequence_box_->document()->documentMargin());
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sequence_box_);
    sequence_box_->setFixedHeight(lines + margins + 2 * sequence_box_->frameWidth() + bar + 2);
  }
  layout_->addWidget(sequence_box_);

  reference_note_ = new QLabel(this);
  reference_note_->setTextFormat(Qt::PlainText);
  reference_note_->setWordWrap(true);
  reference_note_->setStyleSheet(reference_note_style());
  layout_->addWidget(reference_note_);

  view_ = new StructureView(std::make_shared<StructurePayload>(*current_), card_size_, this,
                            {.fit_to_view = true});
  view_->setObjectName("zoomView");
  layout_->addWidget(view_, 1);
  top->addLayout(make_zoom_controls());
  wire_view();

  make_buttons(layout_);

  pulse_timer_ = new QTimer(this);
  pulse_timer_->setInterval(PULSE_INTERVAL_MS);
  connect(pulse_timer_, &QTimer::timeout, this, &ZoomDialog::pulse_tick);

  // The shortcuts work whether or not the buttons are shown.
  auto* undo_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
  connect(undo_key, &QShortcut::activated, this, &ZoomDialog::undo);
  for (const QKeySequence& keys :
       {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}) {
    auto* redo_key = new QShortcut(keys, this);
    connect(redo_key, &QShortcut::activated, this, &ZoomDialog::redo);
  }

  // Zoom keys as in document viewers; Ctrl+wheel zooms about the pointer (the view's own).
  const auto key = [this](const QKeySequence& keys, void (ZoomDialog::*slot)()) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, slot);
  };
  const auto zoom_key = [this](const QKeySequence& keys, bool in) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this,
            [this, in] { in ? view_->zoom_in() : view_->zoom_out(); });
  };
  for (const QKeySequence& keys :
       {QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::CTRL | Qt::Key_Equal),
        QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)})
    zoom_key(keys, true);
  for (const QKeySequence& keys :
       {QKeySequence(QKeySequence::ZoomOut), QKeySequence(Qt::Key_Minus)})
    zoom_key(keys, false);
  key(QKeySequence(Qt::CTRL | Qt::Key_0), &ZoomDialog::fit_drawing);
  key(QKeySequence(Qt::Key_0), &ZoomDialog::fit_drawing);

  refresh_headers();
  update_buttons();

  QScreen* screen = parent ? parent->screen() : this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) place_on(screen->availableGeometry());
}

void ZoomDialog::place_on(const QRect& available) {
  if (!available.isValid()) return;
  const QSize room(static_cast<int>(available.width() * SCREEN_SHARE_W),
                   static_cast<int>(available.height() * SCREEN_SHARE_H));
  QSize wanted = current_->sequence.size() > LONG_SEQUENCE_NT
                     ? room
                     : QSize(card_size_ + 32, card_size_ + HEADER_ROOM);
  layout_->activate();
  wanted = wanted.boundedTo(room).expandedTo(minimumSizeHint()).boundedTo(available.size());
  resize(wanted);
  QRect frame(QPoint(), wanted);
  const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  frame.moveCenter(over && over->isVisible() ? over->geometry().center() : available.center());
  frame.moveLeft(std::clamp(frame.left(), available.left(),
                            std::max(available.left(), available.right() + 1 - frame.width())));
  frame.moveTop(std::clamp(frame.top(), available.top(),
                           std::max(available.top(), available.bottom() + 1 - frame.height())));
  move(frame.topLeft());
}

void ZoomDialog::fit_drawing() { view_->fit_structure(); }

QLayout* ZoomDialog::make_zoom_controls() {
  auto* row = new QHBoxLayout();
  row->setSpacing(2);
  const auto small = [this, row](const QString& text, const char* name, const QString& tip) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);  // keys keep going to the drawing
    row->addWidget(b);
    return b;
  };
  zoom_out_button_ = small(QStringLiteral("−"), "zoomOutButton", "Zoom out (-, Ctrl+wheel)");
  zoom_out_button_->setFixedWidth(zoom_out_button_->fontMetrics().horizontalAdvance("MM") + 16);
  zoom_in_button_ = small(QStringLiteral("+"), "zoomInButton", "Zoom in (+, Ctrl+wheel)");
  zoom_in_button_->setFixedWidth(zoom_out_button_->width());
  fit_button_ = small(QStringLiteral("Fit"), "zoomFitButton",
                      "Show the whole drawing (0, Ctrl+0). When zoomed in, drag on empty space "
                      "or use the scroll bars to move around.");
  zoom_label_ = new QLabel(this);
  zoom_label_->setObjectName("zoomLevel");
  zoom_label_->setToolTip("Scale of the drawing (100% = its natural size)");
  zoom_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  zoom_label_->setMinimumWidth(zoom_label_->fontMetrics().horizontalAdvance("0000%") + 8);
  row->insertWidget(0, zoom_label_);
  connect(zoom_out_button_, &QPushButton::clicked, this, [this] { view_->zoom_out(); });
  connect(zoom_in_button_, &QPushButton::clicked, this, [this] { view_->zoom_in(); });
  connect(fit_button_, &QPushButton::clicked, this, &ZoomDialog::fit_drawing);
  return row;
}

void ZoomDialog::show_zoom(double scale) {
  zoom_label_->setText(QStringLiteral("%1%").arg(std::lround(scale * 100.0)));
}

void ZoomDialog::make_buttons(QVBoxLayout* layout) {
  auto* row = new QHBoxLayout();
  auto button = [this, row](const QString& text, const QString& icon_name, const QString& tip) {
    auto* b = new QPushButton(text, this);
    if (!icon_name.isEmpty()) {
      b->setIcon(icon(icon_name));
      b->setIconSize(QSize(ICON_SIDE, ICON_SIDE));
    }
    if (!tip.isEmpty()) b->setToolTip(tip);
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
  };
  const bool can_refold = static_cast<bool>(refold_fn_);
  row->setSpacing(4);

  view_mode_button_ =
      button("", "",
             "Toggle this G-quadruplex between the flat 2D side view and the oblique 3D-cube view "
             "(tetrad bonds stay highlighted).");
  view_mode_button_->setStyleSheet(view_mode_button_style());
  label_view_mode_button();
  view_mode_button_->setVisible(has_g4_marks(current_->dot_bracket));
  connect(view_mode_button_, &QPushButton::clicked, this, &ZoomDialog::toggle_view_mode);

  add_pair_button_ = button(" Add pair", "refold",
                            "Click this, then click two bases to connect them with a base-pair "
                            "line. Press 'Re-fold (this view)' to re-fold with those pairs forced "
                            "together.");
  add_pair_button_->setVisible(can_refold);
  // Room for the picking label up front, so the window does not widen while picking.
  add_pair_button_->setText(" Picking…  (Esc)");
  add_pair_button_->setStyleSheet(pulse_style(AMBER));
  add_pair_button_->ensurePolished();
  add_pair_button_->setMinimumWidth(add_pair_button_->sizeHint().width());
  add_pair_button_->setStyleSheet(QString());
  add_pair_button_->setText(" Add pair");
  connect(add_pair_button_, &QPushButton::clicked, this, &ZoomDialog::toggle_pair_drawing);

  refold_button_ = button(" Re-fold (this view)", "refold",
                          "Re-run the folding engine on the bases currently shown in this view "
                          "(after your edits). Only affects this window — the main grid and other "
                          "cards are untouched.");
  refold_button_->setVisible(can_refold);
  connect(refold_button_, &QPushButton::clicked, this, &ZoomDialog::refold_this_view);

  reset_button_ = button(" Reset layout", "align",
                         "Discard your manual drags and re-compute the 2D coordinates from the "
                         "algorithm (visual reset only — does not change the structure).");
  connect(reset_button_, &QPushButton::clicked, this, &ZoomDialog::reset_layout);

  undo_button_ = button(" ↶ Undo", "", "Undo the last edit (Ctrl+Z)");
  undo_button_->setVisible(can_refold);
  connect(undo_button_, &QPushButton::clicked, this, &ZoomDialog::undo);

  redo_button_ = button(" ↷ Redo", "", "Redo (Ctrl+Y / Ctrl+Shift+Z)");
  redo_button_->setVisible(can_refold);
  connect(redo_button_, &QPushButton::clicked, this, &ZoomDialog::redo);

  row->addStretch(1);

  save_button_ = button(" Save edits", "save",
                        "Save your manual edits (base positions and letters) to this card. The "
                        "thumbnail and any PPTX / PNG / PDF export will then use the arrangement "
                        "shown here.");
  save_button_->setStyleSheet(SAVE_BUTTON_STYLE);
  // Sized for the dirty mark, so the row keeps its width when it appears.
  save_button_->setText(" Save edits *");
  save_button_->ensurePolished();
  save_button_->setMinimumWidth(save_button_->sizeHint().width());
  save_button_->setText(" Save edits");
  save_button_->setVisible(static_cast<bool>(apply_fn_));
  connect(save_button_, &QPushButton::clicked, this, [this] { save_edits(); });

  revert_button_ = button(" Revert", "delete",
                          "Discard all edits in this window and restore the original "
                          "sequence/structure.");
  connect(revert_button_, &QPushButton::clicked, this, &ZoomDialog::revert);

  close_button_ = button("Close", "", "");
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);

  layout->addLayout(row);
}

// --- The view ----------------------------------------------------------------------------------

void ZoomDialog::wire_view() {
  connect(view_, &StructureView::sig_zoom_changed, this, &ZoomDialog::show_zoom);
  show_zoom(view_->zoom_scale());
  StructureScene* s = view_->scene_obj();
  connect(s, &StructureScene::sig_nucleotide_moved, this, [this] { set_dirty(); });
  connect(s, &StructureScene::sig_terminus_moved, this, [this] { set_dirty(); });
  connect(s, &StructureScene::sig_base_edited, this, [this] {
    set_dirty();
    refresh_headers();
  });
  connect(s, &StructureScene::sig_annotation_pair_added, this, [this](int i, int j) {
    set_dirty();
    check_pair(i, j);
  });
  connect(s, &StructureScene::sig_hard_constraint_added, this, [this](int i, int j) {
    set_dirty();
    check_pair(i, j);
    emit sig_hard_constraint_added(i, j);
  });
  connect(s, &StructureScene::sig_pair_mode_changed, this, [this](bool active) {
    if (active) {
      start_pulse();
    } else {
      stop_pulse();
    }
  });
  connect(s, &StructureScene::sig_base_inserted, this, [this] {
    set_dirty();
    refresh_headers();
    view_->refresh_extent();
  });
  connect(s, &StructureScene::sig_pre_edit, this, [this] { push_undo(scene()->snapshot()); });
  connect(s, &StructureScene::sig_drag_started, this,
          [this] { pending_drag_ = scene()->snapshot(); });
  connect(s, &StructureScene::sig_drag_committed, this, [this] {
    if (!pending_drag_) return;
    push_undo(std::move(*pending_drag_));
    pending_drag_.reset();
    // Re-fitted (or, zoomed, the scroll area widened) only when the drag ends, so the drawing
    // never shifts under the pointer.
    view_->refresh_extent();
  });
}

void ZoomDialog::replace_view(const StructurePayload& payload) {
  // Build the new view first: if the payload cannot be drawn, the old view stays.
  auto next = std::make_shared<StructurePayload>(full_annotation_copy(payload));
  auto* fresh = new StructureView(std::make_shared<StructurePayload>(*next), card_size_, this,
                                  {.fit_to_view = true});
  fresh->setObjectName("zoomView");
  current_ = std::move(next);
  const int at = layout_->indexOf(view_);
  layout_->insertWidget(at, fresh, 1);
  layout_->removeWidget(view_);
  delete view_;
  view_ = fresh;
  wire_view();
  stop_pulse();
  undo_stack_.clear();
  redo_stack_.clear();
  pending_drag_.reset();
  dirty_ = false;
  update_buttons();
  refresh_headers();
  view_mode_button_->setVisible(has_g4_marks(current_->dot_bracket));
  label_view_mode_button();
  view_->show();
  view_->fit_structure();
}

// --- State -------------------------------------------------------------------------------------

void ZoomDialog::set_dirty() {
  if (dirty_) return;
  dirty_ = true;
  update_buttons();
}

void ZoomDialog::push_undo(SceneSnapshot snapshot) {
  undo_stack_.push_back(std::move(snapshot));
  redo_stack_.clear();
  update_buttons();
}

void ZoomDialog::update_buttons() {
  undo_button_->setEnabled(!undo_stack_.empty());
  redo_button_->setEnabled(!redo_stack_.empty());
  save_button_->setText(dirty_ ? " Save edits *" : " Save edits");
}

bool ZoomDialog::edited_since_fold() const {
  return current_->edited || scene()->current_sequence() != current_->sequence ||
         scene()->payload()->dot_bracket != current_->dot_bracket;
}

void ZoomDialog::refresh_headers() {
  const StructurePayload& p = *scene()->payload();
  const QString title = QString::fromStdString(p.title);
  title_label_->setText(title);
  title_label_->setToolTip(title);
  setWindowTitle(QStringLiteral("Tessarin — ") + title);

  // The sequence as edited here, not the one the structure was folded from.
  const std::string sequence = scene()->current_sequence();
  const std::string seq_head = fmt::format("sequence ({} nt): ", sequence.size());
  const std::string db_head = "structure:";
  sequence_box_->setPlainText(QString::fromStdString(
      seq_head + sequence + "\n" + db_head +
      std::string(seq_head.size() > db_head.size() ? seq_head.size() - db_head.size() : 1, ' ') +
      p.dot_bracket));
  sequence_box_->setToolTip(QString::fromStdString(
      fmt::format("{} nt; scroll sideways or select to copy", sequence.size())));

  const auto known = lookup(sequence);
  reference_note_->setText(known ? QString::fromStdString(detail_note(*known)) : QString());
  reference_note_->setVisible(known.has_value());

  if (edited_since_fold()) {
    // The numbers belong to the fold before the edits; saying them plainly would mislead.
    subheader_label_->setText(QString::fromStdString(
        fmt::format("Edited — ΔG not re-computed (the fold's was {:+.2f} kcal/mol); Re-fold "
                    "gives the energy of the edited structure",
                    p.dg_kcal_mol)));
    return;
  }
  std::string sub = fmt::format("ΔG = {:+.2f} kcal/mol", p.dg_kcal_mol);
  sub += card_distance_text(p);
  if (p.boltzmann_probability) {
    sub += fmt::format("   |   P~ {:.1f}%", *p.boltzmann_probability * 100.0);
    if (p.cumulative_probability) {
      sub += fmt::format("   |   cumulative {:.1f}%", *p.cumulative_probability * 100.0);
    }
    if (!p.probability_note.empty()) sub += "   |   " + p.probability_note;
  }
  subheader_label_->setText(QString::fromStdString(sub));
}

void ZoomDialog::label_view_mode_button() {
  view_mode_button_->setText(effective_mode(current_->view_mode) == "oblique" ? "2D view"
                                                                              : "3D view");
}

// --- Pair picking ------------------------------------------------------------------------------

void ZoomDialog::toggle_pair_drawing() { scene()->begin_pair_drawing(true); }

void ZoomDialog::start_pulse() {
  pulse_on_ = true;
  add_pair_button_->setText(" Picking…  (Esc)");
  pulse_tick();
  pulse_timer_->start();
}

void ZoomDialog::stop_pulse() {
  pulse_timer_->stop();
  add_pair_button_->setStyleSheet(QString());
  add_pair_button_->setText(" Add pair");
}

void ZoomDialog::pulse_tick() {
  const char* colour = pulse_on_ ? AMBER : AMBER_PALE;
  pulse_on_ = !pulse_on_;
  add_pair_button_->setStyleSheet(pulse_style(colour));
}

void ZoomDialog::check_pair(int i, int j) {
  if (nonstandard_warning_off) return;
  const std::string letters = scene()->current_sequence();
  const int n = static_cast<int>(letters.size());
  if (i < 0 || j < 0 || i >= n || j >= n) return;
  const QChar a = QChar::fromLatin1(letters[i]);
  const QChar b = QChar::fromLatin1(letters[j]);
  if (is_standard_pair(a, b)) return;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Non-standard base pair"),
                  QStringLiteral("You connected %1–%2 at positions %3–%4, which is not a "
                                 "Watson–Crick (A-T / C-G) or wobble (G-T / G-U) pair.\n\n"
                                 "Re-folding will still force it, but it is biologically unusual.")
                      .arg(a)
                      .arg(b)
                      .arg(i + 1)
                      .arg(j + 1),
                  QMessageBox::Ok, this);
  auto* check = new QCheckBox(QStringLiteral("Don't remind me again (this session)"), &box);
  box.setCheckBox(check);
  box.exec();
  if (check->isChecked()) nonstandard_warning_off = true;
}

// --- Undo and redo -----------------------------------------------------------------------------

void ZoomDialog::undo() {
  if (undo_stack_.empty()) return;
  scene()->cancel_pair_drawing();
  stop_pulse();
  redo_stack_.push_back(scene()->snapshot());
  SceneSnapshot back = std::move(undo_stack_.back());
  undo_stack_.pop_back();
  scene()->restore(back);
  view_->refresh_extent();
  refresh_headers();
  dirty_ = true;
  update_buttons();
}

void ZoomDialog::redo() {
  if (redo_stack_.empty()) return;
  scene()->cancel_pair_drawing();
  stop_pulse();
  undo_stack_.push_back(scene()->snapshot());
  SceneSnapshot forward = std::move(redo_stack_.back());
  redo_stack_.pop_back();
  scene()->restore(forward);
  view_->refresh_extent();
  refresh_headers();
  dirty_ = true;
  update_buttons();
}

// --- Re-fold, reset, view mode -----------------------------------------------------------------

void ZoomDialog::refold_this_view() {
  if (!refold_fn_) return;
  const std::string letters = scene()->current_sequence();
  std::vector<std::pair<int, int>> forced;
  for (const auto& [i, j] : scene()->hard_constraints()) forced.emplace_back(i + 1, j + 1);
  if (letters == current_->sequence && forced.empty()) {
    show_status(QStringLiteral("No edits to re-fold — structure unchanged."));
    return;
  }
  std::optional<StructurePayload> result;
  try {
    result = refold_fn_(letters, current_->category, effective_mode(current_->view_mode), forced);
  } catch (...) {
    const QString what = describe_current_exception();
    std::cerr << "[zoom] re-fold failed: " << what.toStdString() << std::endl;
    QMessageBox::warning(this, QStringLiteral("Re-fold failed"), what);
    return;
  }
  if (!result) {
    QMessageBox::information(this, QStringLiteral("Re-fold"),
                             QStringLiteral("Engine returned no result."));
    return;
  }
  result->title = forced.empty() ? card_payload_.title + "  (re-folded)"
                                 : fmt::format("{}  (re-folded, {} forced pair(s))",
                                               card_payload_.title, forced.size());
  try {
    replace_view(*result);
  } catch (...) {
    const QString what = describe_current_exception();
    std::cerr << "[zoom] re-fold result not drawable: " << what.toStdString() << std::endl;
    QMessageBox::warning(this, QStringLiteral("Re-fold failed"), what);
    return;
  }
  dirty_ = true;
  update_buttons();
}

void ZoomDialog::reset_layout() {
  push_undo(scene()->snapshot());
  scene()->relayout();
  view_->fit_structure();
  set_dirty();
}

void ZoomDialog::toggle_view_mode() {
  const std::string next = effective_mode(current_->view_mode) == "oblique" ? "flat" : "oblique";
  scene()->set_view_mode(next);
  current_->view_mode = next;
  view_->fit_structure();
  label_view_mode_button();
}

// --- Save, revert, close -----------------------------------------------------------------------

bool ZoomDialog::save_edits() {
  if (!apply_fn_) return false;
  StructurePayload saved = *current_;
  if (edited_since_fold()) {
    // The energy stays as the fold's, marked; probabilities of another structure go.
    saved.edited = true;
    saved.delta_from_mfe_kcal_mol = 0.0;
    saved.boltzmann_probability.reset();
    saved.cumulative_probability.reset();
    saved.probability_note.clear();
  }
  saved.sequence = scene()->current_sequence();
  saved.dot_bracket = scene()->payload()->dot_bracket;
  saved.layout_override = scene()->current_positions();
  saved.terminus_positions = scene()->current_terminus_positions();
  saved.layout_frame = scene()->frame();
  saved.compact = card_payload_.compact;
  try {
    apply_fn_(saved);
  } catch (...) {
    const QString what = describe_current_exception();
    std::cerr << "[zoom] save failed: " << what.toStdString() << std::endl;
    QMessageBox::warning(this, QStringLiteral("Save failed"), what);
    return false;
  }
  *current_ = saved;
  current_->compact = false;
  dirty_ = false;
  refresh_headers();
  update_buttons();
  show_status(
      QStringLiteral("Saved manual layout to this card — the thumbnail and exports now use it."));
  return true;
}

void ZoomDialog::revert() {
  try {
    replace_view(card_payload_);
  } catch (...) {
    QMessageBox::warning(this, QStringLiteral("Revert failed"), describe_current_exception());
  }
}

void ZoomDialog::closeEvent(QCloseEvent* event) {
  if (!dirty_ || !apply_fn_) {
    event->accept();
    return;
  }
  QMessageBox box(QMessageBox::Question, QStringLiteral("Unsaved changes"),
                  QStringLiteral("You moved bases / edited this structure but haven't saved.\n\n"
                                 "Save these changes to the card so the thumbnail and exports use "
                                 "them?"),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Save);
  const int answer = box.exec();
  if (answer == QMessageBox::Discard) {
    event->accept();
  } else if (answer == QMessageBox::Save && save_edits()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void ZoomDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  if (scene()->pair_mode_active()) {
    scene()->cancel_pair_drawing();
    return;
  }
  close();
}

void ZoomDialog::show_status(const QString& message) {
  QWidget* top = parentWidget() ? parentWidget()->window() : window();
  if (auto* bar = top->findChild<QStatusBar*>()) bar->showMessage(message, STATUS_TIMEOUT_MS);
}

}  // namespace coilwork::gui
