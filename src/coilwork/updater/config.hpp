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
// The development tree holding the running executable's build (the nearest folder above the
// executable with the program's sources in src/coilwork), or empty.
fs::path development_tree();

bool is_frozen();
// Installed into the system by its package manager (the package carries the marker
// PACKAGE_MARKER under <prefix>/share/tessarin beside <prefix>/bin): the package manager
// updates such an installation and the built-in updater stays off.
bool package_managed();
inline constexpr const char* PACKAGE_MARKER = "package-managed";
inline constexpr const char* PACKAGE_MANAGED_MESSAGE =
    "This copy of Tessarin was installed by the system's package manager, which also updates "
    "it.\nFor example: sudo apt update && sudo apt upgrade";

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
