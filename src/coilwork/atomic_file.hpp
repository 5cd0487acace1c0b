#pragma once
// Files written whole or not at all. The bytes go to a temporary file beside the target (the
// same folder, so the final rename is atomic), which is flushed to disk, closed and checked,
// then renamed over the target. Until the rename the target is untouched; on any failure, and
// when a file is dropped before it is committed, the temporary file is removed. A target that
// exists and is not a regular file (a device such as /dev/null, a pipe) is written directly,
// with the same checks.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coilwork {

// A write that failed: "cannot write TARGET: REASON", the reason being the system's own
// ("No space left on device").
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "cannot write TARGET: " + strerror(error_number).
WriteError write_error(const std::string& target, int error_number);

class AtomicFile {
 public:
  // Opens the temporary file beside `target`; WriteError when it cannot be created.
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; WriteError (and the temporary file removed) when they cannot be written.
  void write(std::string_view bytes);
  // Flushes, closes and checks the temporary file, then renames it over the target.
  void commit();
  // Flushes, closes and checks, without the rename: the file is ready to be renamed.
  void finish();
  // Renames a finished file over its target.
  void rename_into_place();

  const std::string& target() const { return target_; }

 private:
  void discard() noexcept;
  [[noreturn]] void fail(int error_number);

  std::string target_;
  std::string temporary_;  // empty when the target is written directly
  int fd_ = -1;
  bool finished_ = false;
  bool committed_ = false;
};

// Writes `bytes` to `path` through an AtomicFile.
void write_file_atomically(const std::string& path, std::string_view bytes);

// Several files, all or none: every one is written to its temporary file first, and only
// when all of them are complete are they renamed into place.
void write_files_atomically(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace coilwork
