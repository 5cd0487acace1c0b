// Start-up behaviours: crash-log headers, Qt messages, the exception hook and the native
// crash dump. Behaviours that need a fresh process (their own application object, a real
// crash) run this binary again as a child with TESSARIN_CHILD naming the scenario.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "coilwork/gui/app/app.hpp"
#include "coilwork/gui/app/crash_log.hpp"

using namespace coilwork::gui;

namespace {

// A file that cannot be opened gives an empty string, so the log checks then fail on content
// rather than throw.
std::string read_file(const QString& path) {
  std::ifstream in(path.toStdString());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The search resumes one character after each hit, so overlapping matches count: count("aaa",
// "aa") is 2.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

const char* child_scenario() { return std::getenv("TESSARIN_CHILD"); }

// program_invocation_name is glibc's copy of argv[0], so the child is this same test binary.
QString self_path() { return QString::fromLocal8Bit(program_invocation_name); }

// Returns as soon as the process has started; the caller owns it and must wait for it. TMPDIR puts
// the crash log under the caller's temporary directory, and the offscreen platform lets widgets
// work without a display.
QProcess* start_child(const char* scenario, const QString& tmp) {
  auto* proc = new QProcess();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TESSARIN_CHILD", scenario);
  env.insert("TMPDIR", tmp);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  proc->setProcessEnvironment(env);
  proc->start(self_path(), {"--gtest_filter=StartupChild.Run"});
  return proc;
}

}  // namespace

// The child side: does nothing unless started by one of the tests below.
TEST(StartupChild, Run) {
  const char* scenario = child_scenario();
  if (!scenario) GTEST_SKIP() << "runs only as a child process";
  const std::string what = scenario;
  if (what == "segfault") {
    open_crash_log();
    std::raise(SIGSEGV);
  } else if (what == "exception-in-slot") {
    int argc = 1;
    char arg0[] = "gui_tests";
    char* argv[] = {arg0, nullptr};
    // The parent expects this application to turn an exception leaving a slot into a modal error
    // box and go on running.
    TessarinApplication app(argc, argv);
    QPushButton button("boom");
    QObject::connect(&button, &QPushButton::clicked,
                     [] { throw std::runtime_error("button handler failed"); });
    QString title, text;
    // Close the error box as soon as it shows, remembering what it said.
    QTimer closer;
    // The modal box runs its own event loop, and this 20 ms timer still fires inside it.
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        title = box->windowTitle();
        text = box->text();
        box->done(0);
      }
    });
    closer.start(20);
    // The zero-delay click runs once exec's loop is delivering events, so the throw happens inside
    // event delivery.
    QTimer::singleShot(0, &button, [&] { button.click(); });
    // Ends the loop after 1.5 s even if no box appeared, so that case shows up as an empty TITLE
    // rather than a hang.
    QTimer::singleShot(1500, [] { QApplication::quit(); });
    app.exec();
    // The application is still alive: events are still delivered.
    bool alive = false;
    QTimer::singleShot(0, [&] { alive = true; });
    QApplication::processEvents();
    // The parent reads these KEY=value lines back; flushing puts them in the pipe before the
    // binary exits.
    printf("TITLE=%s\n", title.toStdString().c_str());
    printf("HASMSG=%d\n", text.contains("std::runtime_error: button handler failed") ? 1 : 0);
    printf("TEXTLEN=%lld\n", static_cast<long long>(text.size()));
    printf("ALIVE=%d\n", alive ? 1 : 0);
    fflush(stdout);
  }
}

// Both runs append to one log, because TMPDIR points both at the same directory.
TEST(Startup, TwoRunsAppendTwoSessionHeaders) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  for (int run = 0; run < 2; ++run) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.start(TESSARIN_GUI_EXE, {"acgt"});
    ASSERT_TRUE(app.waitForStarted());
    // The start-up line appears once the log is open; then stop the application.
    ASSERT_TRUE(app.waitForReadyRead(20000));
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith("[tessarin-gui] crash log: " + tmp.path() + "/coilwork/crash.log"))
        << out.toStdString();
    // kill ends the process with no orderly shutdown, so each header must already be on disk by
    // the time the start-up line is printed.
    app.kill();
    app.waitForFinished();
  }
  const std::string log = read_file(tmp.path() + "/coilwork/crash.log");
  // The leading newline means each header starts on a new line, the first one included.
  EXPECT_EQ(count(log, "\n--- tessarin session pid="), 2u) << log;
}

TEST(Startup, QtMessagesReachTheLogAndStandardError) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.path().toLocal8Bit().constData(), 1);
  QDir().mkpath(tmp.path() + "/coilwork");
  testing::internal::CaptureStderr();
  // The handler is called directly, with no application object and no open_crash_log, so the whole
  // log below holds only the two messages.
  qt_message_handler(QtWarningMsg, QMessageLogContext(), "something odd");
  qt_message_handler(QtCriticalMsg, QMessageLogContext(), "worse");
  const std::string err = testing::internal::GetCapturedStderr();
  if (old.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", old.c_str(), 1);
  EXPECT_EQ(err, "[Qt] something odd\n[Qt] worse\n");
  // The log tags each line with the numeric message type: QtWarningMsg is 1 and QtCriticalMsg is
  // 2. Standard error gets a plain [Qt] tag instead.
  EXPECT_EQ(read_file(tmp.path() + "/coilwork/crash.log"), "[Qt:1] something odd\n[Qt:2] worse\n");
}

TEST(Startup, InitialSequenceFromArguments) {
  EXPECT_EQ(initial_sequence({"tessarin"}), "GCGCAAAAGCGC");
  // Qt's -platform option and its value are not taken as the sequence; a plain argument is, with
  // its case kept.
  EXPECT_EQ(initial_sequence({"tessarin", "-platform", "offscreen"}), "GCGCAAAAGCGC");
  EXPECT_EQ(initial_sequence({"tessarin", "acgtacgt"}), "acgtacgt");
}

TEST(Startup, ExceptionInSlotShowsBoxAndAppLivesOn) {
  QTemporaryDir tmp;
  std::unique_ptr<QProcess> child(start_child("exception-in-slot", tmp.path()));
  ASSERT_TRUE(child->waitForFinished(30000));
  const QString out = QString::fromUtf8(child->readAllStandardOutput());
  EXPECT_EQ(child->exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("TITLE=Tessarin — unhandled error")) << out.toStdString();
  EXPECT_TRUE(out.contains("HASMSG=1")) << out.toStdString();
  EXPECT_TRUE(out.contains("ALIVE=1")) << out.toStdString();
  // type + ": " + message + blank line + at most 1800 characters of trace
  const auto pos = out.indexOf("TEXTLEN=");
  ASSERT_GE(pos, 0);
  // Skips the 8 characters of "TEXTLEN=" and reads up to the end of the line. The limit is 1800
  // characters of trace plus 200 for the type, the message and the separators.
  EXPECT_LE(out.mid(pos + 8).section('\n', 0, 0).toInt(), 1800 + 200);
}

TEST(Startup, NativeCrashLeavesAStackDumpInTheLog) {
  QTemporaryDir tmp;
  std::unique_ptr<QProcess> child(start_child("segfault", tmp.path()));
  ASSERT_TRUE(child->waitForFinished(30000));
  EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
  const std::string log = read_file(tmp.path() + "/coilwork/crash.log");
  EXPECT_NE(log.find("--- tessarin session pid="), std::string::npos);
  EXPECT_NE(log.find("SIGSEGV"), std::string::npos) << log;
  EXPECT_NE(log.find("[crashed thread]"), std::string::npos) << log;
}
