// The "nn" command: one fold of the reference nearest-neighbour folder or of the fast
// dynamic program, optionally with forbidden pairs.
#include <cctype>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/nnfold_fast.hpp"
#include "thermo/physical_constants.hpp"

namespace cli {
namespace {

struct NnArgs {
  std::vector<std::string> sequences;
  bool reference = false;
  bool fast = false;
  double temp_c = 37.0;
  std::vector<std::string> forbid;
  bool elements = false;
};

// "I,J" with two integers.
std::pair<int, int> parse_pair(const std::string& text) {
  const auto comma = text.find(',');
  const auto bad = [&text]() {
    return std::invalid_argument("--forbid expects I,J (two 0-based integers); got '" + text + "'");
  };
  if (comma == std::string::npos) throw bad();
  try {
    std::size_t used_i = 0;
    std::size_t used_j = 0;
    const std::string a = text.substr(0, comma);
    const std::string b = text.substr(comma + 1);
    const int i = std::stoi(a, &used_i);
    const int j = std::stoi(b, &used_j);
    if (used_i != a.size() || used_j != b.size()) throw bad();
    return {i, j};
  } catch (const std::logic_error&) {
    throw bad();
  }
}

nlohmann::json energy_json(double dg) {
  return std::isfinite(dg) ? nlohmann::json(dg) : nlohmann::json(nullptr);
}

nlohmann::json reference_json(const std::string& raw, double temp_c,
                              const coilwork::nnfold::ForbiddenPairs& forbidden, bool elements) {
  std::string seq = raw;
  for (char& c : seq) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto table = coilwork::nnfold::choose_table(seq);
  const auto folded =
      coilwork::nnfold::fold_kelvin(seq, temp_c + thermo::KELVIN_OFFSET, table, forbidden);
  nlohmann::json out = {{"dot_bracket", coilwork::nnfold::dot_bracket(seq, folded)},
                        {"dg_kcal_mol", energy_json(coilwork::nnfold::total_energy(folded))},
                        {"backend_used", "reference"}};
  if (elements) {
    auto list = nlohmann::json::array();
    for (const auto& e : folded)
      list.push_back({{"i", e.i}, {"j", e.j}, {"e", energy_json(e.e)}, {"desc", e.desc}});
    out["elements"] = list;
  }
  return out;
}

}  // namespace

void register_nn_commands(CLI::App& app) {
  auto args = std::make_shared<NnArgs>();
  auto* nn = app.add_subcommand(
      "nn", "nearest-neighbour MFE fold: {dot_bracket, dg_kcal_mol, backend_used} per sequence");
  nn->add_option("SEQ", args->sequences, "sequences (\"-\" reads standard input)")->required();
  auto* ref = nn->add_flag("--reference", args->reference, "the reference folder (default)");
  auto* fast = nn->add_flag("--fast", args->fast, "the fast dynamic program (DNA parameters)");
  ref->excludes(fast);
  nn->add_option("--temp", args->temp_c, "temperature, °C")->capture_default_str();
  nn->add_option("--forbid", args->forbid, "a 0-based pair I,J the fold may not use (repeatable)")
      ->allow_extra_args(false);
  nn->add_flag("--elements", args->elements,
               "with the reference folder, also list the structure elements and their energies");
  nn->callback([args] {
    coilwork::nnfold::ForbiddenPairs forbidden;
    for (const auto& f : args->forbid) forbidden.push_back(parse_pair(f));
    for (const auto& named : read_sequences(args->sequences, std::cin)) {
      nlohmann::json out;
      if (args->fast) {
        const auto r = coilwork::nnfold_fast::fold(named.sequence, args->temp_c, forbidden);
        out = {{"dot_bracket", r.dot_bracket},
               {"dg_kcal_mol", r.dg_kcal_mol},
               {"backend_used", r.backend_used}};
      } else {
        out = reference_json(named.sequence, args->temp_c, forbidden, args->elements);
      }
      if (!named.name.empty()) out["name"] = named.name;
      print_json(out);
    }
  });
}

}  // namespace cli
