#pragma once
// Options every "thermo" command takes: the raw library's parameter set, model details and
// constraints, with ViennaRNA's defaults.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "thermo/fold_compound.hpp"

namespace cli {

// The lowest salt the library's salt correction accepts.
inline constexpr double MIN_THERMO_SALT_M = 0.0001;

struct ThermoOptions {
  std::string params = "rna_turner2004";
  double temp = 37.0;
  double salt = 1.021;
  bool gquad = false;
  std::string constraint;
  std::vector<std::string> force;
  std::vector<std::string> unpaired;
  std::string loop_bonus;
};

void add_thermo_options(CLI::App& cmd, ThermoOptions& o);

// A fold compound of `sequence` under the options' model details and constraints.
// std::invalid_argument for a malformed --force, --unpaired or --loop-bonus value.
thermo::FoldCompound make_compound(const std::string& sequence, const ThermoOptions& o,
                                   const std::shared_ptr<const thermo::ParameterSet>& set);

// Adds the command `name` under `parent`, taking sequences ('-' reads standard input) and the
// thermo options: each sequence's fold compound goes to `fold`, and the JSON object it returns
// is printed at once, with the sequence's name when it has one.
void add_per_sequence_thermo_command(CLI::App& parent, const std::string& name,
                                     const std::string& description,
                                     std::function<nlohmann::json(thermo::FoldCompound&)> fold);

}  // namespace cli
