#pragma once
// The few process operations the updater needs: is a process still there, start a program
// detached from ours, run a program and wait for it.
#include <filesystem>
#include <string>
#include <vector>

namespace coilwork::updater {

long long current_pid();
bool process_running(long long pid);
// Starts a program that outlives this process: no inherited handles or terminal, its own
// session or process group. Throws std::runtime_error when it cannot be started.
void spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_dir);
// Runs a program and returns its exit code; throws std::runtime_error when it cannot start.
int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace coilwork::updater
