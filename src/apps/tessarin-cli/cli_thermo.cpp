#include <memory>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "cli_thermo_options.hpp"
#include "coilwork/rounding.hpp"

namespace cli {

void register_thermo_commands(CLI::App& app) {
  auto* thermo =
      app.add_subcommand("thermo", "the raw thermodynamics library (ViennaRNA defaults)");
  thermo->require_subcommand(1);

  add_per_sequence_thermo_command(
      *thermo, "mfe", "minimum free energy structure of each sequence",
      [](thermo::FoldCompound& fc) {
        const thermo::MfeResult r = fc.mfe();
        return nlohmann::json{{"structure", r.structure},
                              {"energy", coilwork::round_decimals_half_even(r.energy(), 2)}};
      });
  {
    auto* cmd = thermo->add_subcommand("eval", "free energy of a structure");
    auto args = std::make_shared<std::vector<std::string>>();
    auto options = std::make_shared<ThermoOptions>();
    cmd->add_option("SEQ STRUCTURE", *args, "sequence and dot-bracket")->required()->expected(2);
    add_thermo_options(*cmd, *options);
    cmd->callback([args, options] {
      const auto set = thermo::parameter_set_by_name_or_file(options->params);
      auto fc = make_compound((*args)[0], *options, set);
      print_json(
          {{"energy", coilwork::round_decimals_half_even(fc.eval_structure((*args)[1]), 2)}});
    });
  }
}

}  // namespace cli
