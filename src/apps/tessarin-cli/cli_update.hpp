#pragma once
// The "update" commands: check, plan, stage, apply and manifest.
#include <CLI/CLI.hpp>

namespace cli {
void register_update_commands(CLI::App& app);
}  // namespace cli
