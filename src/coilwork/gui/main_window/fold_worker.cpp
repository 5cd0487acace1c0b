#include "coilwork/gui/main_window/fold_worker.hpp"

#include <QThread>
#include <iostream>

namespace coilwork::gui {

FoldWorker::FoldWorker(FoldRequest request, FoldRunSettings settings,
                       std::set<std::pair<int, int>> hard_constraints, QObject* parent)
    : QObject(parent),
      request_(std::move(request)),
      settings_(std::move(settings)),
      hard_constraints_(std::move(hard_constraints)) {}

FoldWorker::~FoldWorker() {
  if (thread_) {
    cancel();
    thread_->wait();
    delete thread_;
  }
}

void FoldWorker::start() {
  if (thread_) return;
  thread_ = QThread::create([this] { run(); });
  thread_->setObjectName(QStringLiteral("fold"));
  // Queued to this object's (the GUI) thread; the results are complete by then.
  connect(thread_, &QThread::finished, this, [this] {
    thread_->wait();
    emit sig_finished();
  });
  thread_->start();
}

void FoldWorker::cancel() { token_.request_stop(); }

void FoldWorker::wait() {
  if (thread_) thread_->wait();
}

bool FoldWorker::running() const { return thread_ && thread_->isRunning(); }

void FoldWorker::run() {
  const StopScope scope(token_);
  FoldRunHooks hooks;
  // Signals emitted here reach the window through queued connections.
  hooks.on_progress = [this](long long done, long long total) { emit sig_progress(done, total); };
  hooks.on_status = [this](const std::string& text, int timeout_ms) {
    emit sig_status(QString::fromStdString(text), timeout_ms);
  };
  try {
    FoldRunOutcome outcome = run_fold(request_, settings_, hard_constraints_, hooks);
    if (token_.stop_requested()) {
      cancelled_ = true;  // stopped after the last check: the result is dropped all the same
    } else {
      outcome_ = std::move(outcome);
    }
  } catch (const FoldCancelled&) {
    cancelled_ = true;
  } catch (const std::exception& e) {
    if (token_.stop_requested()) {
      cancelled_ = true;
    } else {
      std::cerr << "[main_window] fold failed: " << e.what() << std::endl;
      error_ = e.what();
    }
  } catch (...) {
    std::cerr << "[main_window] fold failed: unknown error" << std::endl;
    error_ = "unknown error";
  }
}

}  // namespace coilwork::gui
