// How long the GUI thread is kept from its event loop while the main window folds, and how
// long a Cancel takes to end a running fold. A 5 ms timer ticks on the GUI thread for the
// whole run; the longest gap between two ticks is the longest freeze a user could notice.
// Reported separately for the fold itself (worker thread) and the drawing of the cards (GUI
// thread, interleaved with event processing). Runs offscreen.
//
//   QT_QPA_PLATFORM=offscreen build/bench/fold_responsiveness_bench
//   (GAP_TRACE=1 lists every gap over 60 ms with the progress shown at that moment.)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "coilwork/gui/main_window/main_window.hpp"

namespace {

using coilwork::gui::FoldCostEstimate;
using coilwork::gui::LongFoldChoice;
using coilwork::gui::MainWindow;

std::string random_dna(std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  for (std::size_t k = 0; k < length; ++k) out += "ACGT"[rng() % 4];
  return out;
}

// Folds long sequences with their suboptimals without asking.
class BenchWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;

 protected:
  LongFoldChoice confirm_long_fold(const FoldCostEstimate&) override {
    return LongFoldChoice::WithSuboptimals;
  }
};

// Lets a freshly shown window lay itself out and paint.
void settle() {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Longest gap between ticks of a 5 ms GUI-thread timer, split at the moment the progress bar
// switches to "Rendering…".
struct GapMeter {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 fold_gap = 0;
  qint64 render_gap = 0;
  bool rendering = false;

  explicit GapMeter(const MainWindow& window) {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this, &window] {
      const qint64 now = clock.elapsed();
      qint64& gap = rendering ? render_gap : fold_gap;
      if (std::getenv("GAP_TRACE") && now - last > 60)
        std::fprintf(stderr, "gap %lld ms at %lld ms (%s, bar %d/%d)\n", (long long)(now - last),
                     (long long)now, rendering ? "render" : "fold",
                     window.findChild<QProgressBar*>(QStringLiteral("foldProgress"))->value(),
                     window.findChild<QProgressBar*>(QStringLiteral("foldProgress"))->maximum());
      gap = std::max(gap, now - last);
      last = now;
      if (window.findChild<QProgressBar*>(QStringLiteral("foldProgress"))
              ->format()
              .startsWith(QStringLiteral("Rendering")))
        rendering = true;
    });
    clock.start();
    timer.start();
  }
};

void BM_GuiGapDuringFold(benchmark::State& state) {
  const std::string sequence = random_dna(static_cast<std::size_t>(state.range(0)), 17);
  qint64 fold_gap = 0, render_gap = 0;
  for (auto _ : state) {
    BenchWindow window;
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("sequenceEdit"))
        ->setText(QString::fromStdString(sequence));
    settle();  // the window's first paint is not part of the fold
    GapMeter meter(window);
    QElapsedTimer click;
    click.start();
    window.findChild<QPushButton*>(QStringLiteral("foldButton"))->click();
    if (std::getenv("GAP_TRACE"))
      std::fprintf(stderr, "click %lld ms\n", (long long)click.elapsed());
    while (window.fold_running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    fold_gap = std::max(fold_gap, meter.fold_gap);
    render_gap = std::max(render_gap, meter.render_gap);
  }
  state.counters["fold_max_gap_ms"] = static_cast<double>(fold_gap);
  state.counters["render_max_gap_ms"] = static_cast<double>(render_gap);
}

// The same meter over an idle window for two seconds: the noise floor of the machine (on a
// loaded machine the GUI thread waits for a core even when nothing blocks it).
void BM_GuiGapIdle(benchmark::State& state) {
  qint64 gap = 0;
  for (auto _ : state) {
    BenchWindow window;
    window.show();
    settle();
    GapMeter meter(window);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    gap = std::max(gap, meter.fold_gap);
  }
  state.counters["idle_max_gap_ms"] = static_cast<double>(gap);
}

void BM_CancelLatency(benchmark::State& state) {
  const std::string sequence = random_dna(static_cast<std::size_t>(state.range(0)), 23);
  qint64 worst = 0, worst_gap = 0;
  for (auto _ : state) {
    BenchWindow window;
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("sequenceEdit"))
        ->setText(QString::fromStdString(sequence));
    settle();  // the window's first paint is not part of the fold
    GapMeter meter(window);
    window.findChild<QPushButton*>(QStringLiteral("foldButton"))->click();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!window.fold_running()) throw std::runtime_error("the fold ended before the cancel");
    clock.restart();
    window.findChild<QPushButton*>(QStringLiteral("foldCancelButton"))->click();
    while (window.fold_running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    worst = std::max(worst, clock.elapsed());
    worst_gap = std::max(worst_gap, meter.fold_gap);
  }
  state.counters["cancel_ms"] = static_cast<double>(worst);
  state.counters["fold_max_gap_ms"] = static_cast<double>(worst_gap);
}

BENCHMARK(BM_GuiGapDuringFold)
    ->Arg(40)
    ->Arg(80)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_GuiGapIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CancelLatency)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
