#pragma once
// The application's front door: launch() brings up the crash log, the Qt application
// with its identity and diagnostic hooks, the splash screen and the main window.
#include <QApplication>
#include <QString>
#include <string>
#include <vector>

class QPixmap;

namespace coilwork::gui {

inline constexpr const char* DEFAULT_SEQUENCE = "GCGCAAAAGCGC";

// QApplication whose event delivery catches exceptions escaping handlers and slots:
// they are reported (standard error and an error box) and the application lives on.
class TessarinApplication : public QApplication {
 public:
  TessarinApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Reports an exception that escaped a handler: trace to standard error and, when a Qt
// application exists, the "Tessarin — unhandled error" box. Never throws.
void report_unhandled_exception(std::exception_ptr error);

// The Qt message handler: one "[Qt:N] text" line in the crash log, "[Qt] text" on stderr.
void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Initial sequence: the first argument after the program name unless it begins with "-".
std::string initial_sequence(const std::vector<std::string>& args);

// The splash pixmap, composed at run time.
QPixmap compose_splash(double device_pixel_ratio);

// Runs the application; returns the event loop's exit code.
int launch(int argc, char** argv);

}  // namespace coilwork::gui
