#include "cli_thermo_options.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "cli_common.hpp"
#include "cli_help.hpp"

#include <fmt/format.h>

namespace cli {

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The whole of `text` read by parse(text, &used); anything left over is an error.
template <class T, class Parse>
T parse_number(const std::string& text, const std::string& what, const char* kind, Parse parse) {
  std::size_t used = 0;
  T value{};
  try {
    value = parse(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size())
    throw std::invalid_argument(what + ": '" + text + "' is not " + kind);
  return value;
}

int parse_int(const std::string& text, const std::string& what) {
  return parse_number<int>(text, what, "an integer", [](const std::string& t, std::size_t* used) {
    return std::stoi(t, used);
  });
}

double parse_double(const std::string& text, const std::string& what) {
  return parse_number<double>(text, what, "a number", [](const std::string& t, std::size_t* used) {
    return std::stod(t, used);
  });
}

}  // namespace

void add_thermo_options(CLI::App& cmd, ThermoOptions& o) {
  cmd.add_option("--params", o.params, "dna_mathews2004, rna_turner2004 or a parameter file")
      ->capture_default_str();
  add_temp_option(cmd, o.temp);
  cmd.add_option("--salt", o.salt, "monovalent salt, mol/L")
      ->check(number_in(MIN_THERMO_SALT_M, MAX_SALT_M, "M"))
      ->capture_default_str();
  cmd.add_flag("--gquad", o.gquad, "allow G-quadruplexes");
  cmd.add_option("--constraint", o.constraint, "dot-bracket of '.' and 'x' (x: stays unpaired)");
  // one value per occurrence, so that sequences after the option are not taken as values
  cmd.add_option("--force", o.force, "forced pair I,J (1-based), repeatable")
      ->allow_extra_args(false);
  cmd.add_option("--unpaired", o.unpaired, "I:KCAL added when position I is unpaired, repeatable")
      ->allow_extra_args(false);
  cmd.add_option("--loop-bonus", o.loop_bonus,
                 "HP,IL,ML per-loop bonuses in 0.01 kcal/mol (generic soft-constraint callback)");
  add_precision_option(cmd);
}

namespace {

struct Unpaired {
  int position;
  double kcal;
};

Unpaired parse_unpaired(const std::string& u) {
  const auto parts = split(u, ':');
  if (parts.size() != 2) throw std::invalid_argument("--unpaired expects I:KCAL, got '" + u + "'");
  const int position = parse_int(parts[0], "--unpaired");
  const double kcal = parse_double(parts[1], "--unpaired");
  if (position < 1) throw std::invalid_argument("--unpaired " + u + ": positions count from 1");
  if (!std::isfinite(kcal) || std::abs(kcal) > MAX_BONUS_KCAL)
    throw std::invalid_argument(
        fmt::format("--unpaired {}: the energy must be a number from {} to {} kcal/mol", u,
                    -MAX_BONUS_KCAL, MAX_BONUS_KCAL));
  return {position, kcal};
}

std::array<int, 3> parse_loop_bonus(const std::string& text) {
  const auto parts = split(text, ',');
  if (parts.size() != 3)
    throw std::invalid_argument("--loop-bonus expects HP,IL,ML, got '" + text + "'");
  std::array<int, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    out[k] = parse_int(parts[k], "--loop-bonus");
    if (std::abs(static_cast<long long>(out[k])) > MAX_LOOP_BONUS_DCAL)
      throw std::invalid_argument(fmt::format(
          "--loop-bonus {}: each bonus must be a whole number from {} to {} (0.01 kcal/mol)", text,
          -MAX_LOOP_BONUS_DCAL, MAX_LOOP_BONUS_DCAL));
  }
  return out;
}

}  // namespace

void check_thermo_options(const ThermoOptions& o) {
  for (const auto& u : o.unpaired) parse_unpaired(u);
  if (!o.loop_bonus.empty()) parse_loop_bonus(o.loop_bonus);
}

thermo::FoldCompound make_compound(const std::string& sequence, const ThermoOptions& o,
                                   const std::shared_ptr<const thermo::ParameterSet>& set) {
  thermo::ModelDetails md;
  md.temperature = o.temp;
  md.salt = o.salt;
  md.gquad = o.gquad;
  thermo::FoldCompound fc(sequence, set, md);
  if (!o.constraint.empty()) fc.hc_add_from_db(o.constraint);
  for (const auto& f : o.force) {
    const auto parts = split(f, ',');
    if (parts.size() != 2) throw std::invalid_argument("--force expects I,J, got '" + f + "'");
    fc.hc_add_bp(parse_int(parts[0], "--force"), parse_int(parts[1], "--force"));
  }
  const long long length = static_cast<long long>(sequence.size());
  for (const auto& u : o.unpaired) {
    const Unpaired up = parse_unpaired(u);
    if (up.position > length)
      throw std::invalid_argument(fmt::format(
          "--unpaired {}: the position must be from 1 to {} (the sequence's length)", u, length));
    fc.sc_add_up(up.position, up.kcal);
  }
  if (!o.loop_bonus.empty()) {
    const std::array<int, 3> bonus = parse_loop_bonus(o.loop_bonus);
    const int hp = bonus[0];
    const int il = bonus[1];
    const int ml = bonus[2];
    fc.sc_set_generic_callback([hp, il, ml](int, int, int, int, thermo::Decomposition kind) {
      switch (kind) {
        case thermo::Decomposition::Hairpin:
          return hp;
        case thermo::Decomposition::Interior:
          return il;
        case thermo::Decomposition::Multibranch:
          return ml;
      }
      return 0;
    });
  }
  return fc;
}

std::shared_ptr<const thermo::ParameterSet> thermo_parameter_set(const std::string& params) {
  if (params == "dna_mathews2004" || params == "rna_turner2004")
    return thermo::parameter_set_by_name_or_file(params);
  // A file is read up to a bound, so that a device or a huge file cannot hold the run.
  std::ifstream file(params, std::ios::binary);
  if (!file)
    throw std::invalid_argument(fmt::format("--params: cannot read the parameter file '{}': {}",
                                            params, std::strerror(errno)));
  std::string text;
  char buffer[1 << 14];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (text.size() > MAX_PARAMETER_FILE_BYTES)
      throw std::invalid_argument(
          fmt::format("--params: the parameter file '{}' is larger than {} MiB", params,
                      MAX_PARAMETER_FILE_BYTES >> 20));
  }
  if (file.bad())
    throw std::invalid_argument(
        fmt::format("--params: cannot read the parameter file '{}'", params));
  return thermo::parse_parameter_text(text, params);
}

void add_per_sequence_thermo_command(CLI::App& parent, const std::string& name,
                                     const std::string& description,
                                     std::function<nlohmann::json(thermo::FoldCompound&)> fold) {
  auto* cmd = parent.add_subcommand(name, description);
  auto sequences = std::make_shared<std::vector<std::string>>();
  auto options = std::make_shared<ThermoOptions>();
  cmd->add_option("SEQ", *sequences, "sequences ('-' reads standard input)")->required();
  add_thermo_options(*cmd, *options);
  cmd->footer(thermo_help(name));
  cmd->callback([sequences, options, fold = std::move(fold)] {
    check_thermo_options(*options);
    const auto set = thermo_parameter_set(options->params);
    for_each_record(*sequences, [&](const InputRecord& record) {
      auto fc = make_compound(record.sequence, *options, set);
      return fold(fc);
    });
  });
}

}  // namespace cli
