// The Python module's native part: the fold road, pair probabilities, G-quadruplex regions and
// the file readers of the command line, with the command line's checks and messages. Results
// cross over as the command line's JSON text (numbers unrounded), which the Python side parses,
// so the package and the command line cannot disagree on a field.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/set.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "cli_records.hpp"
#include "cli_regions.hpp"
#include "coilwork/buffer.hpp"
#include "coilwork/engine.hpp"
#include "coilwork/fold/fold_road.hpp"
#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/json.hpp"
#include "coilwork/literal.hpp"
#include "coilwork/models.hpp"
#include "coilwork/version.hpp"
#include "coilwork/vienna/vienna_services.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// ---- Checks, worded like the command line's option checks ----

std::string shown(double value) { return fmt::format("{}", value); }

void check_number(const char* name, double value, double lo, double hi, const std::string& unit) {
  if (!std::isfinite(value) || value < lo || value > hi)
    throw std::invalid_argument(fmt::format("{}: must be a number from {} to {}{}; got {}", name,
                                            shown(lo), shown(hi), unit.empty() ? "" : " " + unit,
                                            coilwork::literal(value)));
}

void check_integer(const char* name, long long value, long long lo, long long hi) {
  if (value < lo || value > hi)
    throw std::invalid_argument(
        fmt::format("{}: must be a whole number from {} to {}; got {}", name, lo, hi, value));
}

void check_word(const char* name, const std::string& value, const std::vector<std::string>& words) {
  std::string listed;
  for (const auto& w : words) {
    if (w == value) return;
    listed += (listed.empty() ? "" : ", ") + w;
  }
  throw std::invalid_argument(
      fmt::format("{}: must be one of {}; got {}", name, listed, coilwork::literal(value)));
}

[[noreturn]] void not_applicable(const std::string& option, const std::string& why) {
  throw std::invalid_argument(option + " does not apply here: " + why);
}

std::vector<std::string> engine_keys() {
  return {std::begin(coilwork::ENGINE_KEYS), std::end(coilwork::ENGINE_KEYS)};
}

// The buffer keywords a caller may pass, in the command line's order.
struct BufferArgs {
  double temp = 0, na = 0, mg = 0, k = 0, ca = 0;
  std::string type;
};

void check_buffer(const BufferArgs& b) {
  check_number("temp", b.temp, coilwork::TEMP_MIN_C, coilwork::TEMP_MAX_C, "°C");
  check_number("na", b.na, coilwork::SALT_MIN_M, coilwork::SALT_MAX_M, "M");
  check_number("mg", b.mg, coilwork::SALT_MIN_M, coilwork::SALT_MAX_M, "M");
  check_number("k", b.k, coilwork::SALT_MIN_M, coilwork::SALT_MAX_M, "M");
  check_number("ca", b.ca, coilwork::SALT_MIN_M, coilwork::SALT_MAX_M, "M");
  // Worded as the command line's member check words it.
  if (b.type != "dna" && b.type != "rna")
    throw std::invalid_argument("type: " + b.type + " not in {dna,rna}");
}

// The buffer keywords given by the caller that the engine does not use.
void check_engine_buffer(const std::set<std::string>& given, const std::string& engine) {
  const coilwork::EngineCapabilities caps = coilwork::engine_capabilities(engine);
  if (!caps.takes_salt)
    for (const char* name : {"na", "mg", "k"})
      if (given.count(name))
        not_applicable(name, "the " + engine +
                                 " engine folds with its 1 M Na+ reference parameters and no "
                                 "salt correction");
  if (given.count("ca") && !caps.takes_calcium)
    not_applicable("ca", "it concerns the quadsalt engine only, not '" + engine + "'");
}

coilwork::FoldRequest make_request(const std::string& sequence, const BufferArgs& b) {
  if (sequence.size() > cli::MAX_RECORD_LENGTH)
    throw std::invalid_argument(
        fmt::format("sequence too long to read (more than {} characters)", cli::MAX_RECORD_LENGTH));
  return coilwork::FoldRequest({.sequence = cli::without_blanks(sequence),
                                .temp_c = b.temp,
                                .na_m = b.na,
                                .mg_m = b.mg,
                                .k_m = b.k,
                                .ca_m = b.ca,
                                .nucleic_type = b.type});
}

// ---- Folding ----

// One fold's settings, checked once for a whole run of sequences.
struct FoldSettings {
  BufferArgs buffer;
  std::string engine;
  std::optional<double> subopt;
  int limit = 5;
  std::vector<std::pair<int, int>> forced_pairs;  // 1-based
  bool fast = false;
  bool gquad = true;
  bool strict_scaffold = false;
};

void check_fold_settings(const FoldSettings& s, const std::set<std::string>& given) {
  check_word("engine", s.engine, engine_keys());
  check_buffer(s.buffer);
  if (s.subopt) check_number("subopt", *s.subopt, 0.0, cli::MAX_DELTA_KCAL, "kcal/mol");
  check_integer("limit", s.limit, 1, cli::MAX_LIMIT);
  const coilwork::EngineCapabilities caps = coilwork::engine_capabilities(s.engine);
  const std::string not_this = "it concerns the quadsalt engine only, not '" + s.engine + "'";
  if (given.count("strict_scaffold") && !caps.scaffold_switch)
    not_applicable("strict_scaffold", not_this);
  if (given.count("fast") && !caps.fast_backend) not_applicable("fast", not_this);
  if (!caps.band_in_fold)
    for (const char* name : {"subopt", "limit"})
      if (given.count(name))
        not_applicable(name,
                       "a band inside the fold comes from the quadsalt and seqfold engines only, "
                       "not '" +
                           s.engine + "'");
  check_engine_buffer(given, s.engine);
  if (given.count("limit") && !s.subopt)
    not_applicable("limit", "it caps the band of subopt, which was not asked for");
  if (given.count("gquad") && !caps.gquad_switch)
    not_applicable("gquad", "only the viennarna engines have a G-quadruplex switch; the '" +
                                s.engine + "' engine " +
                                (caps.folds_g4 ? "always weighs G-quadruplexes against hairpins"
                                               : "has no G-quadruplex model"));
  for (const auto& [i, j] : s.forced_pairs)
    if (i < 1 || j <= i)
      throw std::invalid_argument(
          fmt::format("forced_pairs: positions are 1-based with 1 <= I < J; got ({}, {})", i, j));
}

coilwork::FoldRoadRequest road_request(const FoldSettings& s, const std::string& sequence) {
  coilwork::FoldRoadRequest road{.request = make_request(sequence, s.buffer)};
  road.engine_key = s.engine;
  road.gquad = s.gquad;
  road.loose_scaffold = !s.strict_scaffold;
  road.fast_backend = s.fast;
  if (s.subopt) road.band = coilwork::BandRequest{*s.subopt, s.limit};
  const int length = static_cast<int>(road.request.sequence.size());
  for (const auto& [i, j] : s.forced_pairs) {
    if (j > length)
      throw std::invalid_argument(
          fmt::format("forced_pairs ({}, {}): positions must be from 1 to {} (the sequence's "
                      "length)",
                      i, j, length));
    road.forced_pairs.emplace(i - 1, j - 1);
  }
  return road;
}

// Engines kept per thread, as batch keeps them per worker: one per set of engine options.
const coilwork::FoldEngine& thread_engine(const coilwork::FoldRoadRequest& road) {
  thread_local std::map<std::tuple<std::string, std::string, bool, bool, bool>,
                        std::unique_ptr<coilwork::FoldEngine>>
      engines;
  const coilwork::EngineOptions options = coilwork::fold_engine_options(road);
  auto& slot = engines[{road.engine_key, options.nucleic_type, options.gquad,
                        options.loose_scaffold, options.fast_backend}];
  if (!slot) slot = coilwork::get_engine(road.engine_key, options);
  return *slot;
}

// The FoldResult of one sequence as the command line's JSON text, unrounded.
std::string fold_one(const FoldSettings& s, const std::string& sequence) {
  const coilwork::FoldRoadRequest road = road_request(s, sequence);
  coilwork::FoldRoadResult result = coilwork::run_fold_road(road, thread_engine(road));
  // A band asked for is part of the answer: its failure fails the fold, as on the command line.
  if (result.band_error) throw std::runtime_error(*result.band_error);
  return coilwork::to_json(result.mfe)
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FoldSettings settings_from(const BufferArgs& buffer, const std::string& engine,
                           std::optional<double> subopt, int limit,
                           std::vector<std::pair<int, int>> forced_pairs, bool fast, bool gquad,
                           bool strict_scaffold, const std::set<std::string>& given) {
  FoldSettings s{.buffer = buffer,
                 .engine = engine,
                 .subopt = subopt,
                 .limit = limit,
                 .forced_pairs = std::move(forced_pairs),
                 .fast = fast,
                 .gquad = gquad,
                 .strict_scaffold = strict_scaffold};
  check_fold_settings(s, given);
  return s;
}

// ---- Pair probabilities ----

nb::tuple bpp(const std::string& sequence, const std::string& engine, const BufferArgs& buffer,
              const std::set<std::string>& given) {
  check_word("engine", engine, engine_keys());
  check_buffer(buffer);
  check_engine_buffer(given, engine);
  const coilwork::FoldRequest req = make_request(sequence, buffer);
  std::optional<coilwork::BasePairProbabilities> result;
  {
    nb::gil_scoped_release release;
    coilwork::EngineOptions options;
    options.nucleic_type = req.nucleic_type;
    const auto made = coilwork::get_engine(engine, options);
    result = coilwork::pairing_probabilities(*made, req.sequence, req.buffer(), {.threshold = 0.0});
  }
  if (!result)
    throw std::invalid_argument("the " + engine +
                                " engine has no pair probabilities; they come from the viennarna "
                                "engines");
  const std::size_t n = req.sequence.size();
  auto* cells = new double[n * n]();
  for (const coilwork::BasePair& p : result->pairs) {
    const std::size_t i = static_cast<std::size_t>(p.i - 1), j = static_cast<std::size_t>(p.j - 1);
    cells[i * n + j] = cells[j * n + i] = p.probability;
  }
  nb::capsule owner(cells, [](void* data) noexcept { delete[] static_cast<double*>(data); });
  nb::ndarray<nb::numpy, double, nb::ndim<2>> matrix(cells, {n, n}, owner);
  nlohmann::json summary = coilwork::to_json(*result);
  summary.erase("pairs");
  return nb::make_tuple(
      matrix, summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), req.sequence);
}

// ---- G-quadruplex regions ----

std::string g4_regions(const std::string& sequence_text, const std::string& structure,
                       const std::optional<std::string>& cation,
                       const std::optional<BufferArgs>& buffer) {
  if (cation) check_word("cation", *cation, {"K", "Na", "Mg", "Ca"});
  std::optional<coilwork::Buffer> b;
  if (buffer) {
    check_buffer(*buffer);
    b = coilwork::Buffer{buffer->temp, buffer->na, buffer->mg, buffer->k, buffer->ca};
  }
  if (cation && b) throw std::invalid_argument("cation and the buffer keywords exclude each other");
  return cli::regions_json(structure, cli::without_blanks(sequence_text), cation, b)
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- Records ----

std::string read_records(const std::string& path) {
  if (path == "-") throw std::invalid_argument("read_records reads files; \"-\" is not one");
  std::map<std::string, std::string> errors;
  std::vector<coilwork::batch::TarnLabRecord> records;
  {
    nb::gil_scoped_release release;
    records = cli::read_records(path, errors);
  }
  nlohmann::json out = nlohmann::json::array();
  long long index = 0;
  for (const auto& r : records) {
    ++index;
    if (const auto it = errors.find(r.sequence); it != errors.end()) {
      nlohmann::json line = {{"index", index}, {"error", it->second}};
      if (!r.name.empty()) line["name"] = r.name;
      out.push_back(std::move(line));
      continue;
    }
    out.push_back(cli::record_json(r));
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nb::dict defaults() {
  const coilwork::Buffer b{};
  nb::dict d;
  d["temp"] = b.temp_c;
  d["na"] = b.na_m;
  d["mg"] = b.mg_m;
  d["k"] = b.k_m;
  d["ca"] = b.ca_m;
  d["type"] = "dna";
  d["engine"] = coilwork::DEFAULT_ENGINE_KEY;
  d["limit"] = coilwork::FoldOptions{}.suboptimal_limit;
  return d;
}

}  // namespace

NB_MODULE(_core, m) {
  m.doc() = "Native part of the tessarin package (use the functions of tessarin itself).";
  m.attr("VERSION") = coilwork::VERSION;
  m.attr("ENGINE_KEYS") = engine_keys();
  m.def("defaults", &defaults);

  nb::class_<BufferArgs>(m, "Buffer")
      .def(nb::init<>())
      .def_rw("temp", &BufferArgs::temp)
      .def_rw("na", &BufferArgs::na)
      .def_rw("mg", &BufferArgs::mg)
      .def_rw("k", &BufferArgs::k)
      .def_rw("ca", &BufferArgs::ca)
      .def_rw("type", &BufferArgs::type);

  nb::class_<FoldSettings>(m, "FoldSettings")
      .def(
          "__init__",
          [](FoldSettings* self, const BufferArgs& buffer, const std::string& engine,
             std::optional<double> subopt, int limit, std::vector<std::pair<int, int>> forced_pairs,
             bool fast, bool gquad, bool strict_scaffold, const std::set<std::string>& given) {
            new (self)
                FoldSettings(settings_from(buffer, engine, subopt, limit, std::move(forced_pairs),
                                           fast, gquad, strict_scaffold, given));
          },
          "buffer"_a, "engine"_a, "subopt"_a.none(), "limit"_a, "forced_pairs"_a, "fast"_a,
          "gquad"_a, "strict_scaffold"_a, "given"_a)
      .def(
          "fold",
          [](const FoldSettings& s, const std::string& sequence) {
            nb::gil_scoped_release release;
            return fold_one(s, sequence);
          },
          "sequence"_a);

  m.def("bpp", &bpp, "sequence"_a, "engine"_a, "buffer"_a, "given"_a);
  m.def("g4_regions", &g4_regions, "sequence"_a, "structure"_a, "cation"_a.none(),
        "buffer"_a.none());
  m.def("read_records", &read_records, "path"_a);
}
