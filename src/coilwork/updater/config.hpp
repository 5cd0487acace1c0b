#pragma once
// Where the installed program lives, where updates are staged, and which server and channel
// are used. Every value is computed when asked (environment and files are read each time).
#include <filesystem>
#include <string>

namespace coilwork::updater {

namespace fs = std::filesystem;

inline constexpr const char* USER_AGENT = "Tessarin-Updater/1.0";
// A base URL still holding this marker keeps the updater dormant.
inline constexpr const char* UNCONFIGURED_MARKER = "EXAMPLE-CHANGE-ME";
// Extra trusted certificate authorities (PEM) for a private server or a loopback test server.
inline constexpr const char* CA_FILE_ENV = "TESSARIN_UPDATE_CA_FILE";

// The running executable, absolute, links resolved.
fs::path executable_path();

bool is_frozen();
fs::path update_root();
fs::path app_data_dir();
fs::path staging_root();
fs::path log_dir();
fs::path prefs_path();
fs::path manifest_path();
std::string base_url();
std::string channel();
bool is_configured();
bool dev_enabled();

std::string latest_url();
std::string manifest_url(const std::string& version);
std::string blob_url(const std::string& sha256);

// A CA bundle shipped beside the executable ("cacert.pem"), or empty when there is none.
fs::path shipped_ca_file();

}  // namespace coilwork::updater
