// "thermo subopt" and "thermo pf": suboptimal structures and the partition function of the
// raw thermodynamics library, with the options of the other thermo commands.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "cli_thermo_options.hpp"
#include "thermo/pf/partition_function.hpp"
#include "thermo/subopt.hpp"

namespace cli {

namespace {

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
    auto options = std::make_shared<ThermoOptions>();
    cmd->add_option("SEQ", *sequence, "sequence")->required()->check(sequence_argument());
    cmd->add_option("--delta", *delta, "band above the minimum free energy, kcal/mol")
        ->check(number_in(0.0, MAX_DELTA_KCAL, "kcal/mol"))
        ->required();
    add_thermo_options(*cmd, *options);
    cmd->footer(thermo_help("subopt"));
    cmd->callback([sequence, delta, options] {
      const int band = band_dcal(*delta);
      check_thermo_options(*options);
      const auto set = thermo_parameter_set(options->params);
      auto fc = make_compound(without_blanks(*sequence), *options, set);
      nlohmann::json out = nlohmann::json::array();
      thermo::SuboptOptions limits;
      limits.max_structures = MAX_BAND_STRUCTURES;
      for (const auto& s : thermo::subopt(fc, band, limits))
        out.push_back({s.structure, energy_value(s.energy())});
      print_json(out);
    });
  }
  add_per_sequence_thermo_command(
      *thermo, "pf",
      "partition function, pair probabilities and pairing propensity of each sequence",
      [](thermo::FoldCompound& fc) {
        const thermo::MfeResult mfe = fc.mfe();
        const thermo::PartitionFunction pf = thermo::partition_function(fc);
        nlohmann::json out;
        out["mfe_structure"] = mfe.structure;
        out["mfe_energy"] = energy_value(mfe.energy());
        out["propensity"] = pf.propensity();
        out["ensemble_energy"] = energy_value(pf.ensemble_energy());
        out["frequency_of_mfe"] =
            mfe.feasible ? probability_value(std::min(1.0, pf.structure_probability(mfe.energy())))
                         : nlohmann::json(0.0);
        nlohmann::json bpp = nlohmann::json::array();
        for (const auto& p : pf.pair_list(1e-5)) bpp.push_back({p.i, p.j, probability_value(p.p)});
        out["bpp"] = std::move(bpp);
        return out;
      });
}

}  // namespace cli
