#pragma once
// Signed update metadata: minisign public keys and signature files (Ed25519 over the
// BLAKE2b-512 digest of the file, plus a global signature over the trusted comment), verified
// with OpenSSL before anything else in the file is read.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace coilwork::updater {

// Metadata that must not be trusted: a missing or bad signature, a key nobody trusts, expired
// or inconsistent metadata.
class UntrustedMetadata : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Development override of the trusted keys; honoured only with TESSARIN_UPDATE_DEV=1.
inline constexpr const char* PUBLIC_KEY_ENV = "TESSARIN_UPDATE_PUBLIC_KEY";
inline constexpr const char* SIGNATURE_SUFFIX = ".minisig";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict base64 (standard alphabet, padding required); throws UntrustedMetadata.
std::vector<std::uint8_t> decode_base64(std::string_view text);

// Every public key in a text: minisign public-key lines separated by line breaks or ";",
// "untrusted comment:" lines skipped. Throws UntrustedMetadata for a line that is not a key.
std::vector<PublicKey> parse_public_keys(std::string_view text);

// A minisign signature file; throws UntrustedMetadata when it is not one.
Signature parse_signature(std::string_view text);

// The key id as minisign prints it (upper-case hexadecimal, most significant byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Throws UntrustedMetadata naming `what` unless `signature_text` is a valid signature of
// `data` by one of `keys`. Only the prehashed form is accepted.
void verify_signature(std::string_view data, std::string_view signature_text,
                      const std::vector<PublicKey>& keys, const std::string& what);

// The keys update metadata must be signed with: the release keys built into the program, or
// in development mode the key in TESSARIN_UPDATE_PUBLIC_KEY when that is set.
std::vector<PublicKey> trusted_keys();
// The release keys alone.
std::vector<PublicKey> builtin_keys();

}  // namespace coilwork::updater
