/*
 * Main window of the folding GUI. The constructor builds the input box, a set of hidden flag
 * widgets that the menu bar mirrors, an action row and a mode selector, and puts them in a stacked
 * widget whose page 0 is the manual page and page 1 is the batch view. A fold starts from Enter,
 * Fold, Re-fold or a settled slider (auto re-fold). on_fold or on_refold builds a FoldRequest, and
 * run_and_display may ask about a long suboptimal search before it starts a FoldWorker thread. The
 * worker's sig_finished reaches finish_run, which shows the outcome on the grid and restores the
 * controls. A non-null worker_ or a visible progress bar marks a run in progress.
 * hard_constraints_ collects pairs from the card scenes and goes to each worker, and unsaved_ is
 * set by card edits and checked when the window closes.
 */
#include "coilwork/gui/main_window/main_window.hpp"

#include "coilwork/gui/batch_view/batch_view.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStringList>
#include <QVBoxLayout>
#include <iostream>
#include <optional>
#include <vector>

#include "coilwork/buffer.hpp"
#include "coilwork/gui/app/palette.hpp"
#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/g4/g4_panel.hpp"
#include "coilwork/gui/main_window/card_edits.hpp"
#include "coilwork/gui/main_window/fold_worker.hpp"
#include "coilwork/gui/main_window/menus.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_scene.hpp"
#include "coilwork/gui/structure/structure_view.hpp"
#include "coilwork/gui/structure/zoom_dialog.hpp"
#include "coilwork/gui/update/update_manager.hpp"
#include "coilwork/version.hpp"

namespace coilwork::gui {
namespace {

// Applied once to the whole window in the constructor, so every widget of the listed types inside
// it gets the 11 pt size unless its own sheet overrides it.
const char* const WINDOW_STYLE =
    "QLabel, QCheckBox, QComboBox, QSpinBox, QDoubleSpinBox, QLineEdit, QPushButton, QGroupBox "
    "{ font-size: 11pt; }";

// with_colours fills %1 to %4 in order with SAND, NAVY, AMBER and CREAM. A checked button gets the
// navy fill with cream text, which is why mode_icon adds cream glyphs for the On state. The
// "#modeSelector" selector matches the object name set in build_mode_selector, so the border and
// background apply to that frame only.
QString mode_selector_style() {
  return with_colours(
      "QFrame#modeSelector { border: 1px solid %1; background: #fafaf7; border-radius: 6px; }"
      "QPushButton { padding: 8px 18px; border: 1px solid #cdc8b8; background: white; "
      "border-radius: 4px; font-weight: 600; color: %2; }"
      "QPushButton:hover { border-color: %3; }"
      "QPushButton:checked { background: %2; color: %4; border-color: %2; }",
      SAND, NAVY, AMBER, CREAM);
}

// %1 is NAVY for the fill and border, %2 is CREAM for the text, %3 and %4 are the hover fill and
// border. The disabled rule gives the greyed face the button shows while run_and_display has it
// disabled during a fold.
QString fold_button_style() {
  return with_colours(
      "QPushButton { font-size: 16pt; font-weight: bold; padding: 9px 34px; background: %1; "
      "color: %2; border: 2px solid %1; border-radius: 6px; }"
      "QPushButton:hover { background: %3; border-color: %4; }"
      "QPushButton:disabled { background: #6a7a90; color: #cccfd6; border-color: #6a7a90; }",
      NAVY, CREAM, NAVY_SURFACE, AMBER);
}

// One entry per engine, joined with newlines into the combo's single tooltip.
const QStringList ENGINE_TOOLTIP{
    "quadsalt (default): self-contained Na/K/Mg/Ca + temperature DP with G4, hairpin/stem-loop "
    "and suboptimal enumeration. The right default for SELEX-shaped aptamers.",
    "seqfold (m-fold compatible): self-contained Zuker DP with SantaLucia 1998 nearest-neighbour "
    "parameters. The closest match to UNAFold / m-fold output. No ViennaRNA needed; no salt "
    "model, no G-quad, no suboptimals.",
    "ViennaRNA: folds Mg²⁺ into monovalent ionic strength via the von Ahsen 2001 Na⁺ equivalent; "
    "enables salt, G-quad and suboptimals."};

// Shown on the G-quad box by apply_engine_rules when the selected engine lets the box matter.
const char* const GQUAD_TOOLTIP =
    "Enable G-quadruplex scoring (ViennaRNA's gquad model). Turn OFF to match m-fold (which has "
    "no G-quad model).";
// The alternative tooltip, used when the engine's capabilities say it always folds G4 and has no
// G-quad switch; the box is then disabled as well.
const char* const GQUAD_QUADSALT_TOOLTIP =
    "Not used by quadsalt: the engine always weighs G-quadruplexes against hairpin folds with "
    "its own cation-aware model, so there is nothing to switch off. The box applies to "
    "ViennaRNA.";

// Joined with newlines into the tooltip of the loose-scaffold box, one bullet per line.
const QStringList LOOSE_SCAFFOLD_TOOLTIP{
    "quadsalt only, on by default: relaxes the SELEX-aptamer scaffold biases so that quadsalt "
    "reports the underlying seqfold fold (the m-fold view):",
    " • keeps internal hairpins inside the scaffold's long loop (otherwise collapsed to a "
    "single-large-loop view)",
    " • permits 2-tetrad G-quads with loops up to 7 nt",
    " • drops the 8 kcal/mol margin that normally keeps the engine on the hairpin scaffold "
    "instead of a G4.",
    "Uncheck to opt into the Tarn-lab single-large-loop scaffold view (primer-flanked aptamers "
    "like GACGAC…GTCGTC collapse into one terminal stem + one big loop)."};

// Joined with newlines into the tooltip of the fast-backend box.
const QStringList FAST_BACKEND_TOOLTIP{
    "quadsalt only, on by default: for folds without suboptimals the compiled SantaLucia DP "
    "(nnfold) replaces the seqfold reference fold and is about 50–360× faster end to end "
    "(responsive ion sliders, fast batches); with Suboptimals on, the MFE comes from the same "
    "reference scoring as its band.",
    "Same SantaLucia parameters but not bit-identical: about 76 % of topologies match, with a "
    "mean ΔG difference of 0.36 kcal/mol. Uncheck for the exact seqfold fold in calibrated or "
    "publication work."};

// An empty tooltip is skipped, so the hidden flags, which pass {}, get no tooltip at all.
QCheckBox* check_box(const QString& text, bool checked, const QString& tooltip, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setChecked(checked);
  if (!tooltip.isEmpty()) box->setToolTip(tooltip);
  return box;
}

// The glyph is drawn as a square icon of glyph_size pixels; every caller here passes 18.
QPushButton* glyph_button(const QString& text, const QString& glyph, int glyph_size,
                          QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setIcon(icon(glyph));
  button->setIconSize(QSize(glyph_size, glyph_size));
  return button;
}

// A mode button's glyph: the default colour, cream while the button is checked (its
// checked face is navy, where the default glyph would vanish).
QIcon mode_icon(const QString& glyph) {
  // Starts from the default icon, then adds a cream pixmap for each size in DEFAULT_ICON_SIZES
  // under the Normal/On state. Qt picks the On pixmaps while a checkable button is checked, so the
  // glyph changes colour with the check state.
  QIcon result = icon(glyph);
  for (int size : DEFAULT_ICON_SIZES)
    result.addPixmap(pixmap(glyph, size, QString::fromLatin1(CREAM)), QIcon::Normal, QIcon::On);
  return result;
}

}  // namespace

// Construction order matters: the input box must exist before build_hidden_flags wires its fields,
// stack_ before the mode selector that switches it, and every named widget before name_widgets
// runs last.
MainWindow::MainWindow(const QString& initial_sequence, QWidget* parent) : QMainWindow(parent) {
  // An empty name gives the plain base title with the version.
  set_fold_name(QString());
  // Any exception from loading the icon is swallowed, so missing artwork never stops the window
  // from opening.
  try {
    setWindowIcon(app_icon());
  } catch (...) {
    // Without the artwork the platform's default icon stays.
  }
  // Opening size; the minimum below keeps the input rows and the grid usable.
  resize(1180, 820);
  setMinimumSize(960, 640);
  setStyleSheet(QString::fromLatin1(WINDOW_STYLE));

  // Created before the manual page layout, which adds it with stretch 1 so it takes all spare
  // height.
  grid_ = new StructureGrid(this);
  build_inputs_box(initial_sequence);
  build_hidden_flags();
  build_action_row();

  manual_page_ = new QWidget(this);
  auto* manual = new QVBoxLayout(manual_page_);
  manual->setContentsMargins(8, 8, 8, 8);
  manual->setSpacing(6);
  manual->addWidget(inputs_box_);
  manual->addWidget(action_row_);
  manual->addWidget(grid_, 1);

  // Added to the stack second, so it is page 1; switch_workspace relies on manual = 0 and batch =
  // 1.
  batch_view_ = new BatchView(this);

  // The first widget added to a QStackedWidget becomes current, so the window opens on the manual
  // page, matching the manual button checked in build_mode_selector.
  stack_ = new QStackedWidget(this);
  stack_->addWidget(manual_page_);
  stack_->addWidget(batch_view_);

  // Must follow the creation of stack_, because the selector's buttons call switch_workspace,
  // which changes stack_'s page.
  build_mode_selector();

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  column->addWidget(mode_selector_);
  column->addWidget(stack_, 1);
  setCentralWidget(central);
  // A silent update check on a worker thread once the window is up.
  update_manager_ = new UpdateManager(this);
  // Runs right after the manager exists; the menus created below expect it to be in place.
  update_manager_->schedule_automatic_check();

  statusBar()->showMessage(QStringLiteral("Ready. Choose an input option and run folding."));

  // The menu bar mirrors the hidden flags built above. The update manager is wired in here
  // once it exists.
  menus_ = new MainMenus(this);
  // Each pointer in the named list is dereferenced, so every widget must already be built; a null
  // pointer here would crash.
  name_widgets();
}

void MainWindow::name_widgets() {
  // Gives each widget a fixed object name, so it can be found by name with findChild. The mode
  // selector frame is named in build_mode_selector instead, because its style sheet needs the
  // name.
  const std::pair<QObject*, const char*> named[] = {
      {sequence_edit_, "sequenceEdit"},
      {na_field_, "naField"},
      {mg_field_, "mgField"},
      {k_field_, "kField"},
      {ca_field_, "caField"},
      {temp_field_, "tempField"},
      {delta_field_, "deltaField"},
      {max_field_, "maxStructuresField"},
      {engine_combo_, "engineCombo"},
      {gquad_check_, "gquadCheck"},
      {subopt_check_, "suboptimalsCheck"},
      {loose_check_, "looseScaffoldCheck"},
      {fast_check_, "fastBackendCheck"},
      {mfold_check_, "mfoldPresetCheck"},
      {coverage_check_, "coverageCheck"},
      {coverage_target_field_, "coverageTargetField"},
      {numbers_check_, "positionNumbersCheck"},
      {auto_refold_check_, "autoRefoldCheck"},
      {fold_button_, "foldButton"},
      {refold_button_, "refoldButton"},
      {export_button_, "exportButton"},
      {gquad_button_, "gquadButton"},
      {progress_, "foldProgress"},
      {cancel_button_, "foldCancelButton"},
      {hc_label_, "hardConstraintLabel"},
      {manual_button_, "manualButton"},
      {batch_button_, "batchButton"},
      {mode_hint_, "modeHint"},
      {stack_, "workspaces"},
      {grid_, "structureGrid"},
      {batch_view_, "batchView"},
  };
  // QLatin1String suffices, because each name is a plain ASCII literal.
  for (const auto& [object, name] : named) object->setObjectName(QLatin1String(name));
}

// Rows from top to bottom: sequence, Na/Mg/K, Ca/T, engine with its four boxes, then ΔE/Max. The
// order of the addLayout calls below sets this order.
void MainWindow::build_inputs_box(const QString& initial_sequence) {
  inputs_box_ = new QGroupBox(QStringLiteral("Sequence and Conditions"), this);
  auto* rows = new QVBoxLayout(inputs_box_);
  rows->setContentsMargins(8, 6, 8, 8);
  rows->setSpacing(4);

  auto* sequence_row = new QHBoxLayout();
  sequence_row->setSpacing(6);
  auto* sequence_label = new QLabel(QStringLiteral("Sequence:"), inputs_box_);
  sequence_label->setMinimumWidth(70);
  // Starts with the sequence the window was given, which may be empty; only the placeholder then
  // shows.
  sequence_edit_ = new QLineEdit(initial_sequence, inputs_box_);
  QFont mono;
  // The first family found on the system is used; the second is a fallback.
  mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Courier New")});
  mono.setPointSize(13);
  sequence_edit_->setFont(mono);
  sequence_edit_->setPlaceholderText(QStringLiteral("A/C/G/T (DNA) or A/C/G/U (RNA)"));
  sequence_row->addWidget(sequence_label);
  sequence_row->addWidget(sequence_edit_, 1);
  // Enter in the box folds, as the Fold button does (ignored while a fold runs).
  connect(sequence_edit_, &QLineEdit::returnPressed, this, [this] { on_fold(); });
  // A pasted FASTA record loses its ">" line; its name becomes the fold's name.
  connect(sequence_edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // split_fasta_record returns nothing for text that is not a FASTA record, and the edit then
    // stays as typed. textEdited fires only on user edits, not on setText, so the replacement
    // below does not re-enter this handler.
    const std::optional<PastedRecord> record = split_fasta_record(text.toStdString());
    if (!record) return;
    sequence_edit_->setText(QString::fromStdString(record->sequence));
    // Also updates the window title through set_fold_name, and the status message below reads the
    // stored name back.
    set_fold_name(QString::fromStdString(record->name));
    statusBar()->showMessage(
        QStringLiteral("FASTA header dropped; the fold is named \"%1\".").arg(fold_name_), 8000);
  });
  rows->addLayout(sequence_row);

  // Builds one slider-plus-spin field parented to the input box with its tooltip; the caller keeps
  // the pointer in a member.
  auto field = [this](const QString& caption, const SliderFieldConfig& config,
                      const QString& tooltip) {
    auto* f = new SliderField(caption, config, inputs_box_);
    f->setToolTip(tooltip);
    return f;
  };
  // Range 0 to 2 M in 0.001 M steps with 3 decimals, so the spin box shows values such as 0.150.
  na_field_ = field(QStringLiteral("[Na+] M"),
                    {.minimum = 0.0,
                     .maximum = 2.0,
                     .step = 0.001,
                     .value = DEFAULT_NA_M,
                     .decimals = 3,
                     .slider_width = 110,
                     .spin_width = 78},
                    QStringLiteral("Sodium concentration. Typical buffer: 0.05–0.20 M."));
  // Finer 0.0001 M steps and 4 decimals, so millimolar values such as 0.0020 (2 mM) can be
  // entered; the spin box is wider to hold the extra digit.
  mg_field_ = field(QStringLiteral("[Mg²⁺] M"),
                    {.minimum = 0.0,
                     .maximum = 0.1,
                     .step = 0.0001,
                     .value = DEFAULT_MG_M,
                     .decimals = 4,
                     .slider_width = 110,
                     .spin_width = 86},
                    QStringLiteral("Magnesium concentration. Typical aptamer buffer: 1–10 mM."));
  k_field_ = field(QStringLiteral("[K+] M"),
                   {.minimum = 0.0,
                    .maximum = 0.5,
                    .step = 0.001,
                    .value = DEFAULT_K_M,
                    .decimals = 3,
                    .slider_width = 110,
                    .spin_width = 78},
                   QStringLiteral("Potassium concentration. G-quadruplex stability is strongly "
                                  "K⁺-dependent; typical 50–150 mM."));
  ca_field_ = field(QStringLiteral("[Ca²⁺] M"),
                    {.minimum = 0.0,
                     .maximum = 0.1,
                     .step = 0.0001,
                     .value = DEFAULT_CA_M,
                     .decimals = 4,
                     .slider_width = 110,
                     .spin_width = 86},
                    QStringLiteral("Calcium concentration."));
  // The only field with a negative minimum: −20 to 120 °C in half-degree steps.
  temp_field_ = field(QStringLiteral("T °C"),
                      {.minimum = -20.0,
                       .maximum = 120.0,
                       .step = 0.5,
                       .value = DEFAULT_TEMP_C,
                       .decimals = 1,
                       .slider_width = 130,
                       .spin_width = 78},
                      QStringLiteral("Folding temperature."));
  // Starts at 5.0 kcal/mol; current_fold_settings reads it as energy_window_kcal.
  delta_field_ = field(QStringLiteral("ΔE kcal/mol"),
                       {.minimum = 0.0,
                        .maximum = 12.0,
                        .step = 0.5,
                        .value = 5.0,
                        .decimals = 1,
                        .slider_width = 100,
                        .spin_width = 68},
                       QStringLiteral("Energy window above the MFE for suboptimal structures. A "
                                      "wider window finds more structures (m-fold style)."));
  // Integer field from 1 to 5 that starts at 5; current_fold_settings reads it with intValue as
  // max_display.
  max_field_ = new IntSliderField(
      QStringLiteral("Max #"),
      {.minimum = 1, .maximum = 5, .value = 5, .slider_width = 70, .spin_width = 56}, inputs_box_);
  max_field_->setToolTip(
      QStringLiteral("Maximum number of structures to draw. The first card is always the MFE; "
                     "the rest are the highest-probability candidates."));

  // Lays the widgets out left to right, then a stretch so they pack to the left, and appends the
  // row to the box; the returned layout is not used here.
  auto row_of = [&](std::initializer_list<QWidget*> widgets, int spacing) {
    auto* row = new QHBoxLayout();
    row->setSpacing(spacing);
    for (QWidget* w : widgets) row->addWidget(w);
    row->addStretch(1);
    rows->addLayout(row);
    return row;
  };
  row_of({na_field_, mg_field_, k_field_}, 12);
  row_of({ca_field_, temp_field_}, 12);

  // The visible text differs from the item data; engine_key() and findData use the data strings
  // "seqfold", "viennarna" and "quadsalt".
  engine_combo_ = new QComboBox(inputs_box_);
  engine_combo_->addItem(QStringLiteral("seqfold (m-fold compatible)"), QStringLiteral("seqfold"));
  engine_combo_->addItem(QStringLiteral("ViennaRNA (salt-aware)"), QStringLiteral("viennarna"));
  engine_combo_->addItem(QStringLiteral("quadsalt (Na/K/Mg/Ca DP)"), QStringLiteral("quadsalt"));
  // Wide enough for the longest entry, so no engine name is cut short.
  engine_combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // DEFAULT_ENGINE_KEY must equal one of the three data strings above, otherwise findData gives -1
  // and the combo has no current item.
  engine_combo_->setCurrentIndex(
      engine_combo_->findData(QString::fromUtf8(coilwork::DEFAULT_ENGINE_KEY)));
  engine_combo_->setToolTip(ENGINE_TOOLTIP.join('\n'));

  // All four boxes start checked; apply_engine_rules then disables the ones the current engine
  // cannot use.
  gquad_check_ =
      check_box(QStringLiteral("G-quad"), true, QString::fromUtf8(GQUAD_TOOLTIP), inputs_box_);
  subopt_check_ = check_box(
      QStringLiteral("Suboptimals"), true,
      QStringLiteral("Enumerate suboptimal structures within ΔE of the MFE and show them all "
                     "(m-fold style). On by default. The search is bounded, so it always "
                     "finishes — see the progress bar while it runs."),
      inputs_box_);
  loose_check_ = check_box(QStringLiteral("Loose scaffold (SELEX)"), true,
                           LOOSE_SCAFFOLD_TOOLTIP.join('\n'), inputs_box_);
  fast_check_ = check_box(QStringLiteral("⚡ Fast (nnfold)"), true, FAST_BACKEND_TOOLTIP.join('\n'),
                          inputs_box_);

  auto* engine_row = new QHBoxLayout();
  engine_row->setSpacing(8);
  engine_row->addWidget(new QLabel(QStringLiteral("Engine:"), inputs_box_));
  engine_row->addWidget(engine_combo_);
  engine_row->addWidget(gquad_check_);
  engine_row->addWidget(subopt_check_);
  engine_row->addWidget(loose_check_);
  engine_row->addWidget(fast_check_);
  engine_row->addStretch(1);
  rows->addLayout(engine_row);

  row_of({delta_field_, max_field_}, 12);

  // The same rules run once now, so the initial engine's boxes start in the right state.
  // mfold_check_ is only created later in build_hidden_flags, which is why apply_engine_rules
  // tests it before use.
  connect(engine_combo_, &QComboBox::currentIndexChanged, this, [this] { apply_engine_rules(); });
  apply_engine_rules();
}

void MainWindow::build_hidden_flags() {
  // State the menu bar shows as checkable actions; these widgets are never laid out or shown.
  mfold_check_ = check_box(QStringLiteral("m-fold preset"), false, {}, this);
  // Coverage starts on with a 90 % target; both go to the fold limits in current_fold_settings.
  coverage_check_ = check_box(QStringLiteral("90% coverage"), true, {}, this);
  // Range 50 to 99 %, so a 100 % target cannot be set.
  coverage_target_field_ = new IntSliderField(
      QStringLiteral("Target %"),
      {.minimum = 50, .maximum = 99, .value = 90, .slider_width = 90, .spin_width = 62}, this);
  numbers_check_ = check_box(QStringLiteral("Show 10/20/30…"), false, {}, this);
  auto_refold_check_ = check_box(QStringLiteral(" Auto re-fold"), false, {}, this);
  // The widgets have a parent but no layout, so hiding them keeps them from being drawn over the
  // window's corner.
  for (QWidget* w :
       std::initializer_list<QWidget*>{mfold_check_, coverage_check_, coverage_target_field_,
                                       numbers_check_, auto_refold_check_})
    w->hide();

  // The preset's toggle drives the engine combo and the G-quad box; see apply_mfold_preset.
  connect(mfold_check_, &QCheckBox::toggled, this, &MainWindow::apply_mfold_preset);

  // Has to run after build_inputs_box, since seven of these eight fields are created there. Each
  // field reports a settled value, not every slider step, and any of them can trigger an auto
  // re-fold.
  for (SliderField* f :
       std::initializer_list<SliderField*>{na_field_, mg_field_, k_field_, ca_field_, temp_field_,
                                           delta_field_, max_field_, coverage_target_field_})
    connect(f, &SliderField::valueChangedDebounced, this, [this] { on_numeric_settled(); });
}

void MainWindow::build_action_row() {
  action_row_ = new QWidget(this);
  auto* row = new QHBoxLayout(action_row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  // The leading space separates the label from the cream icon set below.
  fold_button_ = new QPushButton(QStringLiteral(" Fold"), action_row_);
  fold_button_->setIcon(icon(QStringLiteral("fold"), {.color = QString::fromLatin1(CREAM)}));
  fold_button_->setIconSize(QSize(22, 22));
  fold_button_->setDefault(true);
  fold_button_->setStyleSheet(fold_button_style());

  refold_button_ =
      glyph_button(QStringLiteral(" Re-fold"), QStringLiteral("refold"), 18, action_row_);
  refold_button_->setStyleSheet(QStringLiteral("QPushButton { padding: 7px 14px; }"));
  refold_button_->setToolTip(
      QStringLiteral("Re-run folding on the current (possibly edited) sequence and apply any "
                     "hard-constraint pairs added across cards."));

  export_button_ =
      glyph_button(QStringLiteral(" Export…"), QStringLiteral("export"), 18, action_row_);
  export_button_->setToolTip(QStringLiteral("Export selected structures to editable PPTX"));

  gquad_button_ =
      glyph_button(QStringLiteral(" G-quad…"), QStringLiteral("motifs"), 18, action_row_);
  gquad_button_->setToolTip(
      QStringLiteral("Open the G-quadruplex viewer for the selected structure. Greyed out when "
                     "no G-quad marks (+ / ~) are present."));
  // Starts disabled; refresh_gquad_availability enables it after a fold whose results carry G4
  // marks.
  gquad_button_->setEnabled(false);

  progress_ = new QProgressBar(action_row_);
  progress_->setMaximumWidth(280);
  progress_->setMinimumHeight(24);
  // Room for its longest text ("Folding…  99%") with the bar's own margins.
  progress_->setMinimumWidth(std::min(
      280, progress_->fontMetrics().horizontalAdvance(QStringLiteral("Folding…  100%")) + 96));
  // Hidden until run_and_display shows it and hidden again by finish_run.
  progress_->hide();

  cancel_button_ = new QPushButton(QStringLiteral("Cancel"), action_row_);
  cancel_button_->setToolTip(
      QStringLiteral("Stop this fold; the structures of the previous fold stay."));
  cancel_button_->hide();
  // Styled now rather than on the click that first shows them.
  progress_->ensurePolished();
  cancel_button_->ensurePolished();

  // The "0" is replaced by update_constraint_counter whenever the constraint set changes.
  hc_label_ = new QLabel(QStringLiteral("HC: 0"), action_row_);
  hc_label_->setStyleSheet(QStringLiteral("color: #555;"));
  hc_label_->setToolTip(QStringLiteral("Number of hard-constraint pairs active across all cards."));

  row->addWidget(fold_button_);
  row->addWidget(refold_button_);
  row->addWidget(export_button_);
  row->addWidget(gquad_button_);
  row->addStretch(1);
  row->addWidget(progress_);
  row->addWidget(cancel_button_);
  row->addWidget(hc_label_);

  // Each button calls its handler through a lambda; on_fold and on_refold themselves ignore clicks
  // while a fold runs.
  connect(fold_button_, &QPushButton::clicked, this, [this] { on_fold(); });
  connect(refold_button_, &QPushButton::clicked, this, [this] { on_refold(); });
  connect(export_button_, &QPushButton::clicked, this, [this] { on_export(); });
  connect(gquad_button_, &QPushButton::clicked, this, [this] { on_gquad(); });
  // The only way to cancel from the window, and shown only while a fold runs.
  connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_fold(); });
}

void MainWindow::build_mode_selector() {
  mode_selector_ = new QFrame(this);
  mode_selector_->setObjectName(QStringLiteral("modeSelector"));
  mode_selector_->setStyleSheet(mode_selector_style());
  auto* row = new QHBoxLayout(mode_selector_);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(8);

  auto* brand_mark = new QLabel(mode_selector_);
  brand_mark->setFixedSize(34, 34);
  brand_mark->setAlignment(Qt::AlignCenter);
  brand_mark->setPixmap(app_pixmap(28));

  // The name is drawn as two spans: the first four characters at weight 500 and the rest at weight
  // 800 in amber.
  const QString name = QStringLiteral("Tessarin");
  auto* brand_text = new QLabel(mode_selector_);
  brand_text->setTextFormat(Qt::RichText);
  // arg() with three strings fills %1, %2 and %3 in order: the two halves of the name, then the
  // colour.
  brand_text->setText(QStringLiteral("<span style=\"font-weight:500;\">%1</span>"
                                     "<span style=\"font-weight:800; color:%3;\">%2</span>")
                          .arg(name.left(4), name.mid(4), QLatin1String(AMBER)));
  brand_text->setStyleSheet(
      QStringLiteral("font-family: 'Inter Tight','Segoe UI',sans-serif; font-size: 16pt; "
                     "color: %1; letter-spacing: -0.5px;")
          .arg(QLatin1String(NAVY)));

  auto* separator = new QFrame(mode_selector_);
  separator->setFrameShape(QFrame::VLine);
  separator->setFixedHeight(28);
  separator->setStyleSheet(with_colours("color: %1;", SAND));

  auto* caption = new QLabel(QStringLiteral("Input source:"), mode_selector_);
  caption->setStyleSheet(with_colours("font-weight: bold; color: %1;", INK));

  // glyph_button sets a plain icon; the mode_icon call below replaces it with the two-state icon
  // and keeps the 18 px size.
  manual_button_ = glyph_button(QStringLiteral(" Manual sequence"), QStringLiteral("sequences"), 18,
                                mode_selector_);
  manual_button_->setIcon(mode_icon(QStringLiteral("sequences")));
  manual_button_->setCheckable(true);
  // Checked to match the stack's initial page 0.
  manual_button_->setChecked(true);
  manual_button_->setToolTip(QStringLiteral("Enter or paste one sequence, then fold."));

  batch_button_ =
      glyph_button(QStringLiteral(" Batch import"), QStringLiteral("batch"), 18, mode_selector_);
  batch_button_->setIcon(mode_icon(QStringLiteral("batch")));
  batch_button_->setCheckable(true);
  batch_button_->setToolTip(
      QStringLiteral("Import Excel/Word name+sequence files or Tarn Lab outputs."));

  mode_hint_ = new QLabel(mode_selector_);
  mode_hint_->setStyleSheet(with_colours("color: %1;", INK_MUTED));
  mode_hint_->setWordWrap(true);
  mode_hint_->setMaximumWidth(260);

  row->addWidget(brand_mark);
  row->addWidget(brand_text);
  row->addWidget(separator);
  row->addWidget(caption);
  row->addWidget(manual_button_);
  row->addWidget(batch_button_);
  row->addWidget(mode_hint_, 1);
  row->addStretch(1);  // the hint is capped in width; the rest of the row stays empty

  // Not an exclusive group: switching sets both buttons, so clicking the current mode's
  // button leaves it checked.
  connect(manual_button_, &QPushButton::clicked, this,
          [this] { switch_workspace(QStringLiteral("single")); });
  // Both buttons are checkable, so a click also toggles the button itself; switch_workspace then
  // sets both explicitly, which keeps the current mode's button checked.
  connect(batch_button_, &QPushButton::clicked, this,
          [this] { switch_workspace(QStringLiteral("batch")); });
}

// Any mode other than "batch" selects the manual page, so the caller's "single" and any unknown
// string both land there.
void MainWindow::switch_workspace(const QString& mode) {
  const bool batch = mode == QLatin1String("batch");
  workspace_ = batch ? Workspace::Batch : Workspace::Manual;
  // Index 1 is the batch view and 0 the manual page, in the order the constructor added them.
  stack_->setCurrentIndex(batch ? 1 : 0);
  manual_button_->setChecked(!batch);
  batch_button_->setChecked(batch);
  if (batch) {
    mode_hint_->setText(QStringLiteral("Batch fold imported sequences."));
    statusBar()->showMessage(
        QStringLiteral("Batch import mode — fold Excel/Word name+sequence files or Tarn Lab "
                       "outputs."),
        4000);
  } else {
    mode_hint_->setText(QStringLiteral("Enter one sequence and fold."));
    statusBar()->showMessage(
        QStringLiteral("Manual sequence mode — paste a sequence and click Fold."), 4000);
  }
}

// Returns the item data of the current entry, or an empty string if nothing is selected.
QString MainWindow::engine_key() const { return engine_combo_->currentData().toString(); }

// Called once on build and on every engine change. It enables or disables the loose and fast
// boxes, sets the G-quad box's state and tooltip, and resets the loose and fast boxes when the
// engine lacks the scaffold switch.
void MainWindow::apply_engine_rules() {
  // The scaffold and fast-backend switches only mean something to the engine that has them;
  // away from it they go back to on, so that returning to it finds its defaults.
  const EngineCapabilities caps = engine_capabilities(engine_key().toStdString());
  loose_check_->setEnabled(caps.scaffold_switch);
  fast_check_->setEnabled(caps.fast_backend);
  // An engine that always weighs G-quadruplexes against the other folds has no use for the
  // G-quad box, so it is greyed out and says why. The m-fold preset owns the box while it is on.
  const bool always_g4 = caps.folds_g4 && !caps.gquad_switch;
  // While the m-fold preset is on, the preset keeps the G-quad box unchecked and disabled, so
  // these rules leave the box untouched.
  if (!mfold_check_ || !mfold_check_->isChecked()) {
    gquad_check_->setEnabled(!always_g4);
    gquad_check_->setToolTip(always_g4 ? QString::fromUtf8(GQUAD_QUADSALT_TOOLTIP)
                                       : QString::fromUtf8(GQUAD_TOOLTIP));
  }
  // Both boxes are reset on the scaffold capability alone, including the fast box, so an engine
  // without a scaffold switch always leaves both checked.
  if (!caps.scaffold_switch) {
    loose_check_->setChecked(true);
    fast_check_->setChecked(true);
  }
}

// Either way the combo moves to the "viennarna" entry. When the preset is on, the combo is locked
// and G-quad is unchecked and disabled; when it is off, the combo unlocks and G-quad comes back
// checked and enabled. The toggled signal fires after the check state changes, so the
// apply_engine_rules call caused by the index change already sees the preset's new state.
void MainWindow::apply_mfold_preset(bool on) {
  engine_combo_->setCurrentIndex(engine_combo_->findData(QStringLiteral("viennarna")));
  engine_combo_->setEnabled(!on);
  gquad_check_->setChecked(!on);
  gquad_check_->setEnabled(!on);
}

// Only fields wired in build_hidden_flags reach this, and only after their debounce.
void MainWindow::on_numeric_settled() {
  // Read at the moment the change settles, so toggling the flag needs no rewiring; a
  // change arriving while a fold runs (progress bar shown) is dropped.
  if (!auto_refold_check_->isChecked() || fold_running()) return;
  on_fold();
}

// Either test alone counts as running: worker_ is set from start to finish_run, and the progress
// bar is visible over the same span.
bool MainWindow::fold_running() const { return worker_ != nullptr || !progress_->isHidden(); }

// A snapshot of the five condition fields at the time of the call, so each fold or zoom re-fold
// uses what is shown at that moment.
ConditionValues MainWindow::current_conditions() const {
  return {.temp_c = temp_field_->value(),
          .na_m = na_field_->value(),
          .mg_m = mg_field_->value(),
          .k_m = k_field_->value(),
          .ca_m = ca_field_->value()};
}

// Reads the visible state of every engine box and limit field. run_and_display may then change its
// own copy, such as dropping suboptimals, without changing the boxes.
FoldRunSettings MainWindow::current_fold_settings() const {
  FoldRunSettings s;
  s.engine_key = engine_key().toStdString();
  s.gquad = gquad_check_->isChecked();
  s.loose_scaffold = loose_check_->isChecked();
  s.fast_backend = fast_check_->isChecked();
  s.suboptimals = subopt_check_->isChecked();
  s.energy_window_kcal = delta_field_->value();
  s.limits = {.max_display = max_field_->intValue(),
              .coverage = coverage_check_->isChecked(),
              .coverage_target_percent = coverage_target_field_->intValue()};
  s.show_position_ticks = numbers_check_->isChecked();
  return s;
}

// A sequence rejected by build_fold_request shows an error and returns before anything changes, so
// existing constraints survive a bad input. Otherwise a plain Fold drops all forced pairs before
// the run.
void MainWindow::on_fold() {
  if (fold_running()) return;
  std::optional<FoldRequest> request;
  try {
    request.emplace(build_fold_request(sequence_edit_->text().toStdString(), current_conditions()));
  } catch (const std::exception& e) {
    report_error(QString::fromStdString(e.what()));
    return;
  }
  hard_constraints_.clear();
  update_constraint_counter();
  run_and_display(*request);
}

void MainWindow::on_refold() {
  if (fold_running()) return;
  // The first card's edits are taken (it is the one the user works on) unless the box holds a
  // sequence other than the one that card was folded from: what the box shows is what folds.
  const std::vector<StructureCard*> cards = grid_->cards();
  const QString boxed = sequence_edit_->text().trimmed();
  QString edited = boxed;
  // Only the first card matters here. A card without a structure view leaves edited as the typed
  // text.
  if (!cards.empty())
    if (StructureView* view = cards.front()->structure_view()) {
      // With no payload, folded is empty, so a non-empty box never matches it and the typed text
      // is kept.
      const QString folded =
          view->payload() ? QString::fromStdString(view->payload()->sequence) : QString();
      if (boxed.isEmpty() || boxed.compare(folded, Qt::CaseInsensitive) == 0)
        edited = QString::fromStdString(view->scene_obj()->current_sequence());
    }
  // If the card's scene has an empty sequence, the typed text is used after all.
  if (edited.isEmpty()) edited = boxed;
  // Shows the sequence that will fold. setText does not emit textEdited, so no FASTA parsing runs
  // here.
  sequence_edit_->setText(edited);

  std::optional<FoldRequest> request;
  try {
    request.emplace(build_fold_request(edited.toStdString(), current_conditions()));
  } catch (const std::exception& e) {
    report_error(QString::fromStdString(e.what()));
    return;
  }
  // Accumulates: pairs from earlier re-folds stay until a plain Fold or a clear.
  for (StructureCard* card : cards)
    if (StructureView* view = card->structure_view())
      for (const PairKey& pair : view->scene_obj()->hard_constraints())
        hard_constraints_.insert(pair);
  // A sequence typed anew may be shorter: pairs past its end cannot be forced.
  const int length = static_cast<int>(request->sequence.size());
  // Pairs are 0-based, and only the second index is tested. For a 40-nt sequence, (3,39) stays and
  // (5,40) is dropped.
  std::erase_if(hard_constraints_, [length](const auto& pair) { return pair.second >= length; });
  update_constraint_counter();
  run_and_display(*request);
}

// Goes through the menu's export action, so the button and the menu item share one code path.
void MainWindow::on_export() { menus_->export_pptx_action()->trigger(); }
// Walks the cards in grid order. The first card with G4 marks is remembered, and the loop stops at
// the first selected card with marks.
void MainWindow::on_gquad() {
  // The first ticked card with quadruplex marks, else the first shown card with marks.
  std::shared_ptr<StructurePayload> chosen;
  std::shared_ptr<StructurePayload> first_shown;
  for (StructureCard* card : grid_->cards()) {
    StructureView* view = card->structure_view();
    // Cards without a view, without a payload, or whose dot-bracket has no G4 marks are skipped,
    // both for selection and for the fallback.
    if (!view || !view->payload() || !has_g4_marks(view->payload()->dot_bracket)) continue;
    if (!first_shown) first_shown = view->payload();
    if (card->is_selected()) {
      chosen = view->payload();
      break;
    }
  }
  if (!chosen) chosen = first_shown;
  if (!chosen) {
    QMessageBox::information(
        this, QStringLiteral("G-quadruplex details"),
        QStringLiteral("No G-quadruplex marks were found in the current folds.\n\nEnable the "
                       "G-quad engine option (ViennaRNA or quadsalt) and re-fold a sequence "
                       "with four G-runs."));
    return;
  }
  const StructurePayload& p = *chosen;
  try {
    // Missing ion values in the payload become 0; a missing temperature takes the default of a
    // default-constructed Buffer. An empty title falls back to "structure".
    G4DetailDialog dialog(
        p.sequence, p.dot_bracket,
        {.title = QStringLiteral("G-quadruplex details — ") +
                  (p.title.empty() ? QStringLiteral("structure") : QString::fromStdString(p.title)),
         .buffer = Buffer{.temp_c = p.temp_c.value_or(Buffer{}.temp_c),
                          .na_m = p.na_m.value_or(0.0),
                          .mg_m = p.mg_m.value_or(0.0),
                          .k_m = p.k_m.value_or(0.0),
                          .ca_m = p.ca_m.value_or(0.0)}},
        this);
    // Modal. An exception thrown while building or running the dialog is reported instead of
    // leaving the handler.
    dialog.exec();
  } catch (const std::exception& e) {
    report_error(QString::fromStdString(e.what()));
  }
}

// Sets up a card after each display: its zoom re-fold and apply callbacks, its zoom constraint
// signal, and its scene signals.
void MainWindow::connect_card(StructureCard* card) {
  // Re-folds use the conditions and options shown when the zoom window asks, not those of the
  // run that made the card.
  card->zoom_refold_fn = [this](const std::string& sequence, const std::string& category,
                                const std::string& view_mode,
                                const std::vector<std::pair<int, int>>& forced_pairs) {
    // current_conditions() and current_fold_settings() are evaluated at call time, inside the
    // lambda, not when the card is connected.
    return zoom_refold(sequence, category, view_mode, forced_pairs, current_conditions(),
                       current_fold_settings());
  };
  // A pair drawn in the zoom window counts as one drawn on the card.
  connect(card, &StructureCard::sig_zoom_hard_constraint_added, this,
          &MainWindow::add_hard_constraint);
  // Applying a zoom edit replaces what the card shows, so its scene is wired again, the session is
  // marked unsaved and G4 availability is checked again.
  card->zoom_apply_fn = [this](StructureCard* saved) {
    unsaved_ = true;
    connect_card_scene(saved);
    refresh_gquad_availability();
  };
  connect_card_scene(card);
}

// Dereferences structure_view() without a check, so the card must already have a view.
void MainWindow::connect_card_scene(StructureCard* card) {
  StructureScene* scene = card->structure_view()->scene_obj();
  // Any change to a card is work a session would keep.
  const auto touched = [this] { unsaved_ = true; };
  connect(scene, &StructureScene::sig_pre_edit, this, touched);
  connect(scene, &StructureScene::sig_base_edited, this, touched);
  connect(scene, &StructureScene::sig_nucleotide_moved, this, touched);
  connect(scene, &StructureScene::sig_terminus_moved, this, touched);
  connect(scene, &StructureScene::sig_drag_committed, this, touched);
  connect(scene, &StructureScene::sig_annotation_pair_added, this, touched);
  // The same signal is connected twice: once to mark the work unsaved and once to add the pair to
  // the window's set.
  connect(scene, &StructureScene::sig_hard_constraint_added, this, touched);
  connect(scene, &StructureScene::sig_hard_constraint_added, this,
          &MainWindow::add_hard_constraint);
  // Scene indices are 0-based and shown 1-based, so a pair (0,11) reads as (1,12).
  connect(scene, &StructureScene::sig_annotation_pair_added, this, [this](int i, int j) {
    statusBar()->showMessage(
        QStringLiteral("Annotation pair added (visual only): (%1,%2).").arg(i + 1).arg(j + 1),
        4000);
  });
  connect(scene, &StructureScene::sig_base_edited, this,
          [this](int index, const QString& old_letter, const QString& new_letter) {
            statusBar()->showMessage(
                QStringLiteral("Edited base at position %1: %2 → %3. Click Re-fold to apply.")
                    .arg(index + 1)
                    .arg(old_letter, new_letter),
                5000);
          });
}

// fold_hint decides from the MFE, engine key, loose-scaffold state and K⁺ level whether any advice
// applies; with none, the status bar is left as it is.
void MainWindow::show_fold_hints(const FoldResult& mfe) {
  const std::optional<std::string> hint = fold_hint(
      mfe, engine_key().toStdString(), loose_check_->isChecked(), current_conditions().k_m);
  if (hint) statusBar()->showMessage(QString::fromStdString(*hint), 15000);
}

// Stores the pair 0-based and shows it 1-based. The pair is applied only on the next Re-fold,
// because on_fold clears the set.
void MainWindow::add_hard_constraint(int i, int j) {
  hard_constraints_.insert({i, j});
  update_constraint_counter();
  statusBar()->showMessage(QStringLiteral("Hard constraint added: (%1,%2). Click Re-fold to apply.")
                               .arg(i + 1)
                               .arg(j + 1),
                           5000);
}

// For example, the single pair (4,19) gives "HC: 1" and the tooltip "1 hard-constraint pair(s):
// (5,20)". An empty set gets the fixed "No … active" tooltip instead.
void MainWindow::update_constraint_counter() {
  hc_label_->setText(QStringLiteral("HC: %1").arg(hard_constraints_.size()));
  if (hard_constraints_.empty()) {
    hc_label_->setToolTip(QStringLiteral("No hard-constraint pairs are active."));
    return;
  }
  QStringList pairs;
  for (const auto& [i, j] : hard_constraints_)
    pairs << QStringLiteral("(%1,%2)").arg(i + 1).arg(j + 1);
  hc_label_->setToolTip(QStringLiteral("%1 hard-constraint pair(s): %2")
                            .arg(hard_constraints_.size())
                            .arg(pairs.join(QStringLiteral(", "))));
}

// Enables the G-quad button and the menu's details action when any shown structure carries G4
// marks, and disables both otherwise.
void MainWindow::refresh_gquad_availability() {
  bool any = false;
  for (StructureView* view : grid_->structure_views())
    if (view && view->payload() && has_g4_marks(view->payload()->dot_bracket)) any = true;
  gquad_button_->setEnabled(any);
  // Tests menus_ for null, so it does no harm if called before the menus exist.
  if (QAction* details = menus_ ? menus_->gquad_details_action() : nullptr)
    details->setEnabled(any);
}

// Clears the wait flag too, so finish_run does not restore the cursor a second time.
void MainWindow::report_error(const QString& message) {
  // The box should not sit under a wait cursor.
  if (wait_cursor_) {
    QApplication::restoreOverrideCursor();
    wait_cursor_ = false;
  }
  statusBar()->showMessage(message, 8000);
  QMessageBox::critical(this, QStringLiteral("Tessarin"), message);
}

// Offers three choices, with "without suboptimals" as the default. The Cancel button, or any other
// way of closing the box, maps to Cancel.
LongFoldChoice MainWindow::confirm_long_fold(const FoldCostEstimate& estimate) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Tessarin"),
                  QString::fromStdString(long_fold_question(estimate)), QMessageBox::NoButton,
                  this);
  QPushButton* without =
      box.addButton(QStringLiteral("Fold without suboptimals"), QMessageBox::AcceptRole);
  QPushButton* with = box.addButton(QStringLiteral("Fold with suboptimals"), QMessageBox::YesRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(without);
  box.exec();
  if (box.clickedButton() == without) return LongFoldChoice::WithoutSuboptimals;
  if (box.clickedButton() == with) return LongFoldChoice::WithSuboptimals;
  return LongFoldChoice::Cancel;
}

// Shows the run state (busy cursor, disabled fold buttons, progress bar and Cancel) and starts the
// worker. finish_run undoes every one of these changes.
void MainWindow::run_and_display(const FoldRequest& request) {
  FoldRunSettings settings = current_fold_settings();
  // The cost estimate is only needed when suboptimals are on; whether constraints are present also
  // enters the estimate.
  if (settings.suboptimals) {
    const FoldCostEstimate estimate =
        estimate_fold_cost(request.sequence.size(), settings, !hard_constraints_.empty());
    // Asks only above LONG_FOLD_SECONDS. Choosing "without" changes this run's copy of the
    // settings only; the Suboptimals box stays checked.
    if (estimate.seconds > LONG_FOLD_SECONDS) {
      switch (confirm_long_fold(estimate)) {
        case LongFoldChoice::WithoutSuboptimals:
          settings.suboptimals = false;
          break;
        case LongFoldChoice::WithSuboptimals:
          break;
        case LongFoldChoice::Cancel:
          statusBar()->showMessage(QStringLiteral("Fold not started."), 4000);
          return;
      }
    }
  }

  // Focus returns where the user left it once the run is over (disabling the clicked button
  // would otherwise hand it to the next widget).
  focus_before_run_ = QApplication::focusWidget();
  QApplication::setOverrideCursor(Qt::BusyCursor);  // busy, but Cancel still takes clicks
  wait_cursor_ = true;
  fold_button_->setEnabled(false);
  refold_button_->setEnabled(false);
  // Moving but without a figure until the search reports how far it got.
  progress_->setRange(0, 0);
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("Folding…  %p%"));
  progress_->show();
  cancel_button_->setEnabled(true);
  cancel_button_->show();
  statusBar()->showMessage(
      QStringLiteral("Folding %1 nt… Cancel stops the fold and keeps the structures shown.")
          .arg(request.sequence.size()));

  // Parented to the window and given this run's settings and the current constraint set. worker_
  // being set makes fold_running() true from here on.
  worker_ = new FoldWorker(request, settings, hard_constraints_, this);
  // Once a cancel is requested, later reports are ignored, so the "Cancelling…" busy bar stays.
  // The first report switches the bar from busy (0,0) to a 0–100 scale.
  connect(worker_, &FoldWorker::sig_progress, this, [this](long long done, long long total) {
    if (!worker_ || worker_->cancel_requested()) return;
    if (progress_->maximum() == 0) progress_->setRange(0, 100);
    progress_->setValue(progress_percent(done, total));
  });
  connect(worker_, &FoldWorker::sig_status, this, [this](const QString& text, int timeout_ms) {
    statusBar()->showMessage(text, timeout_ms);
  });
  // finish_run is the single place where a run ends, whether it finished, failed or was cancelled.
  connect(worker_, &FoldWorker::sig_finished, this, &MainWindow::finish_run);
  worker_->start();
}

// A second click, or a click with no run, does nothing. The worker stops only when it notices the
// request, and finish_run then cleans up.
void MainWindow::cancel_fold() {
  if (!worker_ || worker_->cancel_requested()) return;
  worker_->cancel();
  cancel_button_->setEnabled(false);
  progress_->setRange(0, 0);
  progress_->setFormat(QStringLiteral("Cancelling…"));
  statusBar()->showMessage(QStringLiteral("Cancelling the fold…"));
}

// Handles the three outcomes in order: cancelled, failed, or finished with a result. Only a result
// that displays without error makes sig_fold_finished carry true.
void MainWindow::finish_run() {
  FoldWorker* worker = worker_;
  if (!worker) return;
  bool displayed = false;
  if (worker->cancelled()) {
    statusBar()->showMessage(
        QStringLiteral("Fold cancelled; the structures shown are from the previous fold."), 8000);
  } else if (worker->error()) {
    report_error(QStringLiteral("fold failed: ") + QString::fromStdString(*worker->error()));
  } else if (worker->outcome()) {
    // Sets "Rendering…" at 100 % and processes pending events so it is painted before display(),
    // which can take a while.
    progress_->setRange(0, 100);
    progress_->setFormat(QStringLiteral("Rendering…"));
    progress_->setValue(100);
    cancel_button_->setEnabled(false);
    QCoreApplication::processEvents();
    try {
      displayed = display(*worker->outcome());
    } catch (const std::exception& e) {
      std::cerr << "[main_window] fold failed: " << e.what() << std::endl;
      report_error(QStringLiteral("fold failed: ") + QString::fromStdString(e.what()));
    }
  }

  // worker_ is cleared first so that fold_running() turns false. The worker is deleted later from
  // the event loop, since this handler runs from its own sig_finished signal.
  worker_ = nullptr;
  worker->deleteLater();
  // The range goes back to 0–100 so the next run starts from a known state before run_and_display
  // sets it to busy.
  progress_->hide();
  progress_->setRange(0, 100);
  cancel_button_->hide();
  fold_button_->setEnabled(true);
  refold_button_->setEnabled(true);
  if (wait_cursor_) {
    QApplication::restoreOverrideCursor();
    wait_cursor_ = false;
  }
  // Focus returns only to a widget that is still enabled and visible.
  if (focus_before_run_ && focus_before_run_->isEnabled() && focus_before_run_->isVisible())
    focus_before_run_->setFocus(Qt::OtherFocusReason);
  focus_before_run_ = nullptr;
  emit sig_fold_finished(displayed);
}

// With a name the title reads "name — base"; with an empty name it is the base title with the
// version.
void MainWindow::set_fold_name(const QString& name) {
  fold_name_ = name;
  const QString base = QStringLiteral("Tessarin — DNA aptamer folding (Tarn Lab) · v") +
                       QString::fromLatin1(VERSION);
  setWindowTitle(name.isEmpty() ? base : name + QStringLiteral(" — ") + base);
}

// Besides the flag set by card edits, any visible zoom dialog holding unapplied edits also counts.
bool MainWindow::has_unsaved_work() const {
  if (unsaved_) return true;
  for (const ZoomDialog* zoom : findChildren<ZoomDialog*>())
    if (zoom->isVisible() && zoom->is_dirty()) return true;
  return false;
}

// Save is the default button; closing the box gives Cancel.
QuitChoice MainWindow::confirm_quit() {
  const auto answer = QMessageBox::question(
      this, QStringLiteral("Quit Tessarin"),
      QStringLiteral("There are folds or card edits that are not saved in a session.\n\n"
                     "Save the session before quitting?"),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  if (answer == QMessageBox::Save) return QuitChoice::Save;
  if (answer == QMessageBox::Discard) return QuitChoice::Discard;
  return QuitChoice::Cancel;
}

// Save runs save_session, and the close is refused if unsaved_ is still set afterwards. Cancel
// always refuses it, and Discard lets the close go on.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (has_unsaved_work()) {
    const QuitChoice choice = confirm_quit();
    if (choice == QuitChoice::Save) menus_->save_session();
    if (choice == QuitChoice::Cancel || (choice == QuitChoice::Save && unsaved_)) {
      event->ignore();
      return;
    }
  }
  // A fold still running is stopped, and its thread ended, before the window goes away.
  if (worker_) {
    worker_->cancel();
    worker_->wait();
  }
  QMainWindow::closeEvent(event);
}

// The same stop-and-wait as on close, for a window destroyed without a close event. The busy
// cursor is restored if a run still held it.
MainWindow::~MainWindow() {
  if (worker_) {
    worker_->cancel();
    worker_->wait();
  }
  if (wait_cursor_) QApplication::restoreOverrideCursor();
}

// Returns true only when the grid built its cards. When rendering fails, the grid is cleared and
// the MFE is shown as text in the status bar.
bool MainWindow::display(const FoldRunOutcome& outcome) {
  const FoldResult& mfe = outcome.mfe;
  try {
    grid_->set_structures(outcome.payloads);
    // Every card of the new set is wired, since set_structures supplies the cards anew.
    for (StructureCard* card : grid_->cards()) connect_card(card);
    refresh_gquad_availability();
  } catch (const std::exception& e) {
    std::cerr << "[main_window] rendering structure failed: " << e.what() << std::endl;
    report_error(QStringLiteral("rendering structure failed (showing only MFE textually):\n") +
                 QString::fromStdString(e.what()));
    grid_->clear();
    refresh_gquad_availability();
    statusBar()->showMessage(
        QString::fromStdString(mfe_text_status(mfe.dg_kcal_mol, mfe.dot_bracket)), 20000);
    return false;
  }
  // An explanation of the run follows the summary, in the status bar (shortened to fit the
  // line) and in full on the first card.
  QString summary =
      QString::fromStdString(fold_ok_status_text(mfe.dg_kcal_mol, outcome.payloads.size()));
  if (outcome.suboptimal_notice) {
    // The fixed G-quad notice is matched by value and replaced with its short summary in the
    // status line; any other notice is appended in full. The full text goes on the first card's
    // tooltip in both cases.
    const bool gquad = *outcome.suboptimal_notice == GQUAD_SUBOPT_DISABLED_TEXT;
    summary += QStringLiteral(" ") + QString::fromUtf8(gquad ? GQUAD_SUBOPT_DISABLED_SUMMARY
                                                             : outcome.suboptimal_notice->c_str());
    if (!grid_->cards().empty()) {
      StructureCard* first = grid_->cards().front();
      const QString tip = QString::fromStdString(*outcome.suboptimal_notice);
      first->setToolTip(tip);
      first->structure_view()->setToolTip(tip);
    }
  }
  // A run with a notice keeps its summary up for 12 s instead of 6 s. The showMessage calls below
  // replace it straight away, however.
  statusBar()->showMessage(summary, outcome.suboptimal_notice ? 12000 : 6000);
  // A scaffold view first in line is explained in place of the general hints (which would
  // only repeat its advice).
  if (outcome.scaffold_notice)
    statusBar()->showMessage(QString::fromStdString(*outcome.scaffold_notice), 15000);
  else
    show_fold_hints(mfe);
  // Reached only after the grid accepted the structures.
  return true;
}

}  // namespace coilwork::gui
