// "thermo subopt" and "thermo pf": suboptimal structures and the partition function of the
// raw thermodynamics library, with the options of the other thermo commands.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "thermo/fold_compound.hpp"
#include "thermo/pf/partition_function.hpp"
#include "thermo/subopt.hpp"

namespace cli {

namespace {

// Options of the raw library with ViennaRNA's defaults, as the other thermo commands take them.
struct LibraryOptions {
  std::string params = "rna_turner2004";
  double temp = 37.0;
  double salt = 1.021;
  bool gquad = false;
  std::string constraint;
  std::vector<std::string> force;
  std::vector<std::string> unpaired;
  std::string loop_bonus;
};

void add_library_options(CLI::App& cmd, LibraryOptions& o) {
  cmd.add_option("--params", o.params, "dna_mathews2004, rna_turner2004 or a parameter file")
      ->capture_default_str();
  cmd.add_option("--temp", o.temp, "temperature, °C")->capture_default_str();
  cmd.add_option("--salt", o.salt, "monovalent salt, M")->capture_default_str();
  cmd.add_flag("--gquad", o.gquad, "allow G-quadruplexes");
  cmd.add_option("--constraint", o.constraint, "dot-bracket of '.' and 'x' (x: stays unpaired)");
  cmd.add_option("--force", o.force, "forced pair I,J (1-based), repeatable");
  cmd.add_option("--unpaired", o.unpaired, "I:KCAL added when position I is unpaired, repeatable");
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
  return parse_number<int>(text, what, "an integer",
                           [](const std::string& t, std::size_t* used) { return std::stoi(t, used); });
}

double parse_double(const std::string& text, const std::string& what) {
  return parse_number<double>(text, what, "a number",
                              [](const std::string& t, std::size_t* used) { return std::stod(t, used); });
}

thermo::FoldCompound make_compound(const std::string& sequence, const LibraryOptions& o,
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

// Bands grow exponentially with their width; past this many structures the command stops
// with an error instead of exhausting memory.
constexpr std::size_t MAX_BAND_STRUCTURES = 2'000'000;

// Band width in 0.01 kcal/mol, rounded to the nearest unit.
int band_dcal(double delta_kcal) {
  if (!std::isfinite(delta_kcal) || delta_kcal < 0)
    throw std::invalid_argument("--delta must be a non-negative number of kcal/mol");
  if (delta_kcal > 1e5) throw std::invalid_argument("--delta is too wide");
  return static_cast<int>(std::lround(delta_kcal * 100.0));
}

}  // namespace

void register_thermo_ext_commands(CLI::App& app) {
  auto* thermo = app.get_subcommand("thermo");
  {
    auto* cmd = thermo->add_subcommand(
        "subopt", "every structure within a band above the minimum free energy");
    auto sequence = std::make_shared<std::string>();
    auto delta = std::make_shared<double>(0.0);
    auto options = std::make_shared<LibraryOptions>();
    cmd->add_option("SEQ", *sequence, "sequence")->required();
    cmd->add_option("--delta", *delta, "band above the minimum free energy, kcal/mol")->required();
    add_library_options(*cmd, *options);
    cmd->callback([sequence, delta, options] {
      const int band = band_dcal(*delta);
      const auto set = thermo::parameter_set_by_name_or_file(options->params);
      auto fc = make_compound(*sequence, *options, set);
      nlohmann::json out = nlohmann::json::array();
      thermo::SuboptOptions limits;
      limits.max_structures = MAX_BAND_STRUCTURES;
      for (const auto& s : thermo::subopt(fc, band, limits))
        out.push_back({s.structure, round_to(s.energy(), 2)});
      print_json(out);
    });
  }
  {
    auto* cmd = thermo->add_subcommand(
        "pf", "partition function, pair probabilities and pairing propensity of each sequence");
    auto sequences = std::make_shared<std::vector<std::string>>();
    auto options = std::make_shared<LibraryOptions>();
    cmd->add_option("SEQ", *sequences, "sequences ('-' reads standard input)")->required();
    add_library_options(*cmd, *options);
    cmd->callback([sequences, options] {
      const auto set = thermo::parameter_set_by_name_or_file(options->params);
      for (const auto& named : read_sequences(*sequences, std::cin)) {
        auto fc = make_compound(named.sequence, *options, set);
        const thermo::MfeResult mfe = fc.mfe();
        const thermo::PartitionFunction pf = thermo::partition_function(fc, *set);
        nlohmann::json out;
        if (!named.name.empty()) out["name"] = named.name;
        out["mfe_structure"] = mfe.structure;
        out["mfe_energy"] = round_to(mfe.energy(), 2);
        out["propensity"] = pf.propensity();
        out["ensemble_energy"] = round_to(pf.ensemble_energy(), 6);
        out["frequency_of_mfe"] =
            mfe.feasible ? round_to(std::min(1.0, pf.structure_probability(mfe.energy())), 8) : 0.0;
        nlohmann::json bpp = nlohmann::json::array();
        for (const auto& p : pf.pair_list(1e-5)) bpp.push_back({p.i, p.j, round_to(p.p, 8)});
        out["bpp"] = std::move(bpp);
        print_json(out);
      }
    });
  }
}

}  // namespace cli
