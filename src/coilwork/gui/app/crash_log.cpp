#include "coilwork/gui/app/crash_log.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace coilwork::gui {
namespace {

std::FILE* g_log = nullptr;  // open for the whole process
int g_log_fd = -1;
std::atomic<bool> g_dumping{false};
std::atomic<int> g_threads_done{0};
int g_dump_signal = 0;

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS};

// ---- async-signal-safe writing helpers ----
void write_str(const char* s) {
  std::size_t len = std::strlen(s);
  while (len > 0) {
    const ssize_t w = ::write(g_log_fd, s, len);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s += w;
    len -= static_cast<std::size_t>(w);
  }
}

void write_num(long value) {
  char buf[32];
  char* p = buf + sizeof buf - 1;
  *p = '\0';
  const bool neg = value < 0;
  unsigned long v = neg ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (neg) *--p = '-';
  write_str(p);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (segmentation fault)";
    case SIGABRT:
      return "SIGABRT (abort)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGFPE:
      return "SIGFPE (floating-point exception)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    default:
      return "signal";
  }
}

void dump_this_thread(const char* role) {
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  write_str("Thread ");
  write_num(static_cast<long>(::syscall(SYS_gettid)));
  write_str(role);
  write_str(" (most recent call first):\n");
  ::backtrace_symbols_fd(frames, n, g_log_fd);
}

// Other threads are asked to dump themselves with this signal.
int dump_request_signal() { return SIGRTMIN + 3; }

void on_dump_request(int) {
  if (!g_dumping.load()) return;
  dump_this_thread("");
  g_threads_done.fetch_add(1);
}

void on_fatal_signal(int sig) {
  bool expected = false;
  if (g_dumping.compare_exchange_strong(expected, true)) {
    g_dump_signal = sig;
    write_str("Fatal error: ");
    write_str(signal_name(sig));
    write_str("\n\n");
    dump_this_thread(" [crashed thread]");
    // Ask every other thread for its stack: list /proc/self/task with raw syscalls.
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY);
    const long self = ::syscall(SYS_gettid);
    int asked = 0;
    if (dir >= 0) {
      char buf[4096];
      for (;;) {
        const long nread = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (nread <= 0) break;
        for (long off = 0; off < nread;) {
          // struct linux_dirent64: ino(8) off(8) reclen(2) type(1) name[]
          unsigned short reclen;
          std::memcpy(&reclen, buf + off + 16, sizeof reclen);
          const char* name = buf + off + 19;
          long tid = 0;
          bool digits = name[0] != '\0';
          for (const char* c = name; *c; ++c) {
            if (*c < '0' || *c > '9') {
              digits = false;
              break;
            }
            tid = tid * 10 + (*c - '0');
          }
          if (digits && tid != self) {
            write_str("\n");
            if (::syscall(SYS_tgkill, ::getpid(), tid, dump_request_signal()) == 0) {
              ++asked;
              // Wait (bounded) for that thread to finish before asking the next one,
              // so dumps do not interleave.
              for (int k = 0; k < 200 && g_threads_done.load() < asked; ++k) {
                struct timespec ts {
                  0, 5 * 1000 * 1000
                };
                ::nanosleep(&ts, nullptr);
              }
            }
          }
          off += reclen;
        }
      }
      ::close(dir);
    }
    write_str("\n");
  }
  // Let the signal do what it does by default.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::string crash_log_path() {
  return (std::filesystem::temp_directory_path() / "coilwork" / "crash.log").string();
}

void open_crash_log() {
  if (g_log) return;
  const std::string path = crash_log_path();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  g_log = std::fopen(path.c_str(), "a");
  if (!g_log) return;
  std::setvbuf(g_log, nullptr, _IOLBF, 0);
  g_log_fd = ::fileno(g_log);
  std::fprintf(g_log, "\n--- tessarin session pid=%ld ---\n", static_cast<long>(::getpid()));
  std::fflush(g_log);

  // backtrace() loads libgcc lazily; do it now, outside any signal handler.
  void* warm[4];
  (void)::backtrace(warm, 4);

  struct sigaction dump {};
  dump.sa_handler = on_dump_request;
  sigemptyset(&dump.sa_mask);
  dump.sa_flags = SA_RESTART;
  ::sigaction(dump_request_signal(), &dump, nullptr);

  // A separate stack, so a stack overflow can still be reported.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction fatal {};
  fatal.sa_handler = on_fatal_signal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : FATAL_SIGNALS) ::sigaction(sig, &fatal, nullptr);
}

void append_crash_log_line(const std::string& line) {
  std::FILE* f = std::fopen(crash_log_path().c_str(), "a");
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

}  // namespace coilwork::gui
