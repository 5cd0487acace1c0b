#pragma once
// The update server's metadata as the program reads it: the latest-version document
// (`UpdateInfo`) and the manifests, each accepted only with a valid signature by a trusted key;
// the latest-version document also only until its "expires" time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "coilwork/updater/signature.hpp"

namespace coilwork::updater {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string pub_date;
  bool mandatory = false;
  std::string min_delta_version = "0.0.0";
  std::string installer_url;
  std::string installer_sha256;
  long long installer_size = 0;
  std::string manifest_url;
  std::string expires;  // UTC, ISO 8601
};

// Reads a latest-version document leniently; a size that is not a whole number throws
// std::runtime_error.
UpdateInfo update_info_from_json(const nlohmann::json& doc);
nlohmann::json to_json(const UpdateInfo& info);

// Seconds since 1970-01-01T00:00:00Z of an ISO 8601 time "YYYY-MM-DDTHH:MM:SS" with optional
// fractional seconds and a zone ("Z" or "+HH:MM"/"-HH:MM"); nothing when the text is not one.
std::optional<std::int64_t> parse_utc_time(std::string_view text);

// The latest-version document from its bytes and its signature file: the signature is checked
// first, then the JSON (NetworkError "bad JSON from <url>" when it is not JSON) and its
// "expires" time against `now` (seconds since the epoch). Throws UntrustedMetadata.
UpdateInfo read_signed_announcement(std::string_view body, std::string_view signature,
                                    const std::vector<PublicKey>& keys, std::int64_t now,
                                    const std::string& url);

// A manifest from its bytes and its signature file; its "version" must be the announced one.
nlohmann::json read_signed_manifest(std::string_view body, std::string_view signature,
                                    const std::vector<PublicKey>& keys,
                                    const std::string& expected_version, const std::string& url);

}  // namespace coilwork::updater
