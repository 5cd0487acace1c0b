// The "nn" command: one fold of the reference nearest-neighbour folder or of the fast
// dynamic program, optionally with forbidden pairs.
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "coilwork/literal.hpp"
#include "coilwork/models.hpp"
#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/nnfold_fast.hpp"

namespace cli {
namespace {

struct NnArgs {
  std::vector<std::string> sequences;
  bool reference = false;
  bool fast = false;
  std::optional<std::string> nucleic_type;
  double temp_c = 37.0;
  std::vector<std::string> forbid;
  bool elements = false;
};

// "I,J": two 1-based positions with I < J, given back 0-based.
std::pair<int, int> parse_pair(const std::string& text) {
  const auto bad = [&text](const std::string& why) {
    return std::invalid_argument("--forbid: " + why + "; got " + coilwork::literal(text));
  };
  const auto comma = text.find(',');
  if (comma == std::string::npos) throw bad("expects I,J (two 1-based positions)");
  const std::string a = text.substr(0, comma);
  const std::string b = text.substr(comma + 1);
  int i = 0;
  int j = 0;
  try {
    std::size_t used_i = 0;
    std::size_t used_j = 0;
    i = std::stoi(a, &used_i);
    j = std::stoi(b, &used_j);
    if (used_i != a.size() || used_j != b.size()) throw bad("expects I,J (two 1-based positions)");
  } catch (const std::logic_error&) {
    throw bad("expects I,J (two 1-based positions)");
  }
  if (i < 1 || j <= i) throw bad("positions are 1-based with 1 <= I < J");
  return {i - 1, j - 1};
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

nlohmann::json fold_one(const NnArgs& a, const coilwork::nnfold::ForbiddenPairs& forbidden,
                        const std::string& raw) {
  const std::string seq =
      a.nucleic_type ? coilwork::normalize_sequence(raw, *a.nucleic_type) : upper(raw);
  for (const auto& [i, j] : forbidden)
    if (j >= static_cast<int>(seq.size()))
      throw std::invalid_argument(
          fmt::format("--forbid {},{} lies outside the {}-nt sequence", i + 1, j + 1, seq.size()));
  nlohmann::json out;
  if (a.fast) {
    const auto r = coilwork::nnfold_fast::fold(seq, a.temp_c, forbidden);
    out = {{"dot_bracket", r.dot_bracket},
           {"dg_kcal_mol", r.dg_kcal_mol},
           {"backend_used", r.backend_used},
           {"nucleic_type", "dna"}};
  } else {
    const auto table = a.nucleic_type ? coilwork::nnfold::table_of_type(*a.nucleic_type)
                                      : coilwork::nnfold::choose_table(seq);
    const auto folded = coilwork::nnfold::fold_kelvin(seq, a.temp_c + 273.15, table, forbidden);
    out = {{"dot_bracket", coilwork::nnfold::dot_bracket(seq, folded)},
           {"dg_kcal_mol", coilwork::nnfold::total_energy(folded)},
           {"backend_used", "reference"},
           {"nucleic_type", table == coilwork::nnfold::NNTable::RNA ? "rna" : "dna"}};
    if (a.elements) {
      auto list = nlohmann::json::array();
      for (const auto& e : folded)
        list.push_back({{"i", e.i}, {"j", e.j}, {"e", e.e}, {"desc", e.desc}});
      out["elements"] = list;
    }
  }
  // No structure is the open chain, at 0 kcal/mol as every other command prints it.
  const double dg = out["dg_kcal_mol"].get<double>();
  if (!std::isfinite(dg) &&
      out["dot_bracket"].get<std::string>().find_first_not_of('.') == std::string::npos)
    out["dg_kcal_mol"] = 0.0;
  out["sequence"] = seq;
  round_fields(out);
  return out;
}

}  // namespace

void register_nn_commands(CLI::App& app) {
  auto args = std::make_shared<NnArgs>();
  auto* nn = app.add_subcommand(
      "nn",
      "nearest-neighbour minimum free energy fold: {dot_bracket, dg_kcal_mol, backend_used} "
      "per sequence");
  nn->add_option("SEQ", args->sequences, "sequences; \"-\" reads standard input")->required();
  auto* ref = nn->add_flag("--reference", args->reference, "the reference folder (the default)");
  auto* fast = nn->add_flag(
      "--fast", args->fast,
      "the fast dynamic program: DNA parameters only, an approximation for speed and not "
      "the reference model");
  ref->excludes(fast);
  nn->add_option("--type", args->nucleic_type,
                 "dna or rna: the parameter table and alphabet (without it the reference folder "
                 "picks RNA for sequences of A, C, G, U only)")
      ->check(one_of({"dna", "rna"}));
  add_temp_option(*nn, args->temp_c);
  nn->add_option("--forbid", args->forbid,
                 "a pair I,J of 1-based positions the fold may not use (repeatable)")
      ->allow_extra_args(false);
  nn->add_flag("--elements", args->elements,
               "reference folder: also list the structure elements and their energies");
  add_precision_option(*nn);
  nn->footer(nn_help());
  nn->callback([args] {
    if (args->fast && args->nucleic_type == std::optional<std::string>("rna"))
      not_applicable("--type rna", "the fast dynamic program has DNA parameters only");
    if (args->fast && args->elements)
      not_applicable("--elements", "the fast dynamic program does not list structure elements");
    coilwork::nnfold::ForbiddenPairs forbidden;
    for (const auto& f : args->forbid) forbidden.push_back(parse_pair(f));
    for_each_record(args->sequences, [&](const InputRecord& record) {
      return fold_one(*args, forbidden, record.sequence);
    });
  });
}

}  // namespace cli
