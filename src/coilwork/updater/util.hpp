#pragma once
// Small helpers of the updater: SHA-256, versions, sizes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace coilwork::updater {

inline constexpr std::size_t HASH_CHUNK = 1048576;

// Incremental SHA-256 (OpenSSL EVP); digest() gives lower-case hexadecimal.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  std::string digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string hash_file(const std::filesystem::path& path, std::size_t chunk = HASH_CHUNK);

// True for 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);
std::string to_lower(std::string text);
std::string trim(std::string_view text);

std::vector<long long> parse_version(std::string_view text);
bool is_newer(std::string_view candidate, std::string_view current);

std::string human_size(long long bytes);

}  // namespace coilwork::updater
