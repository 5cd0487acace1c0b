#include <memory>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "cli_thermo_options.hpp"

namespace cli {

void register_thermo_commands(CLI::App& app) {
  auto* thermo =
      app.add_subcommand("thermo", "the raw thermodynamics library (ViennaRNA defaults)");
  thermo->require_subcommand(1);
  thermo->footer(
      "The thermo commands run the raw thermodynamics library with ViennaRNA's defaults\n"
      "(RNA parameters at 37 °C), for comparison with ViennaRNA; \"tessarin-cli thermo\n"
      "COMMAND --help\" describes each.\n\n" +
      std::string(EXIT_CODES_HELP));

  add_per_sequence_thermo_command(
      *thermo, "mfe", "minimum free energy structure of each sequence",
      [](thermo::FoldCompound& fc) {
        const thermo::MfeResult r = fc.mfe();
        return nlohmann::json{{"structure", r.structure}, {"energy", energy_value(r.energy())}};
      });
  {
    auto* cmd = thermo->add_subcommand("eval", "free energy of a structure");
    auto args = std::make_shared<std::vector<std::string>>();
    auto options = std::make_shared<ThermoOptions>();
    cmd->add_option("SEQ STRUCTURE", *args, "sequence and dot-bracket")
        ->required()
        ->check(sequence_argument())
        ->expected(2);
    add_thermo_options(*cmd, *options);
    cmd->footer(thermo_help("eval"));
    cmd->callback([args, options] {
      check_thermo_options(*options);
      const auto set = thermo_parameter_set(options->params);
      auto fc = make_compound(without_blanks((*args)[0]), *options, set);
      print_json({{"energy", energy_value(fc.eval_structure((*args)[1]))}});
    });
  }
}

}  // namespace cli
