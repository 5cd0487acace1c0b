// The engine commands "fold" and "subopt", generic over the engine registry: an unknown
// key or an engine that is not built surfaces the registry's own error.
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "coilwork/engine.hpp"
#include "coilwork/json.hpp"
#include "coilwork/literal.hpp"
#include "coilwork/structure_formats.hpp"
#include "coilwork/models.hpp"

namespace cli {
namespace {

struct FoldArgs {
  std::vector<std::string> sequences;
  Buffer buffer;
  std::string engine = "quadsalt";
  bool no_gquad = false;
  bool strict_scaffold = false;
  bool fast = false;
  std::optional<double> subopt;
  int limit = coilwork::FoldOptions{}.suboptimal_limit;
  std::string prefer_unpaired;
  std::string mode = "soft";
  double bonus = 0.5;
  double safety = 0.4;
  std::string format = "json";
};

struct SuboptArgs {
  std::vector<std::string> sequences;
  Buffer buffer;
  std::string engine = "quadsalt";
  double delta = 0.0;
  int limit = 25;
};

bool is_quadsalt(const std::string& key) { return key == "quadsalt" || key == "ion-aware-dp"; }

// "3,5,9" as positions; an entry that is not an integer gets the record's own message.
std::vector<long long> parse_positions(const std::string& text) {
  std::vector<long long> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    std::size_t used = 0;
    long long value = 0;
    bool ok = !item.empty();
    if (ok) {
      try {
        value = std::stoll(item, &used);
        ok = used == item.size();
      } catch (const std::logic_error&) {
        ok = false;
      }
    }
    if (!ok) {
      throw std::invalid_argument("prefer_unpaired_positions must contain ints; got " +
                                  coilwork::literal(item));
    }
    out.push_back(value);
    start = comma + 1;
  }
  return out;
}

nlohmann::json with_name(nlohmann::json record, const NamedSequence& named) {
  if (!named.name.empty()) record["name"] = named.name;
  return record;
}

coilwork::FoldRequest make_request(const std::string& sequence, const Buffer& b,
                                   std::vector<long long> positions = {}, double bonus = 0.5,
                                   const std::string& mode = "soft", double safety = 0.4) {
  return coilwork::FoldRequest({.sequence = sequence,
                                .temp_c = b.temp_c,
                                .na_m = b.na_m,
                                .mg_m = b.mg_m,
                                .k_m = b.k_m,
                                .ca_m = b.ca_m,
                                .nucleic_type = b.nucleic_type,
                                .prefer_unpaired_positions = std::move(positions),
                                .prefer_unpaired_bonus_kcal = bonus,
                                .prefer_unpaired_mode = mode,
                                .hard_safety_threshold = safety});
}

void run_fold(const FoldArgs& a) {
  coilwork::EngineOptions engine_options;
  engine_options.nucleic_type = a.buffer.nucleic_type;
  engine_options.gquad = !a.no_gquad;
  engine_options.loose_scaffold = !a.strict_scaffold;
  engine_options.fast_backend = a.fast;
  const auto engine = coilwork::get_engine(a.engine, engine_options);
  const std::vector<long long> positions = parse_positions(a.prefer_unpaired);
  for (const auto& named : read_sequences(a.sequences, std::cin)) {
    const coilwork::FoldRequest req =
        make_request(named.sequence, a.buffer, positions, a.bonus, a.mode, a.safety);
    coilwork::FoldOptions options{.prefer_unpaired_positions = req.prefer_unpaired_positions,
                                  .prefer_unpaired_bonus_kcal = req.prefer_unpaired_bonus_kcal,
                                  .prefer_unpaired_mode = req.prefer_unpaired_mode,
                                  .hard_safety_threshold = req.hard_safety_threshold,
                                  .ca_m = is_quadsalt(a.engine) ? req.ca_m : 0.0,
                                  .suboptimal_delta_kcal = a.subopt,
                                  .suboptimal_limit = a.limit};
    const coilwork::FoldResult result =
        engine->fold(req.sequence, req.temp_c, req.na_m, req.mg_m, req.k_m, options);
    if (a.format == "json") {
      print_json(with_name(coilwork::to_json(result), named));
    } else {
      std::cout << coilwork::write_structures(
                       {{named.name, result.sequence, result.dot_bracket, result.dg_kcal_mol}},
                       coilwork::structure_format_named(a.format))
                << std::flush;
    }
  }
}

void run_subopt(const SuboptArgs& a) {
  coilwork::EngineOptions engine_options;
  engine_options.nucleic_type = a.buffer.nucleic_type;
  const auto engine = coilwork::get_engine(a.engine, engine_options);
  for (const auto& named : read_sequences(a.sequences, std::cin)) {
    const coilwork::FoldRequest req = make_request(named.sequence, a.buffer);
    const auto [folds, search] = coilwork::enumerate_suboptimals(
        *engine, req.sequence, req.temp_c, req.na_m, req.mg_m, req.k_m, a.delta, a.limit, nullptr,
        is_quadsalt(a.engine) ? req.ca_m : 0.0);
    auto list = nlohmann::json::array();
    for (const auto& f : folds) list.push_back(coilwork::to_json(f));
    print_json(with_name({{"folds", list}, {"search", coilwork::to_json(search)}}, named));
  }
}

}  // namespace

void register_engine_commands(CLI::App& app) {
  auto fa = std::make_shared<FoldArgs>();
  auto* fold = app.add_subcommand("fold", "one FoldResult per sequence");
  fold->add_option("SEQ", fa->sequences, "sequences (\"-\" reads standard input)")->required();
  add_buffer_options(*fold, fa->buffer);
  fold->add_option("--engine", fa->engine, "engine key")->capture_default_str();
  fold->add_flag("--no-gquad", fa->no_gquad, "switch the G-quadruplex model off");
  fold->add_flag("--strict-scaffold", fa->strict_scaffold,
                 "quadsalt: switch the loose-scaffold option off");
  fold->add_flag("--fast", fa->fast, "quadsalt: take the fold from the fast dynamic program");
  fold->add_option("--subopt", fa->subopt,
                   "quadsalt: suboptimal band width inside the fold, kcal/mol");
  fold->add_option("--limit", fa->limit, "cap on the suboptimal band")->capture_default_str();
  fold->add_option("--prefer-unpaired", fa->prefer_unpaired,
                   "1-based positions to keep unpaired, e.g. 3,5,9");
  fold->add_option("--mode", fa->mode, "motif mode: soft or hard")->capture_default_str();
  fold->add_option("--bonus", fa->bonus, "soft-mode bonus per unpaired position, kcal/mol")
      ->capture_default_str();
  fold->add_option("--safety", fa->safety, "hard-mode safety threshold")->capture_default_str();
  fold->add_option("--format", fa->format,
                   "json (one FoldResult per line), or a structure file: vienna, ct or bpseq")
      ->check(CLI::IsMember({"json", "vienna", "ct", "bpseq"}))
      ->capture_default_str();
  fold->callback([fa] { run_fold(*fa); });

  auto sa = std::make_shared<SuboptArgs>();
  auto* subopt = app.add_subcommand(
      "subopt", "{folds: [SuboptimalFold...], search: SuboptimalSearch} per sequence");
  subopt->add_option("SEQ", sa->sequences, "sequences (\"-\" reads standard input)")->required();
  add_buffer_options(*subopt, sa->buffer);
  subopt->add_option("--engine", sa->engine, "engine key")->capture_default_str();
  subopt->add_option("--delta", sa->delta, "band width above the MFE, kcal/mol")->required();
  subopt->add_option("--limit", sa->limit, "cap on the number of structures")
      ->capture_default_str();
  subopt->callback([sa] { run_subopt(*sa); });
}

}  // namespace cli
