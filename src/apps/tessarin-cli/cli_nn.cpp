#include "cli_common.hpp"

namespace cli {

void register_nn_commands(CLI::App& app) { (void)app; }

}  // namespace cli
