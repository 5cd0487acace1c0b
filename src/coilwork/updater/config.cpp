#include "coilwork/updater/config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include "coilwork/updater/util.hpp"

namespace coilwork::updater {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The overrides file: a JSON object, or nothing when unreadable or invalid.
nlohmann::json overrides() {
  std::ifstream in(update_root() / "update_config.json", std::ios::binary);
  if (!in) return nlohmann::json::object();
  try {
    auto j = nlohmann::json::parse(in);
    if (j.is_object()) return j;
  } catch (const std::exception&) {}
  return nlohmann::json::object();
}

std::string json_text(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

fs::path ensure_dir(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

}  // namespace

fs::path executable_path() {
  std::error_code ec;
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  fs::path p(buf);
#else
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) p = fs::path();
#endif
  if (p.empty()) return p;
  auto resolved = fs::weakly_canonical(p, ec);
  return ec ? fs::absolute(p) : resolved;
}

// An installed build carries its manifest beside the executable: the installer writes it
// there and a development build never has one.
bool is_frozen() {
  const auto exe = executable_path();
  if (exe.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(exe.parent_path() / "manifest.json", ec);
}

bool package_managed() {
  const auto exe = executable_path();
  if (exe.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(
      exe.parent_path().parent_path() / "share" / "tessarin" / PACKAGE_MARKER, ec);
}

fs::path development_tree() {
  const auto exe = executable_path();
  if (exe.empty()) return {};
  std::error_code ec;
  // A build tree sits inside the source tree or a few levels below it.
  fs::path dir = exe.parent_path();
  for (int up = 0; up < 4 && !dir.empty(); ++up) {
    // A source file, which the build tree's mirror of the folders does not hold.
    if (fs::is_regular_file(dir / "src" / "coilwork" / "updater" / "core.hpp", ec)) return dir;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

// Nothing of the machine that built the program is compiled in: an installed program finds
// its root beside itself, a development build its tree above itself.
fs::path update_root() {
  const std::string forced = env("TESSARIN_UPDATE_ROOT");
  if (!forced.empty()) return fs::path(forced);
  const auto exe = executable_path();
  if (is_frozen() || package_managed()) return exe.parent_path();
  const auto tree = development_tree();
  return tree.empty() ? exe.parent_path() : tree;
}

fs::path app_data_dir() {
  std::string base = env("LOCALAPPDATA");
  if (base.empty()) {
#ifdef _WIN32
    base = env("USERPROFILE");
#else
    base = env("HOME");
#endif
  }
  if (base.empty()) base = fs::temp_directory_path().string();
  return ensure_dir(fs::path(base) / "Tessarin");
}

fs::path staging_root() { return ensure_dir(app_data_dir() / "update-staging"); }
fs::path log_dir() { return ensure_dir(app_data_dir() / "update-logs"); }
fs::path prefs_path() { return app_data_dir() / "update_prefs.json"; }
fs::path manifest_path() { return update_root() / "manifest.json"; }

std::string base_url() {
  std::string url = env("TESSARIN_UPDATE_BASE_URL");
  if (url.empty()) {
    const auto o = overrides();
    if (o.contains("base_url") && !o["base_url"].is_null()) url = json_text(o["base_url"]);
  }
  if (url.empty()) url = TESSARIN_UPDATE_DEFAULT_BASE_URL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string channel() {
  const std::string forced = env("TESSARIN_UPDATE_CHANNEL");
  if (!forced.empty()) return forced;
  const auto o = overrides();
  if (o.contains("channel")) return json_text(o["channel"]);
  std::ifstream in(update_root() / "edition.txt", std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string edition = trim(ss.str());
    if (!edition.empty()) return edition;
  }
  return "tessarin";
}

bool is_configured() { return base_url().find(UNCONFIGURED_MARKER) == std::string::npos; }

bool dev_enabled() { return env("TESSARIN_UPDATE_DEV") == "1"; }

std::string latest_url() { return base_url() + "/update/" + channel() + "/latest.json"; }

std::string manifest_url(const std::string& version) {
  return base_url() + "/update/" + channel() + "/manifest/" + version + ".json";
}

std::string blob_url(const std::string& sha256) { return base_url() + "/blobs/" + sha256; }

fs::path shipped_ca_file() {
  const auto exe = executable_path();
  if (exe.empty()) return {};
  std::error_code ec;
  const auto p = exe.parent_path() / "cacert.pem";
  return fs::is_regular_file(p, ec) ? p : fs::path();
}

}  // namespace coilwork::updater
