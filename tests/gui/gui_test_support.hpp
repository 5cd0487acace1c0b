#pragma once
// Shared helpers of the widget tests: one QApplication for the whole binary, and a wait
// that keeps the event loop turning (timers fire, queued signals arrive).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace coilwork::gui::testing {

inline QApplication* ensure_app() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing a QApplication down among the exit-time destructors, after
  // Qt's own globals are gone, crashes.
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// The child of `parent` (at any depth) with that object name and type; asking for one that
// is missing fails the test with the name rather than crashing it.
template <typename T>
T* named(const QObject& parent, const char* name) {
  T* found = parent.findChild<T*>(QLatin1String(name));
  if (found == nullptr) throw std::runtime_error(std::string("no child named ") + name);
  return found;
}

// Runs the event loop for `ms` milliseconds.
inline void spin_events(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds or `timeout_ms` passes; returns `done()`.
inline bool spin_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeout_ms) spin_events(5);
  return done();
}

// Closes every message box as it appears, noting its title and text.
class BoxWatcher {
 public:
  BoxWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          titles.push_back(box->windowTitle());
          texts.push_back(box->text());
          box->done(QMessageBox::Ok);
        }
    });
    timer_.start(10);
  }
  std::vector<QString> titles, texts;

 private:
  QTimer timer_;
};

}  // namespace coilwork::gui::testing
