#pragma once
// The main window's menu bar: import, the three exports, constraint and selection commands,
// fold and re-fold, the G-quadruplex details, the option flags without a widget on the page,
// workspace switching, the built-in help, the update check and the About box; and the export
// actions, help and About dialogs and coverage prompt the entries open.
//
// G-quad Details is enabled while a card shows a quadruplex (the window keeps it in step with
// its G-quad button).
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "coilwork/gui/app/file_names.hpp"

class QAction;
class QMenu;

namespace coilwork::gui {

class MainWindow;

enum class ExportFormat { Pptx, Pdf, Png, Svg };

// Dialog texts and rules of one export action.
struct ExportActionSpec {
  const char* dialog_title;
  const char* default_file_name;
  const char* filter;
  const char* extension;  // forced, with the dot
  const char* failure_prefix;
};
const ExportActionSpec& export_action_spec(ExportFormat format);

class MainMenus : public QObject {
  Q_OBJECT
 public:
  // Builds the menu bar of the window; the window's inputs and hidden flags must exist.
  explicit MainMenus(MainWindow* window);

  // The dialogs the actions open, replaceable so that tests can answer them.
  // (title, default file name, filter) -> chosen path, empty when cancelled.
  std::function<QString(const QString&, const QString&, const QString&)> ask_save_path;
  // (title, label, value, minimum, maximum) -> the number, absent when cancelled.
  std::function<std::optional<int>(const QString&, const QString&, int, int, int)> ask_integer;
  // (title, default file name, filters) -> (chosen path, chosen filter); empty when cancelled.
  std::function<std::pair<QString, QString>(const QString&, const QString&, const QString&)>
      ask_save_path_and_filter;
  // (title, filter) -> chosen path of an existing file, empty when cancelled.
  std::function<QString(const QString&, const QString&)> ask_open_path;

  // Export of the selected cards to the format, as the File menu and the Export button run it.
  void export_selected(ExportFormat format);
  // The selected cards as a structure file, its format by the chosen filter or extension.
  void export_structures();
  // A structure file opened as cards in the manual workspace.
  void open_structures();
  // The manual workspace written to, or restored from, a session file.
  void save_session();
  void open_session();
  void show_help(const QString& title, const char* html);
  void show_about();
  void prompt_coverage_target();
  void check_for_updates();

  QAction* import_action() const { return import_; }
  QAction* export_pptx_action() const { return export_pptx_; }
  QAction* export_pdf_action() const { return export_pdf_; }
  QAction* export_png_action() const { return export_png_; }
  QAction* export_svg_action() const { return export_svg_; }
  QAction* export_structures_action() const { return export_structures_; }
  QAction* open_structures_action() const { return open_structures_; }
  QAction* save_session_action() const { return save_session_; }
  QAction* open_session_action() const { return open_session_; }
  QAction* exit_action() const { return exit_; }
  QAction* clear_constraints_action() const { return clear_constraints_; }
  QAction* select_all_action() const { return select_all_; }
  QAction* clear_selection_action() const { return clear_selection_; }
  QAction* fold_action() const { return fold_; }
  QAction* refold_action() const { return refold_; }
  QAction* gquad_details_action() const { return gquad_details_; }
  QAction* mfold_preset_action() const { return mfold_preset_; }
  QAction* coverage_action() const { return coverage_; }
  QAction* coverage_target_action() const { return coverage_target_; }
  QAction* manual_view_action() const { return manual_view_; }
  QAction* batch_view_action() const { return batch_view_; }
  QAction* position_numbers_action() const { return position_numbers_; }
  QAction* auto_refold_action() const { return auto_refold_; }
  QAction* manual_en_action() const { return manual_en_; }
  QAction* manual_zh_action() const { return manual_zh_; }
  QAction* acknowledgements_action() const { return acknowledgements_; }
  QAction* check_updates_action() const { return check_updates_; }
  QAction* about_action() const { return about_; }

 private:
  void build_file_menu();
  void build_edit_menu();
  void build_analysis_menu();
  void build_view_menu();
  void build_help_menu();
  QAction* command(QMenu* menu, const QString& text, const QString& glyph,
                   std::function<void()> run);

  MainWindow* window_;
  QAction* import_ = nullptr;
  QAction* export_pptx_ = nullptr;
  QAction* export_pdf_ = nullptr;
  QAction* export_png_ = nullptr;
  QAction* export_svg_ = nullptr;
  QAction* export_structures_ = nullptr;
  QAction* open_structures_ = nullptr;
  QAction* save_session_ = nullptr;
  QAction* open_session_ = nullptr;
  QAction* exit_ = nullptr;
  QAction* clear_constraints_ = nullptr;
  QAction* select_all_ = nullptr;
  QAction* clear_selection_ = nullptr;
  QAction* fold_ = nullptr;
  QAction* refold_ = nullptr;
  QAction* gquad_details_ = nullptr;
  QAction* mfold_preset_ = nullptr;
  QAction* coverage_ = nullptr;
  QAction* coverage_target_ = nullptr;
  QAction* manual_view_ = nullptr;
  QAction* batch_view_ = nullptr;
  QAction* position_numbers_ = nullptr;
  QAction* auto_refold_ = nullptr;
  QAction* manual_en_ = nullptr;
  QAction* manual_zh_ = nullptr;
  QAction* acknowledgements_ = nullptr;
  QAction* check_updates_ = nullptr;
  QAction* about_ = nullptr;
};

}  // namespace coilwork::gui
