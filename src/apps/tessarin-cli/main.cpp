// tessarin-cli: the headless command line over the folding libraries.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cli_common.hpp"
#include "cli_update.hpp"
#include "coilwork/version.hpp"

namespace {

// A word in a command's place that names no command; CLI11's own message for it ("The
// following argument was not expected") does not say what went wrong.
const CLI::App* unknown_command(const CLI::App& app, int argc, char** argv, std::string& word) {
  const CLI::App* at = &app;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg.empty() || arg[0] == '-') return nullptr;
    const auto subs = at->get_subcommands([](const CLI::App*) { return true; });
    if (subs.empty()) return nullptr;
    const CLI::App* found = nullptr;
    for (const CLI::App* s : subs)
      if (s->check_name(arg)) found = s;
    if (!found) {
      word = arg;
      return at;
    }
    at = found;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Tessarin command line: fold, analyse and batch-process DNA aptamers.\n"
      "Commands print JSON on standard output (one object per line for commands that take many "
      "sequences), except where a command says otherwise: files written by export, g4cartoon "
      "and g4export, the structure formats of fold --format, batch --format tsv. Positions in "
      "output count from the base each field's help names; positions typed in options count "
      "from 1. \"tessarin-cli COMMAND --help\" describes a command, its input forms, its output "
      "fields and their units.",
      "tessarin-cli"};
  app.require_subcommand(1);
  app.fallthrough(false);
  app.footer(cli::EXIT_CODES_HELP);

  auto* version =
      app.add_subcommand("version", std::string("print the program version as {\"version\": \"") +
                                        coilwork::VERSION + "\"}");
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
  cli::register_layout_command(app);
  cli::register_update_commands(app);

  std::string word;
  if (const CLI::App* parent = unknown_command(app, argc, argv, word)) {
    std::string known;
    for (const CLI::App* s : parent->get_subcommands([](const CLI::App*) { return true; }))
      known += (known.empty() ? "" : ", ") + s->get_name();
    const std::string where =
        parent == &app ? "tessarin-cli" : "tessarin-cli " + parent->get_name();
    std::cerr << where << ": unknown command '" << word << "'; the commands are: " << known
              << " (see " << where << " --help)\n";
    return 2;
  }

  return cli::parse_and_run(app, argc, argv);
}
