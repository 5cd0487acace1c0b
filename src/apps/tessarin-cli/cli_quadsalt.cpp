// Commands of the quadsalt engine's alternatives: every G-quadruplex fold of a sequence and
// the hairpin-only suboptimal band.
#include <memory>
#include <optional>
#include <string>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "coilwork/json.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"

namespace cli {
namespace {

nlohmann::json g4_fold_json(const coilwork::G4Fold& fold) {
  return nlohmann::json::array(
      {fold.dot_bracket, energy_value(fold.energy), energy_value(fold.cation_correction)});
}

struct G4FoldsArgs {
  std::string sequence;
  std::optional<std::string> exclude;
  BufferArgs buffer;
};

struct HairpinArgs {
  std::string sequence;
  double delta = 5.0;
  int limit = 5;
  BufferArgs buffer;
};

}  // namespace

void register_quadsalt_commands(CLI::App& app) {
  auto g4 = std::make_shared<G4FoldsArgs>();
  auto* g4folds = app.add_subcommand(
      "g4folds", "every G-quadruplex fold of the quadsalt engine and its alternative G4");
  g4folds->add_option("SEQ", g4->sequence, "nucleotide sequence")
      ->required()
      ->check(sequence_argument());
  g4folds->add_option("--exclude", g4->exclude, "dot-bracket the alternative must differ from");
  add_buffer_options(*g4folds, g4->buffer);
  add_precision_option(*g4folds);
  g4folds->footer(g4folds_help());
  g4folds->callback([g4] {
    const auto& b = g4->buffer;
    const coilwork::IonAwareDPEngine engine({}, {.nucleic_type = b.nucleic_type});
    auto all = nlohmann::json::array();
    for (const auto& fold :
         engine.all_g4_folds(g4->sequence, b.temp_c, b.na_m, b.mg_m, b.k_m, b.ca_m))
      all.push_back(g4_fold_json(fold));
    const auto alternative =
        engine.alternative_g4_fold(g4->sequence, b.temp_c, b.na_m, b.mg_m, b.k_m,
                                   {.ca_m = b.ca_m, .exclude_dot = g4->exclude});
    print_json(
        {{"all", all},
         {"alternative", alternative ? g4_fold_json(*alternative) : nlohmann::json(nullptr)}});
  });

  auto hp = std::make_shared<HairpinArgs>();
  auto* hairpins = app.add_subcommand("hairpins", "the quadsalt hairpin-only suboptimal band");
  hairpins->add_option("SEQ", hp->sequence, "nucleotide sequence")
      ->required()
      ->check(sequence_argument());
  hairpins->add_option("--delta", hp->delta, "band width above the best hairpin fold, kcal/mol")
      ->check(number_in(0.0, MAX_DELTA_KCAL, "kcal/mol"))
      ->capture_default_str();
  hairpins->add_option("--limit", hp->limit, "most structures")
      ->check(integer_in(1, MAX_LIMIT))
      ->capture_default_str();
  add_buffer_options(*hairpins, hp->buffer);
  add_precision_option(*hairpins);
  hairpins->footer(hairpins_help());
  hairpins->callback([hp] {
    const auto& b = hp->buffer;
    const coilwork::IonAwareDPEngine engine({}, {.nucleic_type = b.nucleic_type});
    auto out = nlohmann::json::array();
    for (const auto& fold : engine.hairpin_only_suboptimals(
             hp->sequence, b.temp_c, b.na_m, b.mg_m, b.k_m,
             {.ca_m = b.ca_m, .max_delta_kcal = hp->delta, .limit = hp->limit}))
      out.push_back(coilwork::to_json(fold));
    round_fields(out);
    print_json(out);
  });
}

}  // namespace cli
