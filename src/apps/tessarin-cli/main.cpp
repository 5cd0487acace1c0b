// tessarin-cli: the headless command line over the folding libraries.
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "cli_common.hpp"
#include "cli_update.hpp"
#include "coilwork/version.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Tessarin command line: fold, analyse and batch-process DNA aptamers.",
               "tessarin-cli"};
  app.require_subcommand(1);
  app.fallthrough(false);

  auto* version = app.add_subcommand("version", "print the program version");
  version->callback([] { cli::print_json({{"version", coilwork::VERSION}}); });

  cli::register_thermo_commands(app);
  cli::register_thermo_layout_command(app);
  cli::register_thermo_ext_commands(app);
  cli::register_g4_commands(app);
  cli::register_g4_draw_commands(app);
  cli::register_nn_commands(app);
  cli::register_engine_commands(app);
  cli::register_batch_commands(app);
  cli::register_quadsalt_commands(app);
  cli::register_vienna_commands(app);
  cli::register_export_command(app);
  cli::register_update_commands(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
