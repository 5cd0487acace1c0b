// tessarin-cli layout: the coordinates a structure card draws, before it scales them.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "coilwork/layout/card_layout.hpp"

namespace cli {

void register_layout_command(CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "layout", "the 2D drawing coordinates of a structure, as the cards draw them");
  auto structure = std::make_shared<std::string>();
  auto sequence = std::make_shared<std::string>();
  cmd->add_option("STRUCTURE", *structure,
                  "dot-bracket: ( ) pairs, . unpaired, + and ~ guanines of a G-quadruplex")
      ->required();
  cmd->add_option("--sequence", *sequence,
                  "the folded sequence, as long as STRUCTURE; with it a structure holding one "
                  "G-quadruplex is drawn as its cartoon");
  cmd->footer(layout_help());
  cmd->callback([structure, sequence] {
    std::string seq = *sequence;
    std::transform(seq.begin(), seq.end(), seq.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto drawn = coilwork::layout::card_layout(*structure, seq);
    nlohmann::json xs = nlohmann::json::array();
    nlohmann::json ys = nlohmann::json::array();
    for (const auto& p : drawn.points) {
      xs.push_back(p.x / coilwork::layout::BACKBONE_STEP);
      ys.push_back(p.y / coilwork::layout::BACKBONE_STEP);
    }
    print_json({{"x", std::move(xs)}, {"y", std::move(ys)}});
  });
}

}  // namespace cli
