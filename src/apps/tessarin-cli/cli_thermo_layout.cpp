#include "cli_common.hpp"

namespace cli {

void register_thermo_layout_command(CLI::App& app) { (void)app.get_subcommand("thermo"); }

}  // namespace cli
