#pragma once
// The update check and the download run on worker threads; they touch no widget and report
// through signals, which reach the GUI thread queued.
#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <string>

#include "coilwork/updater/core.hpp"

Q_DECLARE_METATYPE(coilwork::updater::UpdateInfo)
Q_DECLARE_METATYPE(coilwork::updater::PreparedUpdate)

namespace coilwork::gui {

class CheckWorker : public QThread {
  Q_OBJECT
 public:
  // A manual check reports an unreachable server as a failure; an automatic one stays silent.
  CheckWorker(std::string running_version, bool manual);

 signals:
  void found(const coilwork::updater::UpdateInfo& info);
  void none();
  void failed(const QString& message);

 protected:
  void run() override;

 private:
  std::string running_version_;
  bool manual_;
};

class DownloadWorker : public QThread {
  Q_OBJECT
 public:
  DownloadWorker(coilwork::updater::UpdateInfo info, std::string running_version);
  // Set by the GUI thread, read by the worker between files.
  void cancel() { cancel_ = true; }
  bool cancel_requested() const { return cancel_; }

 signals:
  void phase(const QString& text);
  void progress(qint64 done, qint64 total);
  void ready(const coilwork::updater::PreparedUpdate& prepared);
  void failed(const QString& message);
  void cancelled();

 protected:
  void run() override;

 private:
  coilwork::updater::UpdateInfo info_;
  std::string running_version_;
  std::atomic<bool> cancel_{false};
};

}  // namespace coilwork::gui
