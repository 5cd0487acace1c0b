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
class MainMenus;
class SliderField;
class StructureCard;
class StructureGrid;
class UpdateManager;
struct Session;

enum class Workspace { Manual, Batch };
// The answer to quitting with unsaved work.
enum class QuitChoice { Save, Discard, Cancel };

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

  // The menu bar: its actions and the prompts they ask through.
  MainMenus* menus() const { return menus_; }

  // Widgets are reached by object name (QObject::findChild), not through getters:
  //   inputs: "sequenceEdit", "naField", "mgField", "kField", "caField", "tempField",
  //     "deltaField", "maxStructuresField", "engineCombo", "gquadCheck", "suboptimalsCheck",
  //     "looseScaffoldCheck", "fastBackendCheck";
  //   hidden flags that the menus mirror: "mfoldPresetCheck", "coverageCheck",
  //     "coverageTargetField", "positionNumbersCheck", "autoRefoldCheck";
  //   action row: "foldButton", "refoldButton", "exportButton", "gquadButton",
  //     "foldProgress", "foldCancelButton", "hardConstraintLabel";
  //   frame: "modeSelector", "manualButton", "batchButton", "modeHint", "workspaces",
  //     "structureGrid", "batchView".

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
  // A pair drawn on a card or in a zoom window (0-based), forced from the next Re-fold on.
  void add_hard_constraint(int i, int j);
  // The fold's name (from a pasted FASTA header), shown in the window title; empty for none.
  void set_fold_name(const QString& name);
  const QString& fold_name() const { return fold_name_; }
  // Cards were folded, edited or given edits since the last session save or open, or an open
  // zoom window holds edits not saved to its card.
  bool has_unsaved_work() const;
  void mark_unsaved(bool unsaved) { unsaved_ = unsaved; }
  // The G-quadruplex viewer is offered exactly when a shown structure holds a quadruplex.
  void refresh_gquad_availability();

 signals:
  // A fold or re-fold run ended (after its cards were handed to the grid, or after a failure);
  // `displayed` is false when it reported an error.
  void sig_fold_finished(bool displayed);

 protected:
  // The menu bar runs the same actions as the buttons and reports through the window; a
  // session is the window's inputs and cards, written and restored as they stand.
  friend class MainMenus;
  friend Session capture_session(const MainWindow& window);
  friend void apply_session(MainWindow& window, const Session& session);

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
  // The edit signals of the scene a card shows now (again after the card took saved edits).
  void connect_card_scene(StructureCard* card);

  // Critical box titled "Tessarin" and the same text in the status bar for 8000 ms.
  virtual void report_error(const QString& message);

  // Asked before a fold whose suboptimal search is estimated to run longer than
  // LONG_FOLD_SECONDS: fold with or without the suboptimals, or not at all.
  virtual LongFoldChoice confirm_long_fold(const FoldCostEstimate& estimate);

  // Asked when the window closes with unsaved work (see has_unsaved_work).
  virtual QuitChoice confirm_quit();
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
  // The object names by which the widgets are found.
  void name_widgets();
  void apply_engine_rules();
  void apply_mfold_preset(bool on);
  void on_numeric_settled();

  Workspace workspace_ = Workspace::Manual;
  std::set<std::pair<int, int>> hard_constraints_;
  bool unsaved_ = false;
  QString fold_name_;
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
  MainMenus* menus_ = nullptr;
  UpdateManager* update_manager_ = nullptr;
};

}  // namespace coilwork::gui
