#include "cli_thermo_options.hpp"

#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "cli_common.hpp"
#include "cli_help.hpp"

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
  for (const auto& u : o.unpaired) {
    const auto parts = split(u, ':');
    if (parts.size() != 2)
      throw std::invalid_argument("--unpaired expects I:KCAL, got '" + u + "'");
    fc.sc_add_up(parse_int(parts[0], "--unpaired"), parse_double(parts[1], "--unpaired"));
  }
  if (!o.loop_bonus.empty()) {
    const auto parts = split(o.loop_bonus, ',');
    if (parts.size() != 3)
      throw std::invalid_argument("--loop-bonus expects HP,IL,ML, got '" + o.loop_bonus + "'");
    const int hp = parse_int(parts[0], "--loop-bonus");
    const int il = parse_int(parts[1], "--loop-bonus");
    const int ml = parse_int(parts[2], "--loop-bonus");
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
    const auto set = thermo::parameter_set_by_name_or_file(options->params);
    for_each_record(*sequences, [&](const InputRecord& record) {
      auto fc = make_compound(record.sequence, *options, set);
      return fold(fc);
    });
  });
}

}  // namespace cli
