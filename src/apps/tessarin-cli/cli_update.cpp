#include "cli_update.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "coilwork/updater/applier.hpp"
#include "coilwork/updater/config.hpp"
#include "coilwork/updater/core.hpp"
#include "coilwork/updater/util.hpp"
#include "coilwork/version.hpp"

namespace cli {
namespace {

namespace up = coilwork::updater;
namespace fs = std::filesystem;

std::atomic<bool> interrupted{false};
extern "C" void on_interrupt(int) { interrupted = true; }

// A package-managed installation is updated by the package manager, never by itself.
void refuse_when_package_managed() {
  if (up::package_managed()) {
    std::string message = up::PACKAGE_MANAGED_MESSAGE;
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw std::runtime_error("the built-in updater is off. " + message);
  }
}

std::optional<up::PreparedUpdate> prepare(const std::string& current) {
  refuse_when_package_managed();
  const auto info = up::check_for_update(current, true);
  if (!info) return std::nullopt;
  return up::plan_update(*info, current);
}

// The GUI program is the one to start again after an update; the CLI stands in for it only
// when it is not installed beside the CLI.
fs::path program_to_restart() {
  const auto self = up::executable_path();
#ifdef _WIN32
  const auto gui = self.parent_path() / "Tessarin.exe";
#else
  const auto gui = self.parent_path() / "tessarin";
#endif
  std::error_code ec;
  return fs::is_regular_file(gui, ec) ? gui : self;
}

void stage_command(const std::string& current) {
  auto prepared = prepare(current);
  if (!prepared) {
    print_json(nullptr);
    return;
  }
  const bool tty = isatty(STDERR_FILENO);
  std::signal(SIGINT, on_interrupt);
  up::StageOptions options;
  options.exe_path = program_to_restart();
  options.cancel = [] { return interrupted.load(); };
  if (tty) {
    options.progress = [](std::int64_t done, std::int64_t total) {
      if (total > 0)
        std::fprintf(stderr, "\r%3d%%  %s / %s   ", static_cast<int>(done * 100 / total),
                     up::human_size(done).c_str(), up::human_size(total).c_str());
      else
        std::fprintf(stderr, "\r%s   ", up::human_size(done).c_str());
    };
  }
  try {
    const auto plan_path = up::stage(*prepared, options);
    if (tty) std::fputc('\n', stderr);
    print_json({{"plan_path", plan_path.string()}, {"mode", prepared->mode}});
  } catch (...) {
    if (tty) std::fputc('\n', stderr);
    std::signal(SIGINT, SIG_DFL);
    throw;
  }
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace

void register_update_commands(CLI::App& app) {
  auto* update = app.add_subcommand("update", "check for, stage and apply program updates");
  update->require_subcommand(1);

  static std::string current = coilwork::VERSION;
  auto* check = update->add_subcommand("check", "print the announced update, or null");
  check->add_option("--current", current, "the running version")->capture_default_str();
  check->callback([] {
    refuse_when_package_managed();
    const auto info = up::check_for_update(current, true);
    print_json(info ? up::to_json(*info) : nlohmann::json(nullptr));
  });

  auto* plan = update->add_subcommand("plan", "print how the update would be done");
  plan->add_option("--current", current, "the running version")->capture_default_str();
  plan->callback([] {
    const auto prepared = prepare(current);
    print_json(prepared ? up::to_json(*prepared) : nlohmann::json(nullptr));
  });

  auto* stage = update->add_subcommand("stage", "download and verify the update; Ctrl-C cancels");
  stage->add_option("--current", current, "the running version")->capture_default_str();
  stage->callback([] { stage_command(current); });

  static std::string plan_path;
  static long long wait_pid = 0;
  static bool no_restart = false;
  auto* apply = update->add_subcommand("apply", "apply a staged plan");
  apply->add_option("PLAN", plan_path, "the staged plan.json")->required();
  apply->add_option("--wait-pid", wait_pid, "wait until this process has ended first");
  apply->add_flag("--no-restart", no_restart, "do not start the program again");
  apply->callback([] {
    refuse_when_package_managed();
    up::ApplyOptions options;
    if (wait_pid > 0) options.wait_pid = wait_pid;
    options.restart = !no_restart;
    const auto outcome = up::run_applier(plan_path, options);
    print_json(up::to_json(outcome));
    if (!outcome.ok) throw std::runtime_error("update not applied: " + outcome.error);
  });

  static std::string root;
  static std::string version;
  auto* manifest = update->add_subcommand("manifest", "print the manifest of a folder");
  manifest->add_option("ROOT", root, "the folder")->required()->check(CLI::ExistingDirectory);
  manifest->add_option("--version", version, "the version it holds")->required();
  manifest->callback([] { print_json(up::build_manifest(root, version)); });
}

}  // namespace cli
