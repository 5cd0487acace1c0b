// libFuzzer target for the update metadata readers: minisign keys and signature files, the
// signature check, the latest-version document with its expiry, and manifests with their diff.
// The input is a document and a signature file separated by the first NUL byte.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "coilwork/updater/manifest.hpp"
#include "coilwork/updater/metadata.hpp"
#include "coilwork/updater/net.hpp"
#include "coilwork/updater/signature.hpp"

namespace up = coilwork::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string document = input.substr(0, nul);
  const std::string signature = nul == std::string::npos ? "" : input.substr(nul + 1);

  static const auto keys =
      up::parse_public_keys("RWS0Mb0g5JKJ4Pa0XMyCT6Cx9wwoEr9C+ZaDZpR1AQ4JnbFMGraVJLeB");
  try {
    (void)up::parse_public_keys(document);
  } catch (const up::UntrustedMetadata&) {}
  try {
    (void)up::parse_signature(signature);
  } catch (const up::UntrustedMetadata&) {}
  // Nothing made up verifies; the check must say so without reading past its inputs.
  try {
    (void)up::read_signed_announcement(document, signature, keys, 0, "https://fuzz/latest.json");
    __builtin_trap();
  } catch (const up::UntrustedMetadata&) {}
  try {
    (void)up::read_signed_manifest(document, signature, keys, "1.0", "https://fuzz/m.json");
    __builtin_trap();
  } catch (const up::UntrustedMetadata&) {}
  (void)up::parse_utc_time(document);

  // The parts read after the signature, as if it had verified.
  const auto doc = nlohmann::json::parse(document, nullptr, false);
  if (doc.is_discarded()) return 0;
  try {
    (void)up::to_json(up::update_info_from_json(doc));
  } catch (const std::runtime_error&) {}
  (void)up::to_json(up::diff(doc, doc));
  (void)up::to_json(up::diff(nlohmann::json::object(), doc));
  return 0;
}
