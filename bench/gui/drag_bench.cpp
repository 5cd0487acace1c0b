// Frame time of dragging a base in the zoom window on an 80-nt structure: one mouse move (the
// base, its bonds, backbone, tags and ticks follow) plus the repaint it causes, next to a repaint
// of the same window with nothing moved, so the cost of the drag itself shows as a ratio. A frame
// well under 16 ms keeps a drag smooth at 60 Hz. Runs offscreen.
//
//   QT_QPA_PLATFORM=offscreen build/bench/drag_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "coilwork/gui/structure/zoom_dialog.hpp"

namespace {

using coilwork::gui::StructurePayload;
using coilwork::gui::ZoomDialog;

// An 80-nt SELEX construct (primers around a 40-nt aptamer) and a multibranch fold of it.
StructurePayload construct_80() {
  StructurePayload p;
  p.sequence = "ATCCAGAGTGACGCAGCAGACACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGTTGGACACGGTGGCTTAGTCG";
  p.dot_bracket =
      ".......(((.((.(((........))).)).)))...((((..((((.((.(((......))))).)))))))).....";
  p.title = "80-nt construct";
  p.show_position_ticks = true;
  return p;
}

void send_mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton, buttons,
                    Qt::NoModifier, QPointingDevice::primaryPointingDevice());
  QApplication::sendEvent(target, &event);
}

struct Window {
  Window() : dialog(construct_80()) {
    dialog.show();
    QApplication::processEvents();
    dialog.view()->fit_structure();
  }
  QWidget* viewport() { return dialog.view()->viewport(); }
  QPoint base_point(int index) {
    return dialog.view()->mapFromScene(dialog.scene()->nucleotide_items().at(index)->pos());
  }
  ZoomDialog dialog;
};

void BM_DragFrame(benchmark::State& state) {
  Window w;
  const QPoint start = w.base_point(45);
  send_mouse(w.viewport(), QEvent::MouseButtonPress, start, Qt::LeftButton);
  const QPointF before = w.dialog.scene()->nucleotide_items()[45]->pos();
  int step = 0;
  for (auto _ : state) {
    // A small circle around the start point, one step per frame.
    const QPoint at = start + QPoint((step % 8) < 4 ? 6 : -6, (step % 4) < 2 ? 5 : -5);
    ++step;
    send_mouse(w.viewport(), QEvent::MouseMove, at, Qt::LeftButton);
    w.viewport()->repaint();
  }
  send_mouse(w.viewport(), QEvent::MouseButtonRelease, start, Qt::NoButton);
  if (w.dialog.scene()->nucleotide_items()[45]->pos() == before && step > 1) {
    throw std::runtime_error("the drag did not move the base");
  }
}

void BM_StillFrame(benchmark::State& state) {
  Window w;
  for (auto _ : state) w.viewport()->repaint();
}

BENCHMARK(BM_DragFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StillFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
