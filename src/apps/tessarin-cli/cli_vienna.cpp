// The ViennaRNA services: "bpp" (base-pair probabilities of an engine's ensemble) and "force"
// (an MFE fold with chosen pairs forced).
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "coilwork/engine.hpp"
#include "coilwork/json.hpp"
#include "coilwork/models.hpp"
#include "coilwork/vienna/vienna_services.hpp"

namespace cli {
namespace {

struct BppArgs {
  std::string sequence;
  BufferArgs buffer;
  std::string engine = "viennarna";
  double threshold = 0.01;
  std::optional<std::string> dot_plot;
};

struct ForceArgs {
  std::string sequence;
  BufferArgs buffer;
  std::vector<std::string> pairs;
  bool no_gquad = false;
};

// "I,J" with two integers.
std::pair<int, int> parse_pair(const std::string& text) {
  const auto bad = [&text]() {
    return std::invalid_argument("--pair expects I,J (two 1-based integers); got '" + text + "'");
  };
  const auto comma = text.find(',');
  if (comma == std::string::npos) throw bad();
  const std::string a = text.substr(0, comma);
  const std::string b = text.substr(comma + 1);
  try {
    std::size_t used_a = 0;
    std::size_t used_b = 0;
    const int i = std::stoi(a, &used_a);
    const int j = std::stoi(b, &used_b);
    if (used_a != a.size() || used_b != b.size()) throw bad();
    return {i, j};
  } catch (const std::logic_error&) {
    throw bad();
  }
}

// The buffer and sequence checks of a fold request.
coilwork::FoldRequest checked_request(const std::string& sequence, const BufferArgs& b) {
  coilwork::FoldRequestFields f;
  f.sequence = sequence;
  f.temp_c = b.temp_c;
  f.na_m = b.na_m;
  f.mg_m = b.mg_m;
  f.k_m = b.k_m;
  f.ca_m = b.ca_m;
  f.nucleic_type = b.nucleic_type;
  return coilwork::FoldRequest(std::move(f));
}

void run_bpp(const CLI::App& cmd, const BppArgs& a) {
  check_engine_buffer_options(cmd, a.engine);
  const coilwork::FoldRequest req = checked_request(a.sequence, a.buffer);
  coilwork::EngineOptions options;
  options.nucleic_type = req.nucleic_type;
  const auto engine = coilwork::get_engine(a.engine, options);
  const std::optional<coilwork::BasePairProbabilities> bpp =
      coilwork::pairing_probabilities(*engine, req.sequence, req.buffer(),
                                      {.threshold = a.threshold, .dot_plot_tsv_path = a.dot_plot});
  nlohmann::json out = bpp ? coilwork::to_json(*bpp) : nlohmann::json(nullptr);
  round_fields(out);
  print_json(out);
}

void run_force(const ForceArgs& a) {
  std::vector<std::pair<int, int>> pairs;
  for (const std::string& p : a.pairs) {
    pairs.push_back(parse_pair(p));
    if (pairs.back().first < 1 || pairs.back().second <= pairs.back().first)
      throw std::invalid_argument("--pair: positions are 1-based with 1 <= I < J; got '" + p + "'");
  }
  const coilwork::FoldRequest req = checked_request(a.sequence, a.buffer);
  const int length = static_cast<int>(req.sequence.size());
  for (std::size_t k = 0; k < pairs.size(); ++k)
    if (pairs[k].second > length)
      throw std::invalid_argument("--pair " + a.pairs[k] + ": positions must be from 1 to " +
                                  std::to_string(length) + " (the sequence's length)");
  const coilwork::ConstrainedFold f = coilwork::constrained_vienna_fold(
      req.sequence, req.buffer(),
      {.nucleic_type = req.nucleic_type, .gquad = !a.no_gquad, .forced_pairs = std::move(pairs)});
  print_json({{"sequence", f.sequence},
              {"dot_bracket", f.dot_bracket},
              {"dg_kcal_mol", energy_value(f.dg_kcal_mol)}});
}

}  // namespace

void register_vienna_commands(CLI::App& app) {
  auto ba = std::make_shared<BppArgs>();
  auto* bpp = app.add_subcommand(
      "bpp", "base-pair probabilities of a ViennaRNA engine: BasePairProbabilities or null");
  bpp->add_option("SEQ", ba->sequence, "the sequence")->required()->check(sequence_argument());
  add_buffer_options(*bpp, ba->buffer);
  add_engine_option(*bpp, ba->engine);
  bpp->add_option("--threshold", ba->threshold, "probability cutoff of the listed pairs")
      ->check(number_in(0.0, 1.0))
      ->capture_default_str();
  bpp->add_option("--dot-plot", ba->dot_plot, "also write every pair's probability (TSV) here");
  add_precision_option(*bpp);
  bpp->footer(bpp_help());
  bpp->callback([ba, bpp] { run_bpp(*bpp, *ba); });

  auto fa = std::make_shared<ForceArgs>();
  auto* force = app.add_subcommand(
      "force", "MFE fold with forced pairs: {sequence, dot_bracket, dg_kcal_mol}");
  force->add_option("SEQ", fa->sequence, "the sequence")->required()->check(sequence_argument());
  add_buffer_options(*force, fa->buffer);
  force->add_option("--pair", fa->pairs, "a 1-based pair I,J to force (repeatable)")
      ->allow_extra_args(false);
  force->add_flag("--no-gquad", fa->no_gquad, "switch the G-quadruplex model off");
  add_precision_option(*force);
  force->footer(force_help());
  force->callback([fa] { run_force(*fa); });
}

}  // namespace cli
