// tessarin-cli export: folds sequences as the main window does and writes the cards with the
// exporters. The work runs in tessarin-cli-draw, which this process becomes.
#include <memory>

#include "cli_common.hpp"
#include "cli_draw.hpp"
#include "cli_help.hpp"

namespace cli {

void register_export_command(CLI::App& app) {
  auto args = std::make_shared<ExportArgs>();
  auto* cmd = app.add_subcommand(
      "export", "fold as the main window does and write the cards as PPTX, PDF, PNG or SVG");
  add_export_options(*cmd, *args);
  cmd->footer(export_help());
  cmd->callback([args, cmd] {
    check_engine_buffer_options(*cmd, args->engine);
    args->type_given = cmd->get_option("--type")->count() > 0;
    exec_draw_helper("export", export_helper_arguments(*args));
  });
}

}  // namespace cli
