#pragma once
// One update from start to end: check, plan (delta or full installer), stage with progress and
// cancellation, write the plan file and hand over to the applier.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "coilwork/updater/manifest.hpp"
#include "coilwork/updater/net.hpp"

namespace coilwork::updater {

namespace fs = std::filesystem;

inline constexpr double FULL_FALLBACK_FRACTION = 0.85;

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
};

// Reads a latest-version document leniently; a size that is not a whole number throws
// std::runtime_error.
UpdateInfo update_info_from_json(const nlohmann::json& doc);
nlohmann::json to_json(const UpdateInfo& info);

struct PreparedUpdate {
  UpdateInfo info;
  std::string mode;  // "full" or "delta"
  std::optional<UpdatePlan> plan;
  std::optional<Manifest> remote_manifest;
  long long total_download_bytes = 0;
  fs::path staging_dir;
  std::optional<fs::path> plan_path;
};

nlohmann::json to_json(const PreparedUpdate& prepared);

class UpdateCancelled : public std::runtime_error {
 public:
  UpdateCancelled() : std::runtime_error("update cancelled by user") {}
};

using CancelFn = std::function<bool()>;

// Absent when nothing newer is announced or the updater is not configured. A server that
// cannot be reached also gives nothing, unless `report_network_errors` asks for its
// NetworkError (a check the user started should not call a failure "up to date").
std::optional<UpdateInfo> check_for_update(const std::string& running_version,
                                           bool report_network_errors = false);
PreparedUpdate plan_update(const UpdateInfo& info, const std::string& running_version);

struct StageOptions {
  ProgressFn progress;
  CancelFn cancel;
  // The program the applier starts again; empty: the running executable.
  fs::path exe_path;
  WaitFn wait;  // between download tries; empty: sleep
};
fs::path stage(PreparedUpdate& prepared, const StageOptions& options = {});

// Starts the applier detached (the PowerShell script on Windows, tessarin-apply-update
// elsewhere) for a staged update; the caller must quit at once. Throws std::logic_error when
// nothing was staged and std::runtime_error when the applier cannot be started.
void apply_and_exit(const PreparedUpdate& prepared);

// Preferences.
nlohmann::json load_prefs();
void save_prefs(const nlohmann::json& prefs);
void skip_version(const std::string& version);
bool is_skipped(const std::string& version);

}  // namespace coilwork::updater
