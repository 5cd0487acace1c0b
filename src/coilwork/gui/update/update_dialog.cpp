/*
 * Shows a modal dialog that offers an update, built in the constructor from the update info and
 * the running version, and turns the button pressed into a Choice. choose() runs the dialog and
 * returns that choice. A mandatory update gets no Skip or Later button, so only Download or
 * closing the window ends it.
 */
#include "coilwork/gui/update/update_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace coilwork::gui {

UpdateAvailableDialog::UpdateAvailableDialog(const coilwork::updater::UpdateInfo& info,
                                             const QString& running_version, QWidget* parent)
    : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("Tessarin — Software Update"));
  setMinimumWidth(480);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);

  const QString version = QString::fromStdString(info.version);
  // The label is rich text, so the version is escaped to show any markup in it as plain letters.
  auto* headline = new QLabel(QStringLiteral("<b>A new version of Tessarin is available — v%1</b>")
                                  .arg(version.toHtmlEscaped()),
                              this);
  headline->setTextFormat(Qt::RichText);
  layout->addWidget(headline);

  QString current = QStringLiteral("You have v") + running_version + QStringLiteral(".");
  if (!info.pub_date.empty())
    current += QStringLiteral("   Released ") + QString::fromStdString(info.pub_date) +
               QStringLiteral(".");
  auto* current_label = new QLabel(current, this);
  // Plain text, so the release date is never read as markup.
  current_label->setTextFormat(Qt::PlainText);
  layout->addWidget(current_label);

  if (info.mandatory) {
    auto* required = new QLabel(QStringLiteral("This is a required update."), this);
    required->setStyleSheet(QStringLiteral("color: #b3275b;"));
    layout->addWidget(required);
  }

  if (!info.notes.empty()) {
    notes_ = new QTextBrowser(this);
    notes_->setOpenExternalLinks(true);
    const QString notes = QString::fromStdString(info.notes);
    notes_->setMarkdown(notes);
    // If the Markdown renders to no visible text, the raw notes are shown instead, so the box is
    // never blank.
    if (notes_->toPlainText().trimmed().isEmpty()) notes_->setPlainText(notes);
    notes_->setMinimumHeight(140);
    notes_->setMaximumHeight(260);
    layout->addWidget(notes_);
  }

  auto* buttons = new QHBoxLayout();
  if (!info.mandatory) {
    skip_ = new QPushButton(QStringLiteral("Skip This Version"), this);
    buttons->addWidget(skip_);
    buttons->addStretch(1);
    later_ = new QPushButton(QStringLiteral("Later"), this);
    buttons->addWidget(later_);
    connect(skip_, &QPushButton::clicked, this, [this] {
      choice_ = Skip;
      accept();
    });
    connect(later_, &QPushButton::clicked, this, [this] {
      choice_ = Later;
      reject();
    });
  } else {
    buttons->addStretch(1);
  }
  // "&&" shows one literal ampersand, because a single "&" would mark a shortcut letter.
  download_ = new QPushButton(QStringLiteral("Download && Install"), this);
  download_->setDefault(true);
  download_->setAutoDefault(true);
  buttons->addWidget(download_);
  connect(download_, &QPushButton::clicked, this, [this] {
    choice_ = Download;
    accept();
  });
  layout->addLayout(buttons);
}

UpdateAvailableDialog::Choice UpdateAvailableDialog::choose() {
  // Preset to Later, because Esc or the close button rejects without setting choice_.
  choice_ = Later;
  exec();
  return choice_;
}

}  // namespace coilwork::gui
