#include "coilwork/gui/main_window/menus.hpp"

#include "coilwork/gui/app/file_names.hpp"

#include "coilwork/gui/batch_view/batch_view.hpp"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <exception>
#include <tuple>
#include <vector>

#include "coilwork/gui/app/assets/assets.hpp"
#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/export/exporters.hpp"
#include "coilwork/gui/main_window/help/help_texts.hpp"
#include "coilwork/gui/main_window/help_dialog.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/main_window/session.hpp"
#include "coilwork/gui/main_window/structure_files.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/update/update_manager.hpp"

namespace coilwork::gui {
namespace {

const ExportActionSpec PPTX_SPEC{"Export selected structures to editable PPTX",
                                 "tessarin_structures.pptx", "PowerPoint (*.pptx)", ".pptx",
                                 "PPTX export failed: "};
// The chosen filter names the paper.
const ExportActionSpec PDF_SPEC{"Export selected structures to PDF", "tessarin_structures.pdf",
                                "PDF, US Letter (*.pdf);;PDF, A4 (*.pdf)", ".pdf",
                                "PDF export failed: "};
const ExportActionSpec PNG_SPEC{"Export selected structures to PNG", "tessarin_structure.png",
                                "PNG (*.png)", ".png", "PNG export failed: "};
const ExportActionSpec SVG_SPEC{"Export selected structures to SVG", "tessarin_structure.svg",
                                "SVG (*.svg)", ".svg", "SVG export failed: "};

// The structure-file filters; the chosen one decides the format when the name has no
// extension of its own.
const char* const VIENNA_FILTER = "Dot-bracket FASTA (*.db *.dbn *.fa *.fasta *.vienna)";
const char* const CT_FILTER = "Connectivity table (*.ct)";
const char* const BPSEQ_FILTER = "BPSEQ (*.bpseq)";
const char* const SESSION_FILTER = "Tessarin session (*.tessarin)";

// A checkable entry that mirrors a hidden flag both ways.
QAction* mirror(QMenu* menu, const QString& text, QCheckBox* flag) {
  QAction* action = menu->addAction(text);
  action->setCheckable(true);
  action->setChecked(flag->isChecked());
  QObject::connect(action, &QAction::toggled, flag, &QCheckBox::setChecked);
  QObject::connect(flag, &QCheckBox::toggled, action, &QAction::setChecked);
  return action;
}

}  // namespace

const ExportActionSpec& export_action_spec(ExportFormat format) {
  switch (format) {
    case ExportFormat::Pptx:
      return PPTX_SPEC;
    case ExportFormat::Pdf:
      return PDF_SPEC;
    case ExportFormat::Svg:
      return SVG_SPEC;
    case ExportFormat::Png:
      break;
  }
  return PNG_SPEC;
}

MainMenus::MainMenus(MainWindow* window) : QObject(window), window_(window) {
  ask_save_path = [this](const QString& title, const QString& name, const QString& filter) {
    return QFileDialog::getSaveFileName(window_, title, name, filter);
  };
  ask_save_path_and_filter = [this](const QString& title, const QString& name,
                                    const QString& filters) {
    QString chosen;
    const QString path = QFileDialog::getSaveFileName(window_, title, name, filters, &chosen);
    return std::make_pair(path, chosen);
  };
  ask_open_path = [this](const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(window_, title, QString(), filter);
  };
  ask_integer = [this](const QString& title, const QString& label, int value, int minimum,
                       int maximum) -> std::optional<int> {
    bool ok = false;
    const int chosen = QInputDialog::getInt(window_, title, label, value, minimum, maximum, 1, &ok);
    return ok ? std::optional<int>(chosen) : std::nullopt;
  };
  build_file_menu();
  build_edit_menu();
  build_analysis_menu();
  build_view_menu();
  build_help_menu();
}

QAction* MainMenus::command(QMenu* menu, const QString& text, const QString& glyph,
                            std::function<void()> run) {
  QAction* action = menu->addAction(text);
  if (!glyph.isEmpty()) action->setIcon(icon(glyph));
  connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
  return action;
}

void MainMenus::build_file_menu() {
  QMenu* menu = window_->menuBar()->addMenu(QStringLiteral("&File"));
  menu->setToolTipsVisible(true);
  import_ = command(menu, QStringLiteral("Import Sequences..."), QStringLiteral("import"), [this] {
    window_->switch_workspace(QStringLiteral("batch"));
    window_->batch_view_->import_file();
  });
  import_->setShortcut(QKeySequence::Open);
  menu->addSeparator();
  open_session_ = command(menu, QStringLiteral("Open Session..."), QStringLiteral("import"),
                          [this] { open_session(); });
  save_session_ = command(menu, QStringLiteral("Save Session..."), QStringLiteral("export"),
                          [this] { save_session(); });
  save_session_->setShortcut(QKeySequence::Save);
  open_structures_ = command(menu, QStringLiteral("Open Structures..."), QStringLiteral("import"),
                             [this] { open_structures(); });
  menu->addSeparator();
  export_pptx_ = command(menu, QStringLiteral("Export Selected to Editable PPTX..."),
                         QStringLiteral("export"), [this] { export_selected(ExportFormat::Pptx); });
  export_pdf_ = command(menu, QStringLiteral("Export Selected to PDF..."), QStringLiteral("export"),
                        [this] { export_selected(ExportFormat::Pdf); });
  export_png_ = command(menu, QStringLiteral("Export Selected to PNG..."), QStringLiteral("export"),
                        [this] { export_selected(ExportFormat::Png); });
  export_svg_ = command(menu, QStringLiteral("Export Selected to SVG..."), QStringLiteral("export"),
                        [this] { export_selected(ExportFormat::Svg); });
  export_structures_ = command(menu, QStringLiteral("Export Structures as..."),
                               QStringLiteral("export"), [this] { export_structures(); });
  menu->addSeparator();
  exit_ = command(menu, QStringLiteral("Exit"), {}, [this] { window_->close(); });
  // Some platforms define no standard Quit key; Ctrl+Q is the usual one.
  const QKeySequence quit(QKeySequence::Quit);
  exit_->setShortcut(quit.isEmpty() ? QKeySequence(QStringLiteral("Ctrl+Q")) : quit);
}

void MainMenus::build_edit_menu() {
  QMenu* menu = window_->menuBar()->addMenu(QStringLiteral("&Edit"));
  menu->setToolTipsVisible(true);
  clear_constraints_ =
      command(menu, QStringLiteral("Clear Hard Constraints"), QStringLiteral("delete"), [this] {
        window_->hard_constraints().clear();
        window_->update_constraint_counter();
        window_->statusBar()->showMessage(
            QStringLiteral("Hard constraints cleared. Click Re-fold to apply."), 4000);
      });
  menu->addSeparator();
  select_all_ = command(menu, QStringLiteral("Select All Structures for Export"),
                        QStringLiteral("compare"), [this] { window_->grid_->select_all(); });
  clear_selection_ = command(menu, QStringLiteral("Clear Structure Selection"), {},
                             [this] { window_->grid_->clear_selection(); });
}

void MainMenus::build_analysis_menu() {
  QMenu* menu = window_->menuBar()->addMenu(QStringLiteral("&Analysis"));
  menu->setToolTipsVisible(true);
  fold_ =
      command(menu, QStringLiteral("Fold"), QStringLiteral("fold"), [this] { window_->on_fold(); });
  fold_->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
  refold_ = command(menu, QStringLiteral("Re-fold with Edits and Constraints"),
                    QStringLiteral("refold"), [this] { window_->on_refold(); });
  refold_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")));
  menu->addSeparator();
  gquad_details_ = command(menu, QStringLiteral("G-quad Details…"), QStringLiteral("motifs"),
                           [this] { window_->on_gquad(); });
  gquad_details_->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
  gquad_details_->setEnabled(false);  // until a fold shows a quadruplex
  menu->addSeparator();
  mfold_preset_ =
      mirror(menu, QStringLiteral("m-fold Compatibility Preset"), window_->mfold_check_);
  mfold_preset_->setIcon(icon(QStringLiteral("settings")));
  menu->addSeparator();
  QMenu* coverage = menu->addMenu(QStringLiteral("Probability Coverage"));
  coverage_ =
      mirror(coverage, QStringLiteral("Stop at Cumulative Target"), window_->coverage_check_);
  coverage_target_ = command(coverage, QStringLiteral("Set Coverage Target…"), {},
                             [this] { prompt_coverage_target(); });
}

void MainMenus::build_view_menu() {
  QMenu* menu = window_->menuBar()->addMenu(QStringLiteral("&View"));
  manual_view_ = command(menu, QStringLiteral("Manual Sequence Input"), QStringLiteral("sequences"),
                         [this] { window_->switch_workspace(QStringLiteral("single")); });
  batch_view_ = command(menu, QStringLiteral("Batch Import"), QStringLiteral("batch"),
                        [this] { window_->switch_workspace(QStringLiteral("batch")); });
  menu->addSeparator();
  position_numbers_ =
      mirror(menu, QStringLiteral("Show Position Numbers (10/20/30…)"), window_->numbers_check_);
  auto_refold_ =
      mirror(menu, QStringLiteral("Auto Re-fold on Slider Change"), window_->auto_refold_check_);
}

void MainMenus::build_help_menu() {
  QMenu* menu = window_->menuBar()->addMenu(QStringLiteral("&Help"));
  menu->setToolTipsVisible(true);
  manual_en_ =
      command(menu, QStringLiteral("User Manual - English"), QStringLiteral("manuscript"),
              [this] { show_help(QStringLiteral("User Manual - English"), USER_MANUAL_EN); });
  manual_zh_ =
      command(menu, QStringLiteral("User Manual - Chinese"), QStringLiteral("manuscript"),
              [this] { show_help(QStringLiteral("User Manual - Chinese"), USER_MANUAL_ZH); });
  menu->addSeparator();
  acknowledgements_ =
      command(menu, QStringLiteral("Acknowledgements"), QStringLiteral("info"),
              [this] { show_help(QStringLiteral("Acknowledgements"), ACKNOWLEDGEMENTS); });
  menu->addSeparator();
  check_updates_ = command(menu, QStringLiteral("Check for Updates…"), QStringLiteral("refold"),
                           [this] { check_for_updates(); });
  about_ = command(menu, QStringLiteral("About Tessarin"), QStringLiteral("info"),
                   [this] { show_about(); });
}

void MainMenus::export_selected(ExportFormat format) {
  const ExportActionSpec& texts = export_action_spec(format);
  std::vector<StructurePayload> payloads;
  for (const auto& payload : window_->grid_->selected_payloads())
    if (payload) payloads.push_back(*payload);
  if (payloads.empty()) {
    QMessageBox::information(window_, QStringLiteral("Export structures"),
                             QStringLiteral("Select one or more structure cards first."));
    return;
  }
  QString path;
  ExportOptions options;
  if (format == ExportFormat::Pdf) {
    QString filter;
    std::tie(path, filter) = ask_save_path_and_filter(QString::fromUtf8(texts.dialog_title),
                                                      QString::fromUtf8(texts.default_file_name),
                                                      QString::fromUtf8(texts.filter));
    if (filter.contains(QStringLiteral("A4"))) options.page_size = PageSize::A4;
  } else {
    path =
        ask_save_path(QString::fromUtf8(texts.dialog_title),
                      QString::fromUtf8(texts.default_file_name), QString::fromUtf8(texts.filter));
  }
  if (path.isEmpty()) return;
  path = with_forced_extension(path, QString::fromUtf8(texts.extension));

  QString message;
  try {
    switch (format) {
      case ExportFormat::Pptx:
        export_payloads_to_pptx(payloads, path);
        break;
      case ExportFormat::Pdf:
        export_payloads_to_pdf(payloads, path, options);
        break;
      case ExportFormat::Png: {
        const QStringList written = export_payloads_to_png(payloads, path);
        message = QStringLiteral("Exported %1 PNG file(s) starting at %2")
                      .arg(written.size())
                      .arg(written.value(0));
        break;
      }
      case ExportFormat::Svg: {
        const QStringList written = export_payloads_to_svg(payloads, path);
        message = QStringLiteral("Exported %1 SVG file(s) starting at %2")
                      .arg(written.size())
                      .arg(written.value(0));
        break;
      }
    }
  } catch (const std::exception& e) {
    window_->report_error(QString::fromUtf8(texts.failure_prefix) + QString::fromUtf8(e.what()));
    return;
  }
  if (message.isEmpty()) {
    message = QStringLiteral("Exported %1 structure(s) to %2").arg(payloads.size()).arg(path);
  }
  window_->statusBar()->showMessage(message, 9000);
}

void MainMenus::export_structures() {
  std::vector<StructurePayload> payloads;
  for (const auto& payload : window_->grid_->selected_payloads())
    if (payload) payloads.push_back(*payload);
  if (payloads.empty()) {
    QMessageBox::information(window_, QStringLiteral("Export structures"),
                             QStringLiteral("Select one or more structure cards first."));
    return;
  }
  const QString filters = QStringList{QString::fromUtf8(VIENNA_FILTER),
                                      QString::fromUtf8(CT_FILTER), QString::fromUtf8(BPSEQ_FILTER)}
                              .join(QStringLiteral(";;"));
  auto [path, filter] = ask_save_path_and_filter(QStringLiteral("Export selected structures as"),
                                                 QStringLiteral("coilwork_structures.db"), filters);
  if (path.isEmpty()) return;
  // A name without one of the formats' extensions gets the extension of the chosen filter.
  const QString suffix = QFileInfo(path).suffix().toLower();
  static const QStringList known{"db", "dbn", "fa", "fasta", "vienna", "ct", "bpseq"};
  if (!known.contains(suffix)) {
    if (filter == QString::fromUtf8(CT_FILTER))
      path += QStringLiteral(".ct");
    else if (filter == QString::fromUtf8(BPSEQ_FILTER))
      path += QStringLiteral(".bpseq");
    else
      path += QStringLiteral(".db");
  }
  try {
    write_structure_file(payloads, path);
  } catch (const std::exception& e) {
    window_->report_error(QStringLiteral("Structure export failed: ") +
                          QString::fromUtf8(e.what()));
    return;
  }
  window_->statusBar()->showMessage(
      QStringLiteral("Exported %1 structure(s) to %2").arg(payloads.size()).arg(path), 9000);
}

void MainMenus::open_structures() {
  if (window_->fold_running()) return;
  const QString filters =
      QStringList{QStringLiteral("Structure files (*.db *.dbn *.fa *.fasta *.vienna *.ct *.bpseq)"),
                  QString::fromUtf8(VIENNA_FILTER), QString::fromUtf8(CT_FILTER),
                  QString::fromUtf8(BPSEQ_FILTER), QStringLiteral("All files (*)")}
          .join(QStringLiteral(";;"));
  const QString path = ask_open_path(QStringLiteral("Open structures"), filters);
  if (path.isEmpty()) return;
  const FoldRunSettings settings = window_->current_fold_settings();
  const StructureEnergyModel model{.engine_key = settings.key(),
                                   .gquad = settings.gquad,
                                   .conditions = window_->current_conditions()};
  bool evaluated = false;
  std::vector<StructurePayload> payloads;
  try {
    payloads = open_structure_file(path, model, &evaluated);
  } catch (const std::exception& e) {
    window_->report_error(QStringLiteral("Cannot open the structures: ") +
                          QString::fromUtf8(e.what()));
    return;
  }
  window_->switch_workspace(QStringLiteral("manual"));
  window_->grid_->set_structures(payloads);
  for (StructureCard* card : window_->grid_->cards()) window_->connect_card(card);
  window_->refresh_gquad_availability();
  window_->statusBar()->showMessage(
      QStringLiteral("Opened %1 structure(s) from %2; %3")
          .arg(payloads.size())
          .arg(QFileInfo(path).fileName())
          .arg(evaluated ? QStringLiteral("ΔG evaluated by the ViennaRNA model")
                         : QStringLiteral("ΔG as stated in the file")),
      9000);
}

void MainMenus::save_session() {
  QString path = ask_save_path(QStringLiteral("Save session"), QStringLiteral("session.tessarin"),
                               QString::fromUtf8(SESSION_FILTER));
  if (path.isEmpty()) return;
  path = with_forced_extension(path, QStringLiteral(".tessarin"));
  try {
    write_session_file(capture_session(*window_), path);
  } catch (const std::exception& e) {
    window_->report_error(QStringLiteral("Saving the session failed: ") +
                          QString::fromUtf8(e.what()));
    return;
  }
  window_->mark_unsaved(false);
  window_->statusBar()->showMessage(QStringLiteral("Session saved to %1").arg(path), 9000);
}

void MainMenus::open_session() {
  if (window_->fold_running()) return;
  const QString path =
      ask_open_path(QStringLiteral("Open session"),
                    QString::fromUtf8(SESSION_FILTER) + QStringLiteral(";;All files (*)"));
  if (path.isEmpty()) return;
  Session session;
  try {
    session = read_session_file(path);
  } catch (const std::exception& e) {
    window_->report_error(QStringLiteral("Cannot open the session: ") +
                          QString::fromUtf8(e.what()));
    return;
  }
  try {
    window_->switch_workspace(QStringLiteral("manual"));
    apply_session(*window_, session);
    for (StructureCard* card : window_->grid_->cards()) window_->connect_card(card);
    window_->mark_unsaved(false);
  } catch (const std::exception& e) {
    window_->report_error(QStringLiteral("Cannot open the session: ") +
                          QString::fromUtf8(e.what()));
    return;
  }
  window_->statusBar()->showMessage(
      QStringLiteral("Session opened from %1 (%2 card(s))").arg(path).arg(session.cards.size()),
      9000);
}

void MainMenus::show_help(const QString& title, const char* html) {
  HelpDialog dialog(title, QString::fromUtf8(html), window_);
  dialog.exec();
}

void MainMenus::show_about() {
  AboutDialog dialog(window_);
  dialog.exec();
}

void MainMenus::prompt_coverage_target() {
  IntSliderField* field = window_->coverage_target_field_;
  const std::optional<int> value =
      ask_integer(QStringLiteral("Coverage target"),
                  QStringLiteral("Cumulative probability target for the shown structures (%):"),
                  field->intValue(), 50, 99);
  if (!value) return;
  field->setValue(*value);
  window_->statusBar()->showMessage(
      QStringLiteral("Probability-coverage target set to %1%.").arg(*value), 4000);
}

void MainMenus::check_for_updates() { window_->update_manager_->check_for_updates_manually(); }

}  // namespace coilwork::gui
