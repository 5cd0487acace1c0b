#pragma once
// HTTPS transfers: certificate and host name always verified, plain http refused, a fixed
// user agent, tries with back-off, streamed downloads verified by SHA-256.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace coilwork::updater {

class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t DOWNLOAD_CHUNK = 262144;

// (bytes done, bytes total); total is 0 when the server sent no Content-Length.
using ProgressFn = std::function<void(std::int64_t, std::int64_t)>;
// Waits between tries; tests may record the waits instead of sleeping.
using WaitFn = std::function<void(std::chrono::seconds)>;

struct RequestOptions {
  std::chrono::seconds timeout{30};
  int tries = 3;
  WaitFn wait;  // empty: sleep
};

struct DownloadOptions {
  std::string expected_sha256;  // empty: not checked
  ProgressFn progress;
  std::chrono::seconds timeout{120};
  int tries = 3;
  std::size_t chunk = DOWNLOAD_CHUNK;
  WaitFn wait;  // empty: sleep
};

// The wait before try n + 1.
std::chrono::seconds backoff(int n);

std::string get_bytes(const std::string& url, const RequestOptions& options = {});
nlohmann::json get_json(const std::string& url, const RequestOptions& options = {});
// Returns the SHA-256 of the stored file. The destination never holds a partial or
// unverified file: the body goes to destination + ".part" first.
std::string download_to(const std::string& url, const std::filesystem::path& destination,
                        const DownloadOptions& options = {});

}  // namespace coilwork::updater
