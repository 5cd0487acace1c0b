#include "coilwork/updater/signature.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "coilwork/updater/config.hpp"
#include "coilwork/updater/release_keys.hpp"
#include "coilwork/updater/util.hpp"

namespace coilwork::updater {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// minisign's own limit on a signature file's lines; nothing longer is read.
constexpr std::size_t MAX_SIGNATURE_FILE = 4096;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lines of a text without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verify(const PublicKey& key, const std::uint8_t* message, std::size_t size,
                    const std::array<std::uint8_t, 64>& signature) {
  PkeyPtr pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
      &EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, size) == 1;
}

std::array<std::uint8_t, 64> blake2b512(std::string_view data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int n = 0;
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1 || n != out.size())
    throw std::runtime_error("BLAKE2b-512 is not available");
  return out;
}

}  // namespace

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) throw UntrustedMetadata("malformed base64");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      const bool last_group = i + 4 == text.size();
      if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = base64_value(c);
      if (v[k] < 0 || pad > 0) throw UntrustedMetadata("malformed base64");
    }
    const unsigned bits =
        (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

std::vector<PublicKey> parse_public_keys(std::string_view text) {
  std::vector<PublicKey> keys;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find_first_of("\n;", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with(UNTRUSTED_PREFIX)) continue;
    std::vector<std::uint8_t> raw;
    try {
      raw = decode_base64(line);
    } catch (const UntrustedMetadata&) {}
    if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
      throw UntrustedMetadata("not a minisign public key: " + line.substr(0, 80));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    keys.push_back(key);
  }
  return keys;
}

Signature parse_signature(std::string_view text) {
  if (text.size() > MAX_SIGNATURE_FILE) throw UntrustedMetadata("signature file too large");
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX))
    throw UntrustedMetadata("not a minisign signature file");
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) throw UntrustedMetadata("not a minisign signature file");
  const auto sig = decode_base64(trim(lines[1]));
  if (sig.size() != 74 || sig[0] != 'E' || (sig[1] != 'D' && sig[1] != 'd'))
    throw UntrustedMetadata("not a minisign signature");
  const auto global = decode_base64(trim(lines[3]));
  if (global.size() != 64) throw UntrustedMetadata("not a minisign signature");
  Signature s;
  s.prehashed = sig[1] == 'D';
  std::memcpy(s.key_id.data(), sig.data() + 2, 8);
  std::memcpy(s.signature.data(), sig.data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  std::memcpy(s.global_signature.data(), global.data(), 64);
  return s;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  std::string out;
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", key_id[static_cast<std::size_t>(i)]);
  return out;
}

void verify_signature(std::string_view data, std::string_view signature_text,
                      const std::vector<PublicKey>& keys, const std::string& what) {
  Signature sig;
  try {
    sig = parse_signature(signature_text);
  } catch (const UntrustedMetadata& e) {
    throw UntrustedMetadata(fmt::format("bad signature for {}: {}", what, e.what()));
  }
  if (!sig.prehashed)
    throw UntrustedMetadata(
        fmt::format("bad signature for {}: only prehashed minisign signatures are accepted", what));
  const PublicKey* key = nullptr;
  for (const auto& k : keys)
    if (k.key_id == sig.key_id) key = &k;
  if (!key)
    throw UntrustedMetadata(fmt::format("{} is signed by key {}, which this program does not trust",
                                        what, key_id_text(sig.key_id)));
  const auto digest = blake2b512(data);
  if (!ed25519_verify(*key, digest.data(), digest.size(), sig.signature))
    throw UntrustedMetadata(
        fmt::format("signature verification failed for {}: the file was altered", what));
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (!ed25519_verify(*key, reinterpret_cast<const std::uint8_t*>(global.data()), global.size(),
                      sig.global_signature))
    throw UntrustedMetadata(
        fmt::format("signature verification failed for {}: the trusted comment was altered", what));
}

std::vector<PublicKey> builtin_keys() { return parse_public_keys(RELEASE_PUBLIC_KEYS); }

std::vector<PublicKey> trusted_keys() {
  const char* override_key = std::getenv(PUBLIC_KEY_ENV);
  if (dev_enabled() && override_key && *override_key) return parse_public_keys(override_key);
  return builtin_keys();
}

}  // namespace coilwork::updater
