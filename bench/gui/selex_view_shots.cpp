// Screenshots of the batch workspace folding the rounds of a selection: the main window on the
// batch page with the rounds of bench/selex_simulate.py listed, primers and clustering set,
// after the run, sorted by abundance and then by enrichment. Prints the time the run took.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/selex_view_shots SIMDIR OUTDIR [FAMILIES]
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "coilwork/gui/batch_view/batch_view.hpp"
#include "coilwork/gui/main_window/main_window.hpp"

namespace {

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void shoot(QWidget& window, const QString& path) {
  settle(1500);
  window.grab().save(path);
  std::printf("%s\n", path.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: selex_view_shots SIMDIR OUTDIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString sim = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  std::map<std::string, std::string> design;
  std::ifstream in((sim + "/design.tsv").toStdString());
  for (std::string k, v; in >> k >> v;) design[k] = v;

  coilwork::gui::MainWindow window;
  window.resize(1560, 960);
  window.show();
  window.switch_workspace(QStringLiteral("batch"));
  coilwork::gui::BatchView& view =
      *window.findChild<coilwork::gui::BatchView*>(QStringLiteral("batchView"));
  view.engine_box()->setCurrentIndex(view.engine_box()->findData(QStringLiteral("seqfold")));
  view.set_rounds({sim + "/round1.fastq.gz", sim + "/round2.fastq.gz", sim + "/round3.fastq.gz"});
  view.trim_5_edit()->setText(QString::fromStdString(design["primer_5"]));
  view.trim_3_edit()->setText(QString::fromStdString(design["primer_3"]));
  view.quality_box()->setValue(20);
  if (argc > 3) view.families_box()->setValue(std::atoi(argv[3]));
  shoot(window, out + "/1-rounds-set.png");

  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QObject::connect(&view, &coilwork::gui::BatchView::sig_import_finished, &loop, &QEventLoop::quit);
  if (!view.fold_rounds()) return 1;
  loop.exec();
  std::printf("rounds counted, clustered and folded in %.1f s\n", clock.elapsed() / 1000.0);
  shoot(window, out + "/2-by-abundance.png");
  view.sort_box()->setCurrentIndex(1);
  shoot(window, out + "/3-by-enrichment.png");
  view.scroll_area()->verticalScrollBar()->setValue(
      view.scroll_area()->verticalScrollBar()->maximum() / 2);
  shoot(window, out + "/4-scrolled.png");
  return 0;
}
