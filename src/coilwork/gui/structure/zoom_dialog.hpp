#pragma once
// The zoom window: one structure large and with every letter, for close inspection and editing.
// It works on its own copy of the card's payload; only "Save edits" hands a payload back to the
// card, through the apply callback. Re-folding goes through the re-fold callback of the main
// window.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/gui/structure/structure_scene.hpp"
#include "coilwork/gui/structure/structure_view.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace coilwork::gui {

// (edited sequence, category or "", view mode, forced pairs 1-based with i < j) → the new
// payload, or nothing when the engine gave no result. May throw.
using RefoldFn = std::function<std::optional<StructurePayload>(
    const std::string& sequence, const std::string& category, const std::string& view_mode,
    const std::vector<std::pair<int, int>>& forced_pairs)>;
// Stores the payload on the card. May throw.
using ApplyFn = std::function<void(const StructurePayload& payload)>;

// True when the two letters, upper-cased, are a Watson-Crick or wobble pair of DNA or RNA.
bool is_standard_pair(QChar a, QChar b);

class ZoomDialog : public QWidget {
  Q_OBJECT

 public:
  ZoomDialog(const StructurePayload& payload, int card_size = 760, QWidget* parent = nullptr,
             RefoldFn refold_fn = {}, ApplyFn apply_fn = {});

  // The non-standard-pair warning, once silenced, stays silent in every zoom window of the run.
  static bool nonstandard_warning_suppressed();
  static void set_nonstandard_warning_suppressed(bool suppressed);

  // Editing actions, as the buttons and shortcuts run them.
  void undo();
  void redo();
  void toggle_pair_drawing();
  void refold_this_view();
  void reset_layout();
  void toggle_view_mode();
  // True when the apply callback took the payload.
  bool save_edits();
  void revert();

  // Sizes the window to fit `available` (a screen's available geometry) and places it there,
  // centred over its parent when it has one. The constructor does this for the parent's screen.
  void place_on(const QRect& available);
  // Shows the whole drawing fitted into the view (the Fit button, Ctrl+0).
  void fit_drawing();

  bool is_dirty() const { return dirty_; }
  StructureView* view() const { return view_; }
  StructureScene* scene() const { return view_->scene_obj(); }
  const StructurePayload& card_payload() const { return card_payload_; }
  const StructurePayload& current_payload() const { return *current_; }
  std::size_t undo_depth() const { return undo_stack_.size(); }
  std::size_t redo_depth() const { return redo_stack_.size(); }

  QLabel* title_label() const { return title_label_; }
  QLabel* subheader_label() const { return subheader_label_; }
  QLabel* reference_note_label() const { return reference_note_; }
  // The sequence and the structure, one line each, aligned column by column; scrolls sideways.
  QPlainTextEdit* sequence_box() const { return sequence_box_; }
  QPushButton* zoom_in_button() const { return zoom_in_button_; }
  QPushButton* zoom_out_button() const { return zoom_out_button_; }
  QPushButton* fit_button() const { return fit_button_; }
  QLabel* zoom_label() const { return zoom_label_; }
  QPushButton* view_mode_button() const { return view_mode_button_; }
  QPushButton* add_pair_button() const { return add_pair_button_; }
  QPushButton* refold_button() const { return refold_button_; }
  QPushButton* reset_button() const { return reset_button_; }
  QPushButton* undo_button() const { return undo_button_; }
  QPushButton* redo_button() const { return redo_button_; }
  QPushButton* save_button() const { return save_button_; }
  QPushButton* revert_button() const { return revert_button_; }
  QPushButton* close_button() const { return close_button_; }

 signals:
  // A pair drawn here to be forced (0-based, i < j), for the main window's next Re-fold too.
  void sig_hard_constraint_added(int i, int j);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Esc ends pair picking when it is on, else closes the window (which asks about unsaved
  // edits).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void make_buttons(QVBoxLayout* layout);
  QLayout* make_zoom_controls();
  void show_zoom(double scale);
  // True when the drawing shown is no longer the one the energy and probabilities belong to.
  bool edited_since_fold() const;
  void replace_view(const StructurePayload& payload);
  void wire_view();
  void set_dirty();
  void push_undo(SceneSnapshot snapshot);
  void update_buttons();
  void refresh_headers();
  void label_view_mode_button();
  void start_pulse();
  void stop_pulse();
  void pulse_tick();
  void check_pair(int i, int j);
  void show_status(const QString& message);

  StructurePayload card_payload_;
  std::shared_ptr<StructurePayload> current_;
  int card_size_;
  RefoldFn refold_fn_;
  ApplyFn apply_fn_;
  bool dirty_ = false;
  std::vector<SceneSnapshot> undo_stack_;
  std::vector<SceneSnapshot> redo_stack_;
  std::optional<SceneSnapshot> pending_drag_;
  QTimer* pulse_timer_ = nullptr;
  bool pulse_on_ = false;

  QVBoxLayout* layout_ = nullptr;
  StructureView* view_ = nullptr;
  QLabel* title_label_ = nullptr;
  QLabel* subheader_label_ = nullptr;
  QLabel* reference_note_ = nullptr;
  QPlainTextEdit* sequence_box_ = nullptr;
  QPushButton* zoom_in_button_ = nullptr;
  QPushButton* zoom_out_button_ = nullptr;
  QPushButton* fit_button_ = nullptr;
  QLabel* zoom_label_ = nullptr;
  QPushButton* view_mode_button_ = nullptr;
  QPushButton* add_pair_button_ = nullptr;
  QPushButton* refold_button_ = nullptr;
  QPushButton* reset_button_ = nullptr;
  QPushButton* undo_button_ = nullptr;
  QPushButton* redo_button_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* revert_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace coilwork::gui
