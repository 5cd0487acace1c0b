#include <memory>
#include <string>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "thermo/layout.hpp"

namespace cli {

void register_thermo_layout_command(CLI::App& app) {
  auto* thermo = app.get_subcommand("thermo");
  auto* cmd = thermo->add_subcommand("layout", "the simple radial layout of a dot-bracket");
  auto structure = std::make_shared<std::string>();
  cmd->add_option("STRUCTURE", *structure,
                  "dot-bracket; characters other than ( and ) are unpaired")
      ->required();
  cmd->footer(thermo_help("layout"));
  cmd->callback([structure] {
    nlohmann::json points = nlohmann::json::array();
    for (const auto& p : thermo::simple_xy_coordinates(*structure)) points.push_back({p.x, p.y});
    print_json(points);
  });
}

}  // namespace cli
