#include "coilwork/gui/app/app.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <QFont>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSplashScreen>
#include <QTextOption>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include "coilwork/gui/app/crash_log.hpp"
#include "coilwork/gui/app/palette.hpp"
#include "coilwork/gui/app/warmup.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/version.hpp"

namespace coilwork::gui {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The stack at the point of the report, as readable text.
std::string current_trace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string text = "Traceback (most recent call first):\n";
  char** symbols = ::backtrace_symbols(frames, n);
  if (!symbols) return text;
  for (int k = 0; k < n; ++k) {
    text += "  ";
    text += symbols[k];
    text += '\n';
  }
  std::free(symbols);
  return text;
}

QFont font_of(const QStringList& families, double points, int weight) {
  QFont font;
  font.setFamilies(families);
  font.setPointSizeF(points);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace

TessarinApplication::TessarinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TessarinApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    report_unhandled_exception(std::current_exception());
    return false;
  }
}

void report_unhandled_exception(std::exception_ptr error) {
  try {
    std::string type_name = "unknown exception";
    std::string message;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      type_name = demangle(typeid(e).name());
      message = e.what();
    } catch (...) {
      if (auto* t = abi::__cxa_current_exception_type()) type_name = demangle(t->name());
    }
    const std::string trace = current_trace() + type_name + ": " + message + "\n";
    std::cerr << trace << std::flush;
    if (QApplication::instance()) {
      const std::string tail = trace.size() > 1800 ? trace.substr(trace.size() - 1800) : trace;
      QMessageBox::critical(nullptr, QStringLiteral("Tessarin — unhandled error"),
                            QString::fromStdString(type_name + ": " + message + "\n\n" + tail));
    }
  } catch (...) {
    // A failure while reporting is ignored: the application must live on.
  }
}

void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::string text = message.toStdString();
  append_crash_log_line("[Qt:" + std::to_string(static_cast<int>(type)) + "] " + text);
  std::fprintf(stderr, "[Qt] %s\n", text.c_str());
  std::fflush(stderr);
}

std::string initial_sequence(const std::vector<std::string>& args) {
  if (args.size() > 1 && !args[1].empty() && args[1][0] != '-') return args[1];
  if (args.size() > 1 && args[1].empty()) return args[1];
  return DEFAULT_SEQUENCE;
}

QPixmap compose_splash(double dpr) {
  const double r = std::max(1.0, dpr);
  QPixmap pixmap(static_cast<int>(620 * r), static_cast<int>(360 * r));
  pixmap.setDevicePixelRatio(r);
  pixmap.fill(QColor(NAVY));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);

  const QPixmap mark = app_pixmap(200, {.compact = true});
  if (!mark.isNull()) p.drawPixmap(40, 80, mark);

  const QString name = QStringLiteral("Tessarin");
  const QString first = name.left(4), second = name.mid(4);
  QFont f1 = font_of({"Inter Tight", "Inter", "Segoe UI"}, 44, QFont::Medium);
  f1.setLetterSpacing(QFont::PercentageSpacing, 96);
  QFont f2 = font_of({"Inter Tight", "Inter", "Segoe UI"}, 44, QFont::ExtraBold);
  f2.setLetterSpacing(QFont::PercentageSpacing, 94);
  p.setFont(f1);
  p.setPen(QColor(CREAM));
  p.drawText(QPointF(270, 130), first);
  const double advance = QFontMetricsF(f1).horizontalAdvance(first);
  p.setFont(f2);
  p.setPen(QColor(AMBER));
  p.drawText(QPointF(270 + advance, 130), second);

  QFont tag = font_of({"JetBrains Mono", "Consolas", "monospace"}, 10, QFont::Normal);
  tag.setLetterSpacing(QFont::AbsoluteSpacing, 3.0);
  p.setFont(tag);
  p.setPen(QColor(MIST));
  p.drawText(QPointF(272, 160), QStringLiteral("DNA APTAMER SECONDARY-STRUCTURE FOLDING"));

  p.setFont(font_of({"Segoe UI", "Inter", "sans-serif"}, 11, QFont::Normal));
  p.setPen(QColor("#c5cdd6"));
  QTextOption wrap;
  wrap.setWrapMode(QTextOption::WordWrap);
  p.drawText(
      QRectF(270, 188, 320, 100),
      QStringLiteral("Single-sequence folding, suboptimal structures,\nTarn Lab batch import, "
                     "editable m-fold-style diagrams."),
      wrap);

  p.setFont(font_of({"JetBrains Mono", "Consolas", "monospace"}, 9, QFont::Normal));
  p.setPen(QColor(MIST));
  p.drawText(QPointF(40, 332), QStringLiteral("v") + QString::fromLatin1(VERSION) +
                                   QStringLiteral("  ·  Tarn Lab  ·  loading folding engines…"));
  p.end();
  return pixmap;
}

int launch(int argc, char** argv) {
  // The arguments as strings, before Qt may rewrite argv.
  std::vector<std::string> args(argv, argv + argc);
  // Crash log and fatal-signal handler, before any Qt object exists.
  open_crash_log();
  // The Qt application (an existing instance is reused).
  std::unique_ptr<TessarinApplication> owned;
  QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    owned = std::make_unique<TessarinApplication>(argc, argv);
    app = owned.get();
  }
  // Name, version, organisation and icon of the application.
  QApplication::setApplicationName(QStringLiteral("Tessarin"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tessarin"));
  QApplication::setApplicationVersion(QString::fromLatin1(VERSION));
  QApplication::setOrganizationName(QStringLiteral("Tarn Lab"));
  try {
    const QIcon icon = app_icon();
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
  } catch (...) {}
  // Qt messages go to the crash log; exceptions escaping event handlers are caught in
  // TessarinApplication::notify.
  qInstallMessageHandler(qt_message_handler);
  // Say where the crash log is.
  std::printf("[tessarin-gui] crash log: %s\n", crash_log_path().c_str());
  std::fflush(stdout);

  try {
    // Splash screen while the engines load and the window is built.
    QSplashScreen splash(compose_splash(app->devicePixelRatio()), Qt::WindowStaysOnTopHint);
    splash.show();
    QApplication::processEvents();
    // Warm-up in the background. The thread is joined when launch returns or throws, so it
    // never runs while static objects (the parameter tables it reads) are destroyed at exit.
    const std::jthread warm_up(warm_up_folding);
    // The main window replaces the splash.
    MainWindow window(QString::fromStdString(initial_sequence(args)));
    window.show();
    splash.finish(&window);
    // The event loop, until the last window closes.
    return QApplication::exec();
  } catch (...) {
    report_unhandled_exception(std::current_exception());
    return 1;
  }
}

}  // namespace coilwork::gui
