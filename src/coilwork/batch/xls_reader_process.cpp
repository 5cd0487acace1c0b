// Legacy .xls workbooks are decoded by a separate process (tessarin-xls-reader): the
// third-party decoder is not safe against hostile files, and a crash or runaway there must
// end as a read error here, never take the application down.
#include <fcntl.h>
#include <freexl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "coilwork/batch/tarnlab_io.hpp"
#include "coilwork/batch/text_util.hpp"
#include "coilwork/batch/xls_protocol.hpp"

extern char** environ;

namespace coilwork::batch {
namespace {

namespace fs = std::filesystem;
using namespace xls;

std::string decoder_reason(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      return "the file cannot be opened";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "not enough memory";
    case FREEXL_INVALID_CFBF_HEADER:
      return "not an OLE2 compound document";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
      return "the file is truncated or corrupt";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "no Excel workbook stream inside";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
      return "the workbook has no worksheet";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET:
      return "text in an unsupported character set";
    case FREEXL_CRAFTED_FILE:
      return "the file is severely corrupted";
    default:
      return fmt::format("FreeXL error {}", code);
  }
}

fs::path reader_executable() {
  // A host that is not one of our programs (the Python package) names the reader it ships.
  if (const char* named = std::getenv(XLS_READER_ENV); named && ::access(named, X_OK) == 0)
    return named;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const fs::path& dir : {self.parent_path(), self.parent_path().parent_path()}) {
      const fs::path candidate = dir / XLS_READER_NAME;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Child {
  pid_t pid = -1;
  // Reaps the process; on an early exit from the reader it is killed first.
  int finish(bool kill_first) {
    if (pid <= 0) return -1;
    if (kill_first) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    pid = -1;
    return status;
  }
  ~Child() { finish(true); }
};

struct Cursor {
  const std::string& bytes;
  std::size_t at = 0;
  bool u32(std::uint32_t& v) {
    if (bytes.size() - at < sizeof v) return false;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    at += sizeof v;
    return true;
  }
};

}  // namespace

std::vector<TableRow> read_xls_rows(const std::string& path) {
  const std::string name = file_name_of(path);
  const auto fail = [&](const std::string& reason) {
    return TarnLabReadError(name + " is not a readable .xls workbook: " + reason);
  };
  const fs::path reader = reader_executable();
  if (reader.empty())
    throw TarnLabReadError(name + " cannot be read: the legacy workbook reader (" +
                           std::string(XLS_READER_NAME) + ") is missing beside this program");

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw fail(std::strerror(errno));
  Fd out{fds[0]};
  Fd in{fds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, in.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The path goes as one argument vector entry, never through a shell.
  std::string program = reader.string();
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  Child child;
  const int spawned = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    child.pid = -1;
    throw fail(std::string("the reader could not start: ") + std::strerror(spawned));
  }
  in.reset();

  std::string bytes;
  char buffer[1 << 16];
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(XLS_WALL_LIMIT_SECONDS);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{out.fd, POLLIN, 0};
    const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      child.finish(true);
      throw fail(
          fmt::format("the reader gave no answer within {} seconds", XLS_WALL_LIMIT_SECONDS));
    }
    const ssize_t got = ::read(out.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > XLS_OUTPUT_LIMIT_BYTES) {
      child.finish(true);
      throw fail("the worksheet is too large");
    }
  }
  const int status = child.finish(false);
  if (WIFSIGNALED(status) || !WIFEXITED(status))
    throw fail("the file is malformed and could not be decoded");
  const int code = WEXITSTATUS(status);
  if (code > XLS_EXIT_DECODER_BASE && code <= XLS_EXIT_DECODER_LAST)
    throw fail(decoder_reason(XLS_EXIT_DECODER_BASE - code));
  if (code != 0) throw fail("the file is malformed and could not be decoded");

  Cursor cursor{bytes};
  std::uint32_t row_count = 0;
  if (!cursor.u32(row_count)) throw fail("the file is malformed and could not be decoded");
  // Every row holds at least its own bytes' worth of output or is empty; cap the row list so
  // a lying count cannot allocate without bound (.xls sheets have at most 65,536 rows).
  std::vector<TableRow> rows(std::min<std::uint32_t>(row_count, 65536));
  while (cursor.at < bytes.size()) {
    std::uint32_t r = 0;
    std::uint32_t c = 0;
    std::uint32_t length = 0;
    if (!cursor.u32(r) || !cursor.u32(c) || !cursor.u32(length) ||
        bytes.size() - cursor.at < length || r >= rows.size())
      throw fail("the file is malformed and could not be decoded");
    rows[r][c] = text::decode_utf8_replace(std::string_view(bytes).substr(cursor.at, length));
    cursor.at += length;
  }
  return rows;
}

}  // namespace coilwork::batch
