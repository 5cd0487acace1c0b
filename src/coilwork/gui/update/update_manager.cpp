#include "coilwork/gui/update/update_manager.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "coilwork/gui/update/update_dialog.hpp"
#include "coilwork/gui/update/update_workers.hpp"
#include "coilwork/updater/config.hpp"
#include "coilwork/updater/util.hpp"
#include "coilwork/version.hpp"

namespace coilwork::gui {

namespace up = coilwork::updater;

namespace {

const QString BOX_TITLE = QStringLiteral("Tessarin — Software Update");

}  // namespace

UpdateManager::UpdateManager(QMainWindow* window)
    : QObject(window),
      window_(window),
      running_version_(coilwork::VERSION),
      apply_([](const up::PreparedUpdate& p) { up::apply_and_exit(p); }),
      quit_([] { QApplication::quit(); }) {
  qRegisterMetaType<up::UpdateInfo>();
  qRegisterMetaType<up::PreparedUpdate>();
}

UpdateManager::~UpdateManager() {
  // Workers block in network calls; the process may end while one runs, so they are asked to
  // stop and waited for rather than destroyed while running.
  if (download_worker_) {
    download_worker_->cancel();
    download_worker_->wait();
  }
  if (check_worker_) check_worker_->wait();
}

bool UpdateManager::platform_supported() const {
  if (platform_override_) return *platform_override_;
#ifdef _WIN32
  return true;
#else
  return up::dev_enabled();
#endif
}

bool UpdateManager::package_managed() const {
  return package_override_ ? *package_override_ : up::package_managed();
}

void UpdateManager::schedule_automatic_check(int delay_ms) {
  QTimer::singleShot(delay_ms, this, [this] { check(false); });
}

void UpdateManager::show_status(const QString& text, int timeout_ms) {
  if (window_) window_->statusBar()->showMessage(text, timeout_ms);
}

QString UpdateManager::unsupported_platform_text() {
#if defined(__APPLE__)
  return QStringLiteral(
      "Tessarin does not update itself on macOS.\nDownload the latest Tessarin from the website.");
#else
  return QStringLiteral(
      "Tessarin does not update itself on this system, and this copy was not installed by a "
      "package manager.\nDownload the latest Tessarin from the website, or install it with "
      "your system's package manager so that it is updated with the rest of the system.");
#endif
}

void UpdateManager::check(bool manual) {
  try {
    if (package_managed()) {
      if (manual)
        QMessageBox::information(window_, BOX_TITLE,
                                 QString::fromUtf8(up::PACKAGE_MANAGED_MESSAGE));
      return;
    }
    // Without a server there is nothing to check on any system; say so before anything else.
    if (!up::is_configured()) {
      if (manual)
        QMessageBox::information(
            window_, BOX_TITLE,
            QStringLiteral("No update server is configured in this build, so Tessarin cannot "
                           "check for updates."));
      return;
    }
    if (!platform_supported()) {
      if (manual) QMessageBox::information(window_, BOX_TITLE, unsupported_platform_text());
      return;
    }
    if (!up::is_frozen() && !up::dev_enabled()) {
      if (manual)
        QMessageBox::information(window_, BOX_TITLE,
                                 QStringLiteral("Auto-update runs from an installed build.\nYou're "
                                                "running from source — pull the repo instead."));
      return;
    }
    if (check_worker_) return;
    if (download_worker_) {
      if (manual)
        QMessageBox::information(window_, BOX_TITLE,
                                 QStringLiteral("An update is already downloading."));
      return;
    }
    auto* worker = new CheckWorker(running_version_, manual);
    connect(worker, &CheckWorker::found, this,
            [this, manual](const up::UpdateInfo& info) { on_found(info, manual); });
    connect(worker, &CheckWorker::none, this, [this, manual] { on_none(manual); });
    connect(worker, &CheckWorker::failed, this,
            [this, manual](const QString& message) { on_check_failed(message, manual); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    check_worker_ = worker;
    if (manual) show_status(QStringLiteral("Checking for updates…"), 4000);
    worker->start();
  } catch (const std::exception& e) {
    // The updater never disturbs the rest of the application.
    if (manual) on_check_failed(QString::fromStdString(e.what()), manual);
  }
}

void UpdateManager::on_found(const up::UpdateInfo& info, bool manual) {
  if (!manual && !info.mandatory && up::is_skipped(info.version)) return;
  UpdateAvailableDialog dialog(info, QString::fromStdString(running_version_), window_);
  switch (dialog.choose()) {
    case UpdateAvailableDialog::Download:
      start_download(info);
      break;
    case UpdateAvailableDialog::Skip:
      up::skip_version(info.version);
      break;
    case UpdateAvailableDialog::Later:
      break;
  }
}

void UpdateManager::on_none(bool manual) {
  if (manual)
    QMessageBox::information(window_, BOX_TITLE,
                             QStringLiteral("You're up to date (v") +
                                 QString::fromStdString(running_version_) + QStringLiteral(")."));
}

void UpdateManager::on_check_failed(const QString& message, bool manual) {
  if (manual)
    QMessageBox::warning(window_, QStringLiteral("Update check failed"),
                         QStringLiteral("Could not reach the update server.\n\n") + message);
}

void UpdateManager::start_download(const up::UpdateInfo& info) {
  auto* dialog = new QProgressDialog(QStringLiteral("Preparing update…"), QStringLiteral("Cancel"),
                                     0, 100, window_);
  dialog->setWindowTitle(QStringLiteral("Downloading v") + QString::fromStdString(info.version));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAutoClose(false);
  dialog->setAutoReset(false);
  dialog->setMinimumDuration(0);
  dialog->setMinimumWidth(420);
  dialog->setValue(0);
  dialog->show();
  progress_ = dialog;

  auto* worker = new DownloadWorker(info, running_version_);
  connect(worker, &DownloadWorker::phase, dialog, &QProgressDialog::setLabelText);
  connect(worker, &DownloadWorker::progress, this, &UpdateManager::on_progress);
  connect(worker, &DownloadWorker::ready, this, &UpdateManager::on_ready);
  connect(worker, &DownloadWorker::failed, this, &UpdateManager::on_download_failed);
  connect(worker, &DownloadWorker::cancelled, this, &UpdateManager::on_cancelled);
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  // The flag is atomic; the call runs on the GUI thread and the worker polls it.
  connect(
      dialog, &QProgressDialog::canceled, worker, [worker] { worker->cancel(); },
      Qt::DirectConnection);
  download_worker_ = worker;
  worker->start();
}

void UpdateManager::on_progress(qint64 done, qint64 total) {
  if (!progress_) return;
  if (total > 0) {
    progress_->setLabelText(QStringLiteral("Downloading…  ") +
                            QString::fromStdString(up::human_size(done)) + QStringLiteral(" / ") +
                            QString::fromStdString(up::human_size(total)));
    progress_->setRange(0, 100);
    // Last: a window-modal progress dialog processes pending events inside setValue, which
    // may finish the download and close the dialog.
    progress_->setValue(static_cast<int>(done * 100 / total));
  } else {
    progress_->setRange(0, 0);
  }
}

void UpdateManager::close_progress() {
  if (progress_) {
    progress_->close();
    progress_->deleteLater();
  }
  progress_ = nullptr;
}

void UpdateManager::on_ready(const up::PreparedUpdate& prepared) {
  close_progress();
  QMessageBox box(window_);
  box.setIcon(QMessageBox::Information);
  box.setWindowTitle(QStringLiteral("Ready to Install"));
  box.setText(QStringLiteral("Tessarin v") + QString::fromStdString(prepared.info.version) +
              QStringLiteral(" has been downloaded."));
  const QString route = prepared.mode == "delta" ? QStringLiteral("incremental update")
                                                 : QStringLiteral("full installer");
  box.setInformativeText(QStringLiteral("Downloaded as ") + route +
                         QStringLiteral(". The app will close and reopen to finish installing."));
  auto* restart = box.addButton(QStringLiteral("Restart Now"), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
  box.setDefaultButton(restart);
  box.exec();
  if (box.clickedButton() != restart) return;
  try {
    apply_(prepared);
  } catch (const std::exception& e) {
    QMessageBox::critical(
        window_, QStringLiteral("Update failed"),
        QStringLiteral("Could not start the installer.\n\n") + QString::fromStdString(e.what()));
    return;
  }
  quit_();
}

void UpdateManager::on_download_failed(const QString& message) {
  close_progress();
  QMessageBox::warning(window_, QStringLiteral("Download failed"),
                       QStringLiteral("The update could not be downloaded.\n\n") + message);
}

void UpdateManager::on_cancelled() {
  close_progress();
  show_status(QStringLiteral("Update cancelled"), 4000);
}

}  // namespace coilwork::gui
