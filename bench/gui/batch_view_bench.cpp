// Batch workspace: time from Import to the last card for a FASTQ of unique 40–80-nt reads at
// 1 and 2 jobs (quadsalt, fast path, the view's defaults), and the longest the GUI thread was
// kept from its event loop during each run, measured by a 5 ms timer. Runs offscreen.
//
//   QT_QPA_PLATFORM=offscreen build/bench/batch_view_bench [--reads N]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "coilwork/gui/batch_view/batch_view.hpp"

namespace {

std::string write_reads(int n) {
  std::mt19937 rng(11);
  const auto path = std::filesystem::temp_directory_path() / "tessarin-batch-view-bench.fastq";
  std::ofstream out(path);
  for (int i = 0; i < n; ++i) {
    const int length = 40 + static_cast<int>(rng() % 41);
    std::string seq;
    for (int k = 0; k < length; ++k) seq += "ACGT"[rng() % 4];
    out << "@r" << i << "\n" << seq << "\n+\n" << std::string(seq.size(), 'I') << "\n";
  }
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  int reads = 1000;
  for (int k = 1; k + 1 < argc; ++k)
    if (!std::strcmp(argv[k], "--reads")) reads = std::atoi(argv[k + 1]);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const std::string file = write_reads(reads);
  std::printf("%-6s %12s %12s %14s\n", "jobs", "seconds", "items/s", "max block ms");
  for (const int jobs : {1, 2}) {
    coilwork::gui::BatchView view;
    view.resize(1400, 900);
    view.show();
    view.set_jobs(jobs);
    QElapsedTimer clock, tick;
    qint64 max_gap = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { max_gap = std::max(max_gap, tick.restart()); });
    QEventLoop loop;
    QObject::connect(&view, &coilwork::gui::BatchView::sig_import_finished, &loop,
                     &QEventLoop::quit);
    clock.start();
    tick.start();
    probe.start(5);
    view.import_path(QString::fromStdString(file));
    loop.exec();
    const double seconds = clock.elapsed() / 1000.0;
    probe.stop();
    std::printf("%-6d %12.2f %12.1f %14lld\n", jobs, seconds, reads / seconds,
                static_cast<long long>(max_gap));
  }
  std::filesystem::remove(file);
  return 0;
}
