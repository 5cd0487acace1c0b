#pragma once
// The application's only top-level window: a mode selector over two workspaces, manual
// folding of one sequence and batch import. This file holds the frame, every input of
// the manual workspace, the action row, the hidden option flags that the menus mirror and
// the rules that tie the engine choice to the other options, and the fold road from the
// Fold and Re-fold buttons to the structure grid.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <set>
#include <utility>

#include "coilwork/gui/app/app.hpp"
#include "coilwork/gui/main_window/fold_run.hpp"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace coilwork::gui {

class BatchView;
class FoldWorker;
class IntSliderField;
class SliderField;
class StructureCard;
class StructureGrid;

enum class Workspace { Manual, Batch };

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(const QString& initial_sequence = QString::fromLatin1(DEFAULT_SEQUENCE),
                      QWidget* parent = nullptr);
  // A fold still running is stopped and waited for.
  ~MainWindow() override;

  // "batch" shows the batch workspace; anything else the manual one.
  void switch_workspace(const QString& mode);
  Workspace workspace() const { return workspace_; }

  // Engine key of the selected entry: "seqfold", "viennarna" or "quadsalt".
  QString engine_key() const;

  // Pairs (0-based i < j) that the next re-fold must form.
  std::set<std::pair<int, int>>& hard_constraints() { return hard_constraints_; }

  // Inputs of the manual workspace.
  QLineEdit* sequence_edit() const { return sequence_edit_; }
  SliderField* na_field() const { return na_field_; }
  SliderField* mg_field() const { return mg_field_; }
  SliderField* k_field() const { return k_field_; }
  SliderField* ca_field() const { return ca_field_; }
  SliderField* temp_field() const { return temp_field_; }
  SliderField* delta_field() const { return delta_field_; }
  IntSliderField* max_structures_field() const { return max_field_; }
  QComboBox* engine_combo() const { return engine_combo_; }
  QCheckBox* gquad_check() const { return gquad_check_; }
  QCheckBox* suboptimals_check() const { return subopt_check_; }
  QCheckBox* loose_scaffold_check() const { return loose_check_; }
  QCheckBox* fast_backend_check() const { return fast_check_; }

  // Hidden option flags, shown by the menu bar as checkable actions.
  QCheckBox* mfold_preset_check() const { return mfold_check_; }
  QCheckBox* coverage_check() const { return coverage_check_; }
  IntSliderField* coverage_target_field() const { return coverage_target_field_; }
  QCheckBox* position_numbers_check() const { return numbers_check_; }
  QCheckBox* auto_refold_check() const { return auto_refold_check_; }

  // Action row, mode selector and workspaces.
  QPushButton* fold_button() const { return fold_button_; }
  QPushButton* refold_button() const { return refold_button_; }
  QPushButton* export_button() const { return export_button_; }
  QPushButton* gquad_button() const { return gquad_button_; }
  QProgressBar* progress_bar() const { return progress_; }
  // Shown next to the progress bar while a fold runs.
  QPushButton* cancel_button() const { return cancel_button_; }
  QLabel* hard_constraint_label() const { return hc_label_; }
  QPushButton* manual_button() const { return manual_button_; }
  QPushButton* batch_button() const { return batch_button_; }
  QLabel* mode_hint() const { return mode_hint_; }
  QStackedWidget* workspaces() const { return stack_; }
  StructureGrid* structure_grid() const { return grid_; }
  BatchView* batch_view() const { return batch_view_; }

  // A fold is under way (on its worker thread); fold requests are ignored meanwhile.
  bool fold_running() const;
  // Stops the running fold: its thread ends at the folders' next check, the previous cards
  // stay and sig_fold_finished(false) follows.
  void cancel_fold();
  // The buffer of the condition sliders and the options of the next run, as the window
  // shows them now.
  ConditionValues current_conditions() const;
  FoldRunSettings current_fold_settings() const;

  // Shows "HC: n" with the active pairs (1-based) in the tooltip.
  void update_constraint_counter();
  // The G-quadruplex viewer is offered exactly when a shown structure holds a quadruplex.
  void refresh_gquad_availability();

 signals:
  // A fold or re-fold run ended (after its cards were handed to the grid, or after a failure);
  // `displayed` is false when it reported an error.
  void sig_fold_finished(bool displayed);

 protected:
  // Actions behind the buttons. Fold builds a fresh request and empties the hard-constraint
  // set; Re-fold takes the first card's edited sequence and adds every card's constraints.
  virtual void on_fold();
  virtual void on_refold();
  // The exporters and the G-quadruplex viewer are wired in here.
  virtual void on_export();
  virtual void on_gquad();

  // Follow-ups on the cards of a run: the card's callbacks and scene signals, and the hints
  // shown after a successful fold. Filled in by the card follow-ups.
  virtual void connect_card(StructureCard* card);
  virtual void show_fold_hints(const FoldResult& mfe);

  // Critical box titled "Tessarin" and the same text in the status bar for 8000 ms.
  virtual void report_error(const QString& message);

  // Asked before a fold whose suboptimal search is estimated to run longer than
  // LONG_FOLD_SECONDS: fold with or without the suboptimals, or not at all.
  virtual LongFoldChoice confirm_long_fold(const FoldCostEstimate& estimate);

  void closeEvent(QCloseEvent* event) override;

 private:
  // Starts the run for a request on a worker thread: progress, Cancel, then (finish_run) the
  // grid and status texts; every failure is reported and the window is usable afterwards.
  void run_and_display(const FoldRequest& request);
  void finish_run();
  // The displayed part of a run; false when the cards could not be built.
  bool display(const FoldRunOutcome& outcome);

  void build_inputs_box(const QString& initial_sequence);
  void build_hidden_flags();
  void build_action_row();
  void build_mode_selector();
  void apply_engine_rules();
  void apply_mfold_preset(bool on);
  void on_numeric_settled();

  Workspace workspace_ = Workspace::Manual;
  std::set<std::pair<int, int>> hard_constraints_;
  bool wait_cursor_ = false;      // the run's wait cursor is up
  FoldWorker* worker_ = nullptr;  // the running fold, if any
  QPointer<QWidget> focus_before_run_;

  QGroupBox* inputs_box_ = nullptr;
  QLineEdit* sequence_edit_ = nullptr;
  SliderField* na_field_ = nullptr;
  SliderField* mg_field_ = nullptr;
  SliderField* k_field_ = nullptr;
  SliderField* ca_field_ = nullptr;
  SliderField* temp_field_ = nullptr;
  SliderField* delta_field_ = nullptr;
  IntSliderField* max_field_ = nullptr;
  QComboBox* engine_combo_ = nullptr;
  QCheckBox* gquad_check_ = nullptr;
  QCheckBox* subopt_check_ = nullptr;
  QCheckBox* loose_check_ = nullptr;
  QCheckBox* fast_check_ = nullptr;

  QCheckBox* mfold_check_ = nullptr;
  QCheckBox* coverage_check_ = nullptr;
  IntSliderField* coverage_target_field_ = nullptr;
  QCheckBox* numbers_check_ = nullptr;
  QCheckBox* auto_refold_check_ = nullptr;

  QWidget* action_row_ = nullptr;
  QPushButton* fold_button_ = nullptr;
  QPushButton* refold_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QPushButton* gquad_button_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QLabel* hc_label_ = nullptr;

  QFrame* mode_selector_ = nullptr;
  QPushButton* manual_button_ = nullptr;
  QPushButton* batch_button_ = nullptr;
  QLabel* mode_hint_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* manual_page_ = nullptr;
  StructureGrid* grid_ = nullptr;
  BatchView* batch_view_ = nullptr;
};

}  // namespace coilwork::gui
