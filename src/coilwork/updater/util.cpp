#include "coilwork/updater/util.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace coilwork::updater {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(const void* data, std::size_t size) {
  if (size && EVP_DigestUpdate(impl_->ctx, data, size) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, md, &n) != 1) throw std::runtime_error("SHA-256 failed");
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

std::string hash_file(const std::filesystem::path& path, std::size_t chunk) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Sha256 sha;
  std::vector<char> buf(std::max<std::size_t>(chunk, 1));
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    sha.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return sha.digest();
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string to_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string_view text) {
  const auto ws = " \t\r\n\v\f";
  const auto a = text.find_first_not_of(ws);
  if (a == std::string_view::npos) return "";
  const auto b = text.find_last_not_of(ws);
  return std::string(text.substr(a, b - a + 1));
}

std::vector<long long> parse_version(std::string_view text) {
  const std::string t = trim(text);
  std::vector<long long> out;
  std::size_t start = 0;
  while (start <= t.size()) {
    const auto dot = t.find('.', start);
    const auto piece = std::string_view(t).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    std::size_t n = 0;
    while (n < piece.size() && std::isdigit(static_cast<unsigned char>(piece[n]))) ++n;
    if (n == 0) break;
    long long value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Absurdly long numbers saturate instead of overflowing.
      value = value > (9223372036854775807LL - 9) / 10 ? 9223372036854775807LL
                                                       : value * 10 + (piece[i] - '0');
    }
    out.push_back(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (out.empty()) out.push_back(0);
  return out;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  // Lexicographic order: a tuple that extends the other is the greater one.
  return parse_version(candidate) > parse_version(current);
}

std::string human_size(long long bytes) {
  static const char* units[] = {"B", "KB", "MB", "GB"};
  double value = static_cast<double>(bytes);
  int u = 0;
  while (u < 3 && value >= 1024.0) {
    value /= 1024.0;
    ++u;
  }
  if (u == 0) return fmt::format("{} B", bytes);
  return fmt::format("{:.1f} {}", value, units[u]);
}

}  // namespace coilwork::updater
