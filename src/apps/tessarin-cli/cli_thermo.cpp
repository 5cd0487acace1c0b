#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "thermo/fold_compound.hpp"

namespace cli {

namespace {

// The raw library's options, with ViennaRNA's defaults.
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

void add_thermo_options(CLI::App& cmd, ThermoOptions& o) {
  cmd.add_option("--params", o.params, "dna_mathews2004, rna_turner2004 or a parameter file")
      ->capture_default_str();
  cmd.add_option("--temp", o.temp, "temperature, °C")->capture_default_str();
  cmd.add_option("--salt", o.salt, "monovalent salt, M")->capture_default_str();
  cmd.add_flag("--gquad", o.gquad, "allow G-quadruplexes");
  cmd.add_option("--constraint", o.constraint, "dot-bracket of '.' and 'x' (x: stays unpaired)");
  // one value per occurrence, so that sequences after the option are not taken as values
  cmd.add_option("--force", o.force, "forced pair I,J (1-based), repeatable")
      ->allow_extra_args(false);
  cmd.add_option("--unpaired", o.unpaired, "I:KCAL added when position I is unpaired, repeatable")
      ->allow_extra_args(false);
  cmd.add_option("--loop-bonus", o.loop_bonus,
                 "HP,IL,ML per-loop bonuses in 0.01 kcal/mol (generic soft-constraint callback)");
}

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

int parse_int(const std::string& text, const std::string& what) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size())
    throw std::invalid_argument(what + ": '" + text + "' is not an integer");
  return value;
}

double parse_double(const std::string& text, const std::string& what) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size())
    throw std::invalid_argument(what + ": '" + text + "' is not a number");
  return value;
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
        case thermo::Decomposition::Hairpin: return hp;
        case thermo::Decomposition::Interior: return il;
        case thermo::Decomposition::Multibranch: return ml;
      }
      return 0;
    });
  }
  return fc;
}

}  // namespace

void register_thermo_commands(CLI::App& app) {
  auto* thermo = app.add_subcommand("thermo", "the raw thermodynamics library (ViennaRNA defaults)");
  thermo->require_subcommand(1);

  {
    auto* cmd = thermo->add_subcommand("mfe", "minimum free energy structure of each sequence");
    auto sequences = std::make_shared<std::vector<std::string>>();
    auto options = std::make_shared<ThermoOptions>();
    cmd->add_option("SEQ", *sequences, "sequences ('-' reads standard input)")->required();
    add_thermo_options(*cmd, *options);
    cmd->callback([sequences, options] {
      const auto set = thermo::parameter_set_by_name_or_file(options->params);
      for (const auto& named : read_sequences(*sequences, std::cin)) {
        auto fc = make_compound(named.sequence, *options, set);
        const thermo::MfeResult r = fc.mfe();
        nlohmann::json out;
        if (!named.name.empty()) out["name"] = named.name;
        out["structure"] = r.structure;
        out["energy"] = round_to(r.energy(), 2);
        print_json(out);
      }
    });
  }
  {
    auto* cmd = thermo->add_subcommand("eval", "free energy of a structure");
    auto args = std::make_shared<std::vector<std::string>>();
    auto options = std::make_shared<ThermoOptions>();
    cmd->add_option("SEQ STRUCTURE", *args, "sequence and dot-bracket")->required()->expected(2);
    add_thermo_options(*cmd, *options);
    cmd->callback([args, options] {
      const auto set = thermo::parameter_set_by_name_or_file(options->params);
      auto fc = make_compound((*args)[0], *options, set);
      print_json({{"energy", round_to(fc.eval_structure((*args)[1]), 2)}});
    });
  }
}

}  // namespace cli
