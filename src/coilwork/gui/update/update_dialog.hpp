#pragma once
// "A new version of Tessarin is available": version, release date, notes and the choice.
#include <QDialog>

#include "coilwork/updater/core.hpp"

class QPushButton;
class QTextBrowser;

namespace coilwork::gui {

class UpdateAvailableDialog : public QDialog {
  Q_OBJECT
 public:
  enum Choice { Later = 0, Download = 1, Skip = 2 };

  UpdateAvailableDialog(const coilwork::updater::UpdateInfo& info, const QString& running_version,
                        QWidget* parent = nullptr);

  // Runs the dialog modally; closing it without a button counts as Later.
  Choice choose();
  Choice choice() const { return choice_; }

  QPushButton* skip_button() const { return skip_; }
  QPushButton* later_button() const { return later_; }
  QPushButton* download_button() const { return download_; }
  QTextBrowser* notes_view() const { return notes_; }

 private:
  Choice choice_ = Later;
  QPushButton* skip_ = nullptr;
  QPushButton* later_ = nullptr;
  QPushButton* download_ = nullptr;
  QTextBrowser* notes_ = nullptr;
};

}  // namespace coilwork::gui
