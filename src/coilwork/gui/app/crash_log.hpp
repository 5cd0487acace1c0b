#pragma once
// The append-only crash log and the fatal-signal handler that dumps every thread's stack
// into it. Qt-free, so it can be set up before the Qt application exists.
#include <string>

namespace coilwork::gui {

// "<system temp dir>/coilwork/crash.log"
std::string crash_log_path();

// Creates the folder, opens the log for appending with line buffering, writes the session
// header and installs the fatal-signal handler on the open file. Safe to call twice.
void open_crash_log();

// Appends one line to the crash log (opened and closed for this line; failures ignored).
void append_crash_log_line(const std::string& line);

}  // namespace coilwork::gui
