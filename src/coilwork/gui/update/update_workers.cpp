#include "coilwork/gui/update/update_workers.hpp"

#include <exception>

namespace coilwork::gui {

namespace up = coilwork::updater;

CheckWorker::CheckWorker(std::string running_version, bool manual)
    : running_version_(std::move(running_version)), manual_(manual) {}

void CheckWorker::run() {
  // Nothing thrown here may leave the thread: every outcome is a signal.
  try {
    const auto info = up::check_for_update(running_version_, manual_);
    if (info)
      emit found(*info);
    else
      emit none();
  } catch (const std::exception& e) {
    emit failed(QString::fromStdString(e.what()));
  } catch (...) {
    emit failed(QStringLiteral("unknown error"));
  }
}

DownloadWorker::DownloadWorker(up::UpdateInfo info, std::string running_version)
    : info_(std::move(info)), running_version_(std::move(running_version)) {}

void DownloadWorker::run() {
  try {
    emit phase(QStringLiteral("Preparing update…"));
    up::PreparedUpdate prepared = up::plan_update(info_, running_version_);
    emit phase(QStringLiteral("Downloading…"));
    up::StageOptions options;
    options.progress = [this](std::int64_t done, std::int64_t total) {
      emit progress(static_cast<qint64>(done), static_cast<qint64>(total));
    };
    options.cancel = [this] { return cancel_.load(); };
    up::stage(prepared, options);
    emit ready(prepared);
  } catch (const up::UpdateCancelled&) {
    emit cancelled();
  } catch (const std::exception& e) {
    emit failed(QString::fromStdString(e.what()));
  } catch (...) {
    emit failed(QStringLiteral("unknown error"));
  }
}

}  // namespace coilwork::gui
