// The engine commands "fold" and "subopt", generic over the engine registry. Options are
// checked before any sequence is read; an option the chosen engine does not use is an error.
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "coilwork/engine.hpp"
#include "coilwork/fold/fold_road.hpp"
#include "coilwork/json.hpp"
#include "coilwork/literal.hpp"
#include "coilwork/models.hpp"
#include "coilwork/structure_formats.hpp"

namespace cli {
namespace {

struct FoldArgs {
  std::vector<std::string> sequences;
  BufferArgs buffer;
  std::string engine = coilwork::DEFAULT_ENGINE_KEY;
  bool no_gquad = false;
  bool strict_scaffold = false;
  bool fast = false;
  std::optional<double> subopt;
  int limit = coilwork::FoldOptions{}.suboptimal_limit;
  std::string prefer_unpaired;
  std::string mode = "soft";
  double bonus = 0.5;
  double safety = 0.4;
  std::vector<std::string> force;  // "I,J", 1-based
  std::string format = "json";
};

struct SuboptArgs {
  std::vector<std::string> sequences;
  BufferArgs buffer;
  std::string engine = coilwork::DEFAULT_ENGINE_KEY;
  double delta = 0.0;
  int limit = 25;
};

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

// The --force pairs, 1-based "I,J" with 1 <= I < J, as 0-based pairs.
std::set<std::pair<int, int>> parse_forced_pairs(const std::vector<std::string>& texts) {
  std::set<std::pair<int, int>> out;
  for (const std::string& text : texts) {
    const auto bad = [&text](const std::string& why) {
      return std::invalid_argument("--force: " + why + "; got " + coilwork::literal(text));
    };
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) throw bad("expects I,J (two 1-based positions)");
    const std::string a = text.substr(0, comma), b = text.substr(comma + 1);
    int i = 0, j = 0;
    try {
      std::size_t used_a = 0, used_b = 0;
      i = std::stoi(a, &used_a);
      j = std::stoi(b, &used_b);
      if (used_a != a.size() || used_b != b.size())
        throw bad("expects I,J (two 1-based positions)");
    } catch (const std::logic_error&) {
      throw bad("expects I,J (two 1-based positions)");
    }
    if (i < 1 || j <= i) throw bad("positions are 1-based with 1 <= I < J");
    out.emplace(i - 1, j - 1);
  }
  return out;
}

coilwork::FoldRequest make_request(const std::string& sequence, const BufferArgs& b,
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

// The options of `cmd` that were given on the command line but mean nothing to the engine.
void check_fold_options(const CLI::App& cmd, const FoldArgs& a) {
  const auto given = [&cmd](const char* name) { return cmd.get_option(name)->count() > 0; };
  const coilwork::EngineCapabilities caps = coilwork::engine_capabilities(a.engine);
  const std::string not_this = "it concerns the quadsalt engine only, not '" + a.engine + "'";
  // Forced pairs are folded by the forced-pair fold, which has its own band for every engine
  // and none of the engine's fold options.
  const bool forced = given("--force");
  if (forced)
    for (const char* name : {"--strict-scaffold", "--fast", "--prefer-unpaired"})
      if (given(name)) not_applicable(name, "the fold with --force pairs does not take it");
  if (given("--strict-scaffold") && !caps.scaffold_switch)
    not_applicable("--strict-scaffold", not_this);
  if (given("--fast") && !caps.fast_backend) not_applicable("--fast", not_this);
  if (!caps.band_in_fold && !forced)
    for (const char* name : {"--subopt", "--limit"})
      if (given(name))
        not_applicable(name,
                       "a band inside the fold comes from the quadsalt and seqfold "
                       "engines only, not '" +
                           a.engine + "'");
  // An engine that cannot force pairs hands them to the ViennaRNA-compatible library, which takes
  // the whole buffer.
  if (!forced || caps.forced_pairs) check_engine_buffer_options(cmd, a.engine);
  if (given("--prefer-unpaired") && !caps.motif_positions)
    not_applicable("--prefer-unpaired",
                   "the " + a.engine + " engine has no constraints; use viennarna or quadsalt");
  if (given("--limit") && !a.subopt)
    not_applicable("--limit", "it caps the band of --subopt, which was not asked for");
  for (const char* name : {"--bonus", "--mode", "--safety"})
    if (given(name) && a.prefer_unpaired.empty())
      not_applicable(name, "it sets how --prefer-unpaired works, which was not given");
  if (given("--safety") && a.mode != "hard")
    not_applicable("--safety", "it is the fallback threshold of --mode hard");
  if (given("--precision") && a.format != "json")
    not_applicable("--precision",
                   "the structure formats print energies with two decimals, as their readers "
                   "expect");
  if (given("--no-gquad") && !caps.gquad_switch)
    not_applicable("--no-gquad",
                   "only the viennarna engines have a G-quadruplex switch; the '" + a.engine +
                       "' engine " +
                       (caps.folds_g4 ? "always weighs G-quadruplexes against hairpins"
                                      : "has no G-quadruplex model"));
}

void run_fold(const CLI::App& cmd, const FoldArgs& a) {
  check_fold_options(cmd, a);
  const std::vector<long long> positions = parse_positions(a.prefer_unpaired);
  const std::set<std::pair<int, int>> forced = parse_forced_pairs(a.force);
  // One engine for the whole run, made with the first record; every record takes the road on it.
  std::unique_ptr<coilwork::FoldEngine> engine;
  const auto fold_one = [&](const InputRecord& record) {
    coilwork::FoldRoadRequest road{
        .request = make_request(record.sequence, a.buffer, positions, a.bonus, a.mode, a.safety)};
    road.engine_key = a.engine;
    road.gquad = !a.no_gquad;
    road.loose_scaffold = !a.strict_scaffold;
    road.fast_backend = a.fast;
    if (a.subopt) road.band = coilwork::BandRequest{*a.subopt, a.limit};
    const int length = static_cast<int>(road.request.sequence.size());
    for (const auto& [i, j] : forced)
      if (j >= length)
        throw std::invalid_argument(
            fmt::format("--force {},{}: positions must be from 1 to {} (the sequence's length)",
                        i + 1, j + 1, length));
    road.forced_pairs = forced;
    if (!engine) engine = coilwork::get_engine(a.engine, coilwork::fold_engine_options(road));
    coilwork::FoldRoadResult result = coilwork::run_fold_road(road, *engine);
    // A band asked for on the command line is part of the answer: its failure fails the record.
    if (result.band_error) throw std::runtime_error(*result.band_error);
    return std::move(result.mfe);
  };
  if (a.format != "json") {
    // Structure files: each record's block as soon as it is folded. A record that fails is
    // reported on standard error with its index and name, and the others are still written.
    const coilwork::StructureFormat format = coilwork::structure_format_named(a.format);
    for_each_structure_record(a.sequences, [&](const InputRecord& record) {
      const coilwork::FoldResult result = fold_one(record);
      return coilwork::write_structures(
          {{record.name, result.sequence, result.dot_bracket, result.dg_kcal_mol}}, format);
    });
    return;
  }
  for_each_record(a.sequences, [&](const InputRecord& record) {
    nlohmann::json out = coilwork::to_json(fold_one(record));
    round_fields(out);
    return out;
  });
}

void run_subopt(const CLI::App& cmd, const SuboptArgs& a) {
  const coilwork::EngineCapabilities caps = coilwork::engine_capabilities(a.engine);
  check_engine_buffer_options(cmd, a.engine);
  if (caps.band_without_mg && a.buffer.mg_m > 0)
    not_applicable("--engine " + a.engine,
                   "that engine has no suboptimal band when Mg2+ is present (--mg " +
                       coilwork::literal(a.buffer.mg_m) +
                       "); use --engine viennarna, or --mg 0 for a band without magnesium");
  coilwork::EngineOptions engine_options;
  engine_options.nucleic_type = a.buffer.nucleic_type;
  const auto engine = coilwork::get_engine(a.engine, engine_options);
  for_each_record(a.sequences, [&](const InputRecord& record) {
    const coilwork::FoldRequest req = make_request(record.sequence, a.buffer);
    const auto [folds, search] =
        coilwork::enumerate_suboptimals(*engine, req.sequence, req.buffer(), a.delta, a.limit);
    auto list = nlohmann::json::array();
    for (const auto& f : folds) list.push_back(coilwork::to_json(f));
    nlohmann::json out = {
        {"folds", list}, {"search", coilwork::to_json(search)}, {"sequence", req.sequence}};
    round_fields(out);
    return out;
  });
}

}  // namespace

void register_engine_commands(CLI::App& app) {
  auto fa = std::make_shared<FoldArgs>();
  auto* fold =
      app.add_subcommand("fold", "fold each sequence with an engine: one FoldResult per line");
  fold->add_option("SEQ", fa->sequences, "sequences; \"-\" reads standard input")->required();
  add_buffer_options(*fold, fa->buffer);
  add_engine_option(*fold, fa->engine);
  fold->add_flag("--no-gquad", fa->no_gquad,
                 "viennarna engines: leave G-quadruplexes out of the fold");
  fold->add_flag("--strict-scaffold", fa->strict_scaffold,
                 "quadsalt: switch the loose-scaffold option off (collapse primer-flanked "
                 "aptamers into one stem and one large loop)");
  fold->add_flag("--fast", fa->fast, "quadsalt: take the fold from the fast dynamic program");
  fold->add_option("--subopt", fa->subopt,
                   "quadsalt, seqfold, any engine with --force: also list the suboptimal band this "
                   "wide above the minimum, kcal/mol (in suboptimal_folds)")
      ->check(number_in(0.0, MAX_DELTA_KCAL, "kcal/mol"));
  fold->add_option("--limit", fa->limit, "with --subopt: most structures in the band")
      ->check(integer_in(1, MAX_LIMIT))
      ->capture_default_str();
  fold->add_option("--prefer-unpaired", fa->prefer_unpaired,
                   "1-based positions that should stay unpaired, e.g. 3,5,9");
  fold->add_option("--mode", fa->mode, "with --prefer-unpaired: soft (a bonus) or hard (forbid)")
      ->check(one_of({"soft", "hard"}))
      ->capture_default_str();
  fold->add_option("--bonus", fa->bonus,
                   "with --prefer-unpaired, soft mode: bonus per unpaired position, kcal/mol")
      ->check(number_in(0.0, MAX_BONUS_KCAL, "kcal/mol"))
      ->capture_default_str();
  fold->add_option("--safety", fa->safety,
                   "with --prefer-unpaired, hard mode: fall back to soft when more than this "
                   "fraction of the motif pairs within itself (above 1 never)")
      ->check(number_in(0.0, MAX_SAFETY))
      ->capture_default_str();
  fold->add_option("--force", fa->force,
                   "a 1-based pair I,J that every structure must hold (repeatable); with "
                   "--subopt the band holds it too")
      ->allow_extra_args(false);
  fold->add_option("--format", fa->format,
                   "json (one FoldResult per line), or a structure file: vienna, ct or bpseq")
      ->check(one_of({"json", "vienna", "ct", "bpseq"}))
      ->capture_default_str();
  add_precision_option(*fold);
  fold->footer(fold_help());
  fold->callback([fa, fold] { run_fold(*fold, *fa); });

  auto sa = std::make_shared<SuboptArgs>();
  auto* subopt = app.add_subcommand(
      "subopt", "the suboptimal band of each sequence: {folds, search, sequence} per line");
  subopt->add_option("SEQ", sa->sequences, "sequences; \"-\" reads standard input")->required();
  add_buffer_options(*subopt, sa->buffer);
  add_engine_option(*subopt, sa->engine);
  subopt->add_option("--delta", sa->delta, "band width above the minimum free energy, kcal/mol")
      ->check(number_in(0.0, MAX_DELTA_KCAL, "kcal/mol"))
      ->required();
  subopt->add_option("--limit", sa->limit, "most structures listed")
      ->check(integer_in(1, MAX_LIMIT))
      ->capture_default_str();
  add_precision_option(*subopt);
  subopt->footer(subopt_help());
  subopt->callback([sa, subopt] { run_subopt(*subopt, *sa); });
}

}  // namespace cli
