#include "cli_common.hpp"

namespace cli {

void register_thermo_commands(CLI::App& app) {
  auto* thermo = app.add_subcommand("thermo", "the raw thermodynamics library (ViennaRNA defaults)");
  thermo->require_subcommand(1);
}

}  // namespace cli
