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
#include "coilwork/updater/metadata.hpp"
#include "coilwork/updater/net.hpp"

namespace coilwork::updater {

namespace fs = std::filesystem;

inline constexpr double FULL_FALLBACK_FRACTION = 0.85;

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
// NetworkError (a check the user started should not call a failure "up to date"). Metadata
// without a valid signature by a trusted key, or expired, throws UntrustedMetadata.
std::optional<UpdateInfo> check_for_update(const std::string& running_version,
                                           bool report_network_errors = false);
// A remote manifest without a valid signature, or of another version, throws UntrustedMetadata.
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
