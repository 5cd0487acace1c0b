#pragma once
// The portable applier: carries out a staged plan file after the application has quit.
// Every replaced or deleted file is kept in the backup folder first; if any step fails, every
// file is put back from there, so the installation is either updated or exactly as it was.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace coilwork::updater {

struct ApplyOptions {
  std::optional<long long> wait_pid;  // wait until this process has ended
  bool restart = true;                // start "exe_path" again at the end
  std::chrono::seconds wait_limit{600};
};

struct ApplyOutcome {
  bool ok = false;
  std::string mode;
  std::string target_version;
  int copied = 0;
  int deleted = 0;
  bool restored = false;  // a failure was rolled back completely
  bool restarted = false;
  std::string error;
  std::string log_path;
};

nlohmann::json to_json(const ApplyOutcome& outcome);

ApplyOutcome run_applier(const std::filesystem::path& plan_path, const ApplyOptions& options = {});

}  // namespace coilwork::updater
