#pragma once
// Options every "thermo" command takes: the raw library's parameter set, model details and
// constraints, with ViennaRNA's defaults.
#include <cstddef>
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

// Largest parameter file --params reads (ViennaRNA's own are under 100 KiB).
inline constexpr std::size_t MAX_PARAMETER_FILE_BYTES = std::size_t{4} << 20;
// Largest per-loop bonus of --loop-bonus, in 0.01 kcal/mol (100 kcal/mol).
inline constexpr long long MAX_LOOP_BONUS_DCAL = 10000;

void add_thermo_options(CLI::App& cmd, ThermoOptions& o);

// The parameter set --params names: a built-in set, or a file read up to
// MAX_PARAMETER_FILE_BYTES. std::invalid_argument (exit 2) when the file is missing,
// unreadable, too large or malformed.
std::shared_ptr<const thermo::ParameterSet> thermo_parameter_set(const std::string& params);

// The --unpaired and --loop-bonus values, checked before any work (their form and range);
// std::invalid_argument naming the option.
void check_thermo_options(const ThermoOptions& o);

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
