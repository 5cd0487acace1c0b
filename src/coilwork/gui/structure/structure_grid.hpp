#pragma once
// The scrollable grid of equal-sized structure cards: one card per structure with a title, an
// energy line, a note for known aptamers, an export check box and its drawing. Cards are grouped
// by category (hairpins before quadruplexes) and reflow into as many columns as fit.
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/gui/structure/structure_view.hpp"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace coilwork::gui {

// Re-folds an edited sequence for the zoom window: (sequence, category, view mode, forced pairs
// 1-based with i < j) → a new payload, or nothing when the engine gave no result.
using ZoomRefoldFn = std::function<std::optional<StructurePayload>(
    const std::string& sequence, const std::string& category, const std::string& view_mode,
    const std::vector<std::pair<int, int>>& forced_pairs)>;

// What a card shows of its title in `width` pixels: all of it when it fits; else the engine tag
// at its end ("  [...]") stays whole and the text before it is shortened, or, without a tag,
// the middle gives way so that the end (a number, "MFE") stays readable.
QString card_title_shown(const QString& title, const QFontMetrics& metrics, int width);

// A title on a row of its own that keeps its full text (text(), tooltip) and paints what fits
// (card_title_shown): it never asks for more width than nothing.
class ElidedTitle : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Scale from scene units to the pixels of a thumbnail view's square (the fit it shows).
double thumbnail_scale(const StructureView& view);
// True when, at the view's scale, the discs are too small for readable letters.
bool thumbnail_is_cloud(const StructureView& view);
// Draws a compact card's bases as a skeleton when its letters would be too small to read.
void apply_thumbnail_readability(StructureView& view);

class StructureCard;
// Called with the card after it took edits saved in the zoom window.
using ZoomApplyFn = std::function<void(StructureCard*)>;

// The card's energy line: "ΔG = {dg:+.2f} kcal/mol", the distance above the minimum when
// positive (above the payload's reference when it names one, or that reference itself at
// zero: "(lowest)"), and the probability (with the cumulative one) when known; for a structure
// edited after its fold, a mark and the fold's energy instead.
QString card_energy_text(const StructurePayload& payload);
// The distance part of that line ("  (+d above MFE)", "  (+d above lowest)", "  (lowest)" or
// nothing), shared with the zoom window's header.
std::string card_distance_text(const StructurePayload& payload);

// The thumbnail copy of a payload used when several cards share the grid: the texts, energies,
// probabilities, conditions, ticks flag, category and view mode, with `compact` set;
// conserved positions, family colour and stored layout stay behind.
StructurePayload compact_copy(const StructurePayload& payload);

class StructureCard : public QFrame {
  Q_OBJECT

 public:
  // Wraps a thumbnail view; the header, energy line and note are made from its payload.
  explicit StructureCard(StructureView* view, QWidget* parent = nullptr);

  StructureView* structure_view() const { return view_; }
  // A new view of the payload with the old view's size and display flags, in the old view's
  // place; the old view is deleted later.
  StructureView* replace_view(std::shared_ptr<StructurePayload> payload);
  // The zoom window's save: shows the payload and its title, energy line and note, then tells
  // `zoom_apply_fn`. Errors propagate to the caller.
  void apply_saved_payload(const StructurePayload& payload);

  bool is_selected() const;
  void set_selected(bool flag);

  ZoomRefoldFn zoom_refold_fn;
  ZoomApplyFn zoom_apply_fn;
  // The open zoom window of this card, if any; closed when the card switches its view mode.
  QPointer<QWidget> zoom_dialog;

  // Switches a quadruplex card between the oblique and the flat view.
  void toggle_view_mode();
  // Raises this card's zoom window, or opens one for the payload the card shows now.
  void open_zoom_dialog();
  QPushButton* zoom_button() const { return zoom_button_; }

  QLabel* title_label() const { return title_label_; }
  QLabel* energy_label() const { return energy_label_; }
  QLabel* known_note_label() const { return known_note_; }  // null or hidden for unknown sequences
  QLabel* note_label() const { return note_label_; }        // the payload's card note; null without
  QPushButton* view_mode_button() const { return view_mode_button_; }  // null unless a quadruplex
  QPushButton* relayout_button() const { return relayout_button_; }
  QCheckBox* export_check_box() const { return export_check_; }

  // Height the card's content needs at its width; the card is at least this tall, and at
  // least the floor the grid sets so that all its cards are equal.
  int content_height() const { return content_height_; }
  void set_height_floor(int height);
  // The view's new square edge; the card's width follows.
  void set_card_size(int size);
  // Letters on the bases, or the skeleton style.
  void set_letters(bool on);

 signals:
  // A left double click on the card that no item of the drawing took.
  void sig_zoom_requested();
  // The content's height changed (a wrapped line, a font or style change).
  void sig_content_height_changed();
  // The card shows a new view (a view mode switch or saved edits).
  void sig_view_replaced();
  // A pair drawn in this card's zoom window to be forced (0-based, i < j).
  void sig_zoom_hard_constraint_added(int i, int j);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void label_view_mode_button();
  // Title, energy line and known-aptamer note from the payload the view shows.
  void refresh_header();
  // The payload's card note as a wrapped line under the energy, in full in its tooltip.
  void add_note_label(const StructurePayload& payload);
  // Fixes the card's height to what its content needs at its width.
  void fit_height();

  StructureView* view_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QLabel* title_label_ = nullptr;
  QLabel* energy_label_ = nullptr;
  QLabel* known_note_ = nullptr;
  QLabel* note_label_ = nullptr;
  QPushButton* view_mode_button_ = nullptr;
  QPushButton* relayout_button_ = nullptr;
  QPushButton* zoom_button_ = nullptr;
  QCheckBox* export_check_ = nullptr;
  int content_height_ = 0;
  int height_floor_ = 0;
};

class StructureGrid : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int BASE_CARD_SIZE = 320;  // a lone card; smaller sizes derive from it

  explicit StructureGrid(QWidget* parent = nullptr);

  // Replaces all cards by one card per payload. A payload whose drawing fails costs only its
  // own card (a line on standard output says which).
  void set_structures(const std::vector<std::shared_ptr<StructurePayload>>& payloads);
  void set_structures(const std::vector<StructurePayload>& payloads);
  // Hides, detaches and schedules the deletion of every card.
  void clear();

  std::vector<StructureCard*> cards() const { return cards_; }
  std::vector<StructureView*> structure_views() const;
  // Payloads of the current views of the ticked cards, in card order.
  std::vector<std::shared_ptr<StructurePayload>> selected_payloads() const;
  void select_all();
  void clear_selection();

  static constexpr int MIN_CARD_SIZE = 210;
  static constexpr int MAX_CARD_SIZE = 520;
  // Columns for a viewport width and a number of cards: as many cards of the smallest size as
  // fit, never more than there are cards.
  static int column_count_for(int viewport_width, std::size_t count);
  // Card edge that fills the width with those columns, between the smallest and largest size.
  static int card_size_for(int viewport_width, std::size_t count);
  int column_count() const;

  // Re-places the cards: groups by category, the first card's group first, then untagged,
  // "hairpin", "g4" and the others in order of first appearance, in reading order.
  void reflow();
  // Gives every card the height of the tallest card's content.
  void equalize_card_heights();
  // Letters on every card when every card has room for them, else on none.
  void unify_letters();

  QWidget* content_widget() const { return content_; }
  QGridLayout* grid_layout() const { return grid_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Catches the viewport narrowing or widening when a scroll bar comes or goes.
  bool viewportEvent(QEvent* event) override;

 private:
  // Resizes the cards to the viewport's width (a change of size keeps their drawings).
  void fit_cards_to_width();
  // The viewport's width as if the vertical scroll bar were shown, so that a bar coming or
  // going never changes the cards' size.
  int usable_width() const;

  int laid_out_columns_ = 0;
  QWidget* content_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::vector<StructureCard*> cards_;
};

}  // namespace coilwork::gui
