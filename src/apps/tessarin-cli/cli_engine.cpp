#include "cli_common.hpp"

namespace cli {

void register_engine_commands(CLI::App& app) { (void)app; }

}  // namespace cli
