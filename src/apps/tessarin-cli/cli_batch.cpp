#include "cli_common.hpp"

namespace cli {

void register_batch_commands(CLI::App& app) { (void)app; }

}  // namespace cli
