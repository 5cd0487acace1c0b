#include "coilwork/updater/metadata.hpp"

#include <cmath>

#include <fmt/format.h>

#include "coilwork/updater/config.hpp"
#include "coilwork/updater/net.hpp"
#include "coilwork/updater/util.hpp"

namespace coilwork::updater {

namespace {

bool present(const nlohmann::json& doc, const char* key) {
  return doc.is_object() && doc.contains(key) && !doc[key].is_null();
}

// Lenient readers: a value of another JSON type is converted rather than refused.
std::string as_text(const nlohmann::json& doc, const char* key, const std::string& fallback) {
  if (!present(doc, key)) return fallback;
  const auto& v = doc[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

bool truthy(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

long long as_whole_number(const nlohmann::json& v) {
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned() || v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
  }
  if (v.is_string()) {
    const std::string t = trim(v.get<std::string>());
    std::size_t used = 0;
    try {
      const long long n = std::stoll(t, &used, 10);
      if (used == t.size()) return n;
    } catch (const std::exception&) {}
  }
  throw std::runtime_error("invalid installer size in the update announcement: " + v.dump());
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view t, std::size_t at, std::size_t n, int& out) {
  if (at + n > t.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

nlohmann::json parse_json(std::string_view body, const std::string& url) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw NetworkError("bad JSON from " + url + ": " + e.what());
  }
}

}  // namespace

UpdateInfo update_info_from_json(const nlohmann::json& doc) {
  UpdateInfo info;
  info.version = trim(as_text(doc, "version", ""));
  info.notes = as_text(doc, "notes", "");
  info.pub_date = as_text(doc, "pub_date", "");
  info.mandatory = present(doc, "mandatory") && truthy(doc["mandatory"]);
  info.min_delta_version = as_text(doc, "min_delta_version", "0.0.0");
  if (present(doc, "installer") && doc["installer"].is_object()) {
    const auto& inst = doc["installer"];
    info.installer_url = as_text(inst, "url", "");
    info.installer_sha256 = as_text(inst, "sha256", "");
    info.installer_size = present(inst, "size") ? as_whole_number(inst["size"]) : 0;
  }
  info.manifest_url =
      present(doc, "manifest_url") ? as_text(doc, "manifest_url", "") : manifest_url(info.version);
  info.expires = as_text(doc, "expires", "");
  return info;
}

nlohmann::json to_json(const UpdateInfo& i) {
  return {{"version", i.version},
          {"notes", i.notes},
          {"pub_date", i.pub_date},
          {"mandatory", i.mandatory},
          {"min_delta_version", i.min_delta_version},
          {"installer_url", i.installer_url},
          {"installer_sha256", i.installer_sha256},
          {"installer_size", i.installer_size},
          {"manifest_url", i.manifest_url},
          {"expires", i.expires}};
}

std::optional<std::int64_t> parse_utc_time(std::string_view t) {
  int year, month, day, hour, minute, second;
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || t[10] != 'T' || !digits(t, 11, 2, hour) ||
      t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
    return std::nullopt;
  static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int oh, om;
    if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
        !digits(t, at + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (t[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;  // a time without a zone is not a point in time
  }
  if (at != t.size()) return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second - offset;
}

UpdateInfo read_signed_announcement(std::string_view body, std::string_view signature,
                                    const std::vector<PublicKey>& keys, std::int64_t now,
                                    const std::string& url) {
  verify_signature(body, signature, keys, "latest.json");
  const auto doc = parse_json(body, url);
  if (!doc.is_object()) throw NetworkError("bad JSON from " + url + ": not an object");
  const auto expires_text = as_text(doc, "expires", "");
  const auto expires = parse_utc_time(expires_text);
  if (!expires)
    throw UntrustedMetadata(
        expires_text.empty()
            ? std::string("latest.json carries no \"expires\" time; refusing it")
            : "latest.json has an unreadable \"expires\" time: " + expires_text.substr(0, 64));
  if (now >= *expires)
    throw UntrustedMetadata("latest.json expired at " + expires_text +
                            "; the update server is serving stale metadata");
  return update_info_from_json(doc);
}

nlohmann::json read_signed_manifest(std::string_view body, std::string_view signature,
                                    const std::vector<PublicKey>& keys,
                                    const std::string& expected_version, const std::string& url) {
  const std::string what = "manifest " + expected_version + ".json";
  verify_signature(body, signature, keys, what);
  auto doc = parse_json(body, url);
  const std::string version =
      doc.is_object() && doc.contains("version") && doc["version"].is_string()
          ? trim(doc["version"].get<std::string>())
          : std::string();
  if (version != expected_version)
    throw UntrustedMetadata(fmt::format("{} describes version \"{}\", not the announced one", what,
                                        version.substr(0, 64)));
  return doc;
}

}  // namespace coilwork::updater
