#pragma once
// Connects the headless updater to the main window: silent automatic checks, manual checks
// that report every outcome, the update dialog, the download with its progress dialog, the
// install-now question and the hand-over to the applier followed by quitting.
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "coilwork/gui/update/update_workers.hpp"
#include "coilwork/updater/core.hpp"

class QMainWindow;

namespace coilwork::gui {

class UpdateManager : public QObject {
  Q_OBJECT
 public:
  explicit UpdateManager(QMainWindow* window);
  ~UpdateManager() override;

  // The only entry point of a check; an automatic check stays silent unless it finds an
  // update the user has not skipped.
  void check(bool manual = false);
  // The start hook: a silent check `delay_ms` after the window was built.
  void schedule_automatic_check(int delay_ms = 2500);

  // Seams for the platform, the hand-over and quitting (the defaults are the real ones).
  // Online updates run on Windows, and elsewhere with the development opt-in (the portable
  // applier carries them out there).
  bool platform_supported() const;
  void set_platform_supported(bool supported) { platform_override_ = supported; }
  // An installation the system's package manager updates keeps the updater off.
  bool package_managed() const;
  void set_package_managed(bool managed) { package_override_ = managed; }
  // What a manual check says where the application does not update itself.
  static QString unsupported_platform_text();
  void set_running_version(std::string version) { running_version_ = std::move(version); }
  void set_apply_function(std::function<void(const coilwork::updater::PreparedUpdate&)> f) {
    apply_ = std::move(f);
  }
  void set_quit_function(std::function<void()> f) { quit_ = std::move(f); }

  bool check_running() const { return !check_worker_.isNull(); }
  bool download_running() const { return !download_worker_.isNull(); }
  QProgressDialog* progress_dialog() const { return progress_; }
  DownloadWorker* download_worker() const { return download_worker_; }

 public slots:
  // Help > "Check for Updates…".
  void check_for_updates_manually() { check(true); }

 private:
  void on_found(const coilwork::updater::UpdateInfo& info, bool manual);
  void on_none(bool manual);
  void on_check_failed(const QString& message, bool manual);
  void start_download(const coilwork::updater::UpdateInfo& info);
  void on_progress(qint64 done, qint64 total);
  void on_ready(const coilwork::updater::PreparedUpdate& prepared);
  void on_download_failed(const QString& message);
  void on_cancelled();
  void close_progress();
  void show_status(const QString& text, int timeout_ms);

  QMainWindow* window_;
  QPointer<CheckWorker> check_worker_;
  QPointer<DownloadWorker> download_worker_;
  QPointer<QProgressDialog> progress_;
  std::optional<bool> platform_override_;
  std::optional<bool> package_override_;
  std::string running_version_;
  std::function<void(const coilwork::updater::PreparedUpdate&)> apply_;
  std::function<void()> quit_;
};

}  // namespace coilwork::gui
