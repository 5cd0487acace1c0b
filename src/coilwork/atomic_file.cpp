#include "coilwork/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

namespace coilwork {
namespace {

// A name no other writer picks: the target's own name, hidden, with a random part.
std::string temporary_name_beside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  const std::filesystem::path path(target);
  const std::string name = path.filename().string();
  const unsigned salt =
      seed ^ (static_cast<unsigned>(::getpid()) << 16) ^ (counter++ * 2654435761u);
  const std::string hidden = fmt::format(".{}.{:08x}.tmp", name, salt);
  return (path.parent_path() / hidden).string();
}

}  // namespace

WriteError write_error(const std::string& target, int error_number) {
  return WriteError(fmt::format("cannot write {}: {}", target, std::strerror(error_number)));
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  if (target_.empty()) throw WriteError("cannot write a file without a name");
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw write_error(target_, EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe cannot be replaced by a rename; it takes the bytes itself.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw write_error(target_, errno);
    return;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = temporary_name_beside(target_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error_number = errno;
    temporary_.clear();
    throw write_error(target_, error_number);
  }
  // A replaced file keeps its permissions; a new one gets the creation mask's.
  if (exists && ::fchmod(fd_, existing.st_mode & 07777) != 0) fail(errno);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      finished_(other.finished_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.temporary_.clear();
  other.committed_ = true;
}

AtomicFile::~AtomicFile() {
  if (!committed_) discard();
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

void AtomicFile::fail(int error_number) {
  discard();
  committed_ = true;  // nothing is left to remove
  throw write_error(target_, error_number);
}

void AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0 || finished_) throw WriteError("cannot write " + target_ + ": the file is closed");
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (done == 0) fail(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

void AtomicFile::finish() {
  if (finished_) return;
  if (fd_ < 0) throw WriteError("cannot write " + target_ + ": the file is closed");
  // Errors of delayed writes (a full or remote disk) show at the sync or at the close.
  if (!temporary_.empty() && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail(errno);
  finished_ = true;
}

void AtomicFile::rename_into_place() {
  if (!finished_) finish();
  if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
  temporary_.clear();
  committed_ = true;
}

void AtomicFile::commit() {
  finish();
  rename_into_place();
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

void write_files_atomically(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<AtomicFile> ready;
  ready.reserve(files.size());
  for (const auto& [path, bytes] : files) {
    AtomicFile file(path);
    file.write(bytes);
    file.finish();
    ready.push_back(std::move(file));
  }
  for (AtomicFile& file : ready) file.rename_into_place();
}

}  // namespace coilwork
