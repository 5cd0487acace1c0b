#include "cli_common.hpp"

namespace cli {

void register_g4_commands(CLI::App& app) { (void)app; }

}  // namespace cli
