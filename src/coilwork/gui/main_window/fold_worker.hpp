#pragma once
// One fold road run on a worker thread, so the window keeps painting and answering while the
// engines work. The worker touches no widget: it reports progress and status texts through
// queued signals, and its outcome is read on the GUI thread after sig_finished. A Cancel asks
// the folders to stop through the run's stop token; they stop at their next row.
#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "coilwork/cancel.hpp"
#include "coilwork/gui/main_window/fold_run.hpp"
#include "coilwork/models.hpp"

class QThread;

namespace coilwork::gui {

class FoldWorker : public QObject {
  Q_OBJECT

 public:
  FoldWorker(FoldRequest request, FoldRunSettings settings,
             std::set<std::pair<int, int>> hard_constraints, QObject* parent = nullptr);
  // Stops a run still under way and waits for its thread.
  ~FoldWorker() override;

  void start();
  // Asks the run to stop; sig_finished follows once the folders noticed.
  void cancel();
  bool cancel_requested() const { return token_.stop_requested(); }
  // Blocks until the worker thread has ended (the window's close does this after a cancel).
  void wait();
  bool running() const;

  // Valid after sig_finished: the outcome, or the failure, or neither when it was cancelled.
  const std::optional<FoldRunOutcome>& outcome() const { return outcome_; }
  const std::optional<std::string>& error() const { return error_; }
  bool cancelled() const { return cancelled_; }

 signals:
  void sig_progress(long long done, long long total);
  void sig_status(const QString& text, int timeout_ms);
  void sig_finished();

 private:
  void run();  // on the worker thread

  FoldRequest request_;
  FoldRunSettings settings_;
  std::set<std::pair<int, int>> hard_constraints_;
  StopToken token_;
  QThread* thread_ = nullptr;
  std::optional<FoldRunOutcome> outcome_;
  std::optional<std::string> error_;
  bool cancelled_ = false;
};

}  // namespace coilwork::gui
