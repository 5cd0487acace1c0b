// Click-to-cards time of the main window with the default options (quadsalt, fast backend,
// suboptimals on) for a 40-nt aptamer and an 80-nt SELEX construct, next to the headless fold
// road alone, so the share of card drawing shows. Runs offscreen.
//
//   QT_QPA_PLATFORM=offscreen build-foldrun/bench/fold_run_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "coilwork/gui/main_window/fold_run.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"

namespace {

using coilwork::gui::MainWindow;

// A 40-nt aptamer, and the same inside 20-nt primers as an 80-nt library construct.
const std::string APTAMER_40 = "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT";
const std::string CONSTRUCT_80 = "ATCCAGAGTGACGCAGCAGA" + APTAMER_40 + "TGGACACGGTGGCTTAGTCG";

const std::string& sequence_for(int length) { return length == 40 ? APTAMER_40 : CONSTRUCT_80; }

void BM_ClickToCards(benchmark::State& state) {
  MainWindow window;
  window.show();
  window.findChild<QLineEdit*>(QStringLiteral("sequenceEdit"))
      ->setText(QString::fromStdString(sequence_for(state.range(0))));
  QApplication::processEvents();
  bool displayed = false;
  QObject::connect(&window, &MainWindow::sig_fold_finished, [&](bool ok) { displayed = ok; });
  std::size_t cards = 0;
  for (auto _ : state) {
    displayed = false;
    window.findChild<QPushButton*>(QStringLiteral("foldButton"))
        ->click();  // the run goes to a worker thread; wait for its cards
    while (window.fold_running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!displayed) throw std::runtime_error("the fold did not reach the cards");
    cards = window.findChild<coilwork::gui::StructureGrid*>(QStringLiteral("structureGrid"))
                ->cards()
                .size();
  }
  state.counters["cards"] = static_cast<double>(cards);
}

void BM_HeadlessFoldRoad(benchmark::State& state) {
  const coilwork::FoldRequest request = coilwork::gui::build_fold_request(
      sequence_for(state.range(0)),
      {.temp_c = 25.0, .na_m = 0.5, .mg_m = 0.01, .k_m = 0.005, .ca_m = 0.0});
  const coilwork::gui::FoldRunSettings settings;  // the window's defaults
  for (auto _ : state) {
    auto outcome = coilwork::gui::run_fold(request, settings, {});
    benchmark::DoNotOptimize(outcome);
  }
}

BENCHMARK(BM_ClickToCards)
    ->Arg(40)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HeadlessFoldRoad)
    ->Arg(40)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
