// One fold road for the window, the command line and batch: over a table of requests (engines,
// buffers, bands, forced pairs) the window's run, `tessarin-cli fold` (with `--force`, and
// `force`) and the batch driver report the same structures with the same energies in the same
// order; under forced pairs every structure of the band holds them.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "coilwork/batch/batch.hpp"
#include "coilwork/fold/fold_road.hpp"
#include "coilwork/gui/main_window/fold_run.hpp"
#include "coilwork/layout/layout.hpp"

namespace coilwork::gui {
namespace {

struct Structure {
  std::string dot_bracket;
  double dg_kcal_mol = 0.0;
  bool operator==(const Structure&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Structure& s) {
  return os << s.dot_bracket << " " << fmt::format("{:.17g}", s.dg_kcal_mol);
}

// Standard output of the command line, one JSON value per line.
std::vector<nlohmann::json> cli(const std::string& arguments) {
  const std::string command = std::string(TESSARIN_CLI) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  std::vector<nlohmann::json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

Structure structure_of(const nlohmann::json& printed, const char* structure_key) {
  return {printed.at(structure_key).get<std::string>(), printed.at("dg_kcal_mol").get<double>()};
}

std::string buffer_options(const Buffer& b, const std::string& engine) {
  // Salts only for engines that take them, --ca only where it is set: the command line refuses
  // options an engine would ignore.
  if (!engine_capabilities(engine).takes_salt) return fmt::format("--temp {}", b.temp_c);
  return fmt::format("--temp {} --na {} --mg {} --k {}{}", b.temp_c, b.na_m, b.mg_m, b.k_m,
                     b.ca_m > 0 ? fmt::format(" --ca {}", b.ca_m) : "");
}

struct Case {
  const char* name;
  std::string sequence;
  std::string engine;
  Buffer buffer;
  double delta = 0.0;
  std::set<std::pair<int, int>> forced;  // 0-based
  std::size_t least = 1;                 // structures the window shows at least
};

// The window's cards of a run that keeps every band structure (coverage of 100 % asks the band
// for SUBOPTIMAL_SEARCH_CAP structures and keeps them all), without the alternatives.
std::vector<Structure> window_structures(const Case& c, FoldResult* mfe = nullptr) {
  FoldRunSettings settings;
  settings.engine_key = c.engine;
  settings.energy_window_kcal = c.delta;
  settings.limits = {.max_display = 1000, .coverage = true, .coverage_target_percent = 100};
  const FoldRunOutcome out = run_fold(build_fold_request(c.sequence, c.buffer), settings, c.forced);
  if (mfe) *mfe = out.mfe;
  std::vector<Structure> structures;
  for (const StructurePayload& p : out.payloads)
    if (p.title.rfind("MFE", 0) == 0 || p.title.rfind("Suboptimal", 0) == 0)
      structures.push_back({p.dot_bracket, p.dg_kcal_mol});
  return structures;
}

const std::vector<Case> CASES = {
    {"quadsalt band",
     "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT",
     "quadsalt",
     {25.0, 0.15, 0.002, 0.005, 0.001},
     3.0,
     {}},
    {"quadsalt quadruplex", "GGTTGGTGTGGTTGG", "quadsalt", {25.0, 0.01, 0.0, 0.1, 0.0}, 4.0, {}},
    {"seqfold band",
     "GGATACCAAATTCCTCCTTATTCAGGACCT",
     "seqfold",
     {37.0, 0.5, 0.01, 0.0, 0.0},
     3.0,
     {}},
    {"viennarna band",
     "GCGCAAAAGCGCTTTTGCGCAAAAGCGC",
     "viennarna",
     {30.0, 0.1, 0.002, 0.02, 0.0},
     2.0,
     {}},
    {"quadsalt forced pair",
     "GCGCAAAAGCGC",
     "quadsalt",
     {25.0, 0.5, 0.01, 0.0, 0.002},
     2.0,
     {{1, 10}}},
    {"seqfold forced pairs",
     "GCGCAAAAGCGCAAAAGCGC",
     "seqfold",
     {25.0, 0.15, 0.0, 0.0, 0.0},
     2.0,
     {{0, 19}, {2, 17}}},
    // A pair the unconstrained fold does not hold, with a band of many structures.
    {"viennarna forced band",
     "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT",
     "viennarna",
     {30.0, 0.1, 0.002, 0.02, 0.0},
     3.0,
     {{21, 33}},
     10},
    {"quadsalt forced band",
     "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT",
     "quadsalt",
     {25.0, 0.15, 0.002, 0.005, 0.001},
     3.0,
     {{21, 33}},
     10},
    {"seqfold forced band",
     "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT",
     "seqfold",
     {37.0, 0.5, 0.01, 0.0, 0.0},
     3.0,
     {{21, 33}},
     10},
};

// Whether the dot-bracket pairs i with j (0-based).
bool holds_pair(const std::string& dot, int i, int j) {
  const auto pairs = layout::pair_indices(dot);
  return std::find(pairs.begin(), pairs.end(), std::pair{i, j}) != pairs.end();
}

TEST(FoldRoad, WindowCommandLineAndBatchAgreeOnEveryRequest) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    FoldResult mfe({.sequence = "A", .dot_bracket = "."});
    const std::vector<Structure> window = window_structures(c, &mfe);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(window.front(), (Structure{mfe.dot_bracket, mfe.dg_kcal_mol}));
    const std::string buffer = buffer_options(c.buffer, c.engine);

    if (!c.forced.empty()) {
      // The forced-pair fold of the command line is the window's MFE (these engines add no
      // channel correction), and the pairs hold.
      std::string pairs, force;
      for (const auto& [i, j] : c.forced) {
        pairs += fmt::format(" --pair {},{}", i + 1, j + 1);
        force += fmt::format(" --force {},{}", i + 1, j + 1);
      }
      const auto forced = cli(fmt::format("force {} {}{} --precision 17", c.sequence,
                                          buffer_options(c.buffer, "viennarna"), pairs))
                              .at(0);
      EXPECT_EQ(window.front(), structure_of(forced, "dot_bracket"));
      // Every structure of the band holds every pair, and `fold --force` with the same band
      // prints the window's structures in the window's order.
      EXPECT_GE(window.size(), c.least);
      for (const Structure& s : window)
        for (const auto& [i, j] : c.forced) EXPECT_TRUE(holds_pair(s.dot_bracket, i, j)) << s;
      // Engines that cannot force pairs hand them, with the whole buffer, to the library.
      const std::string forced_buffer = engine_capabilities(c.engine).forced_pairs
                                            ? buffer
                                            : buffer_options(c.buffer, "quadsalt");
      const auto folded =
          cli(fmt::format("fold {} --engine {} {}{} --subopt {} --limit {} --precision 17",
                          c.sequence, c.engine, forced_buffer, force, c.delta,
                          SUBOPTIMAL_SEARCH_CAP))
              .at(0);
      std::vector<Structure> printed{structure_of(folded, "dot_bracket")};
      for (const auto& s : folded["suboptimal_folds"])
        if (s["structure"] != folded["dot_bracket"])
          printed.push_back(structure_of(s, "structure"));
      EXPECT_EQ(printed, window);
      continue;
    }

    // The batch driver: the headline structure, then the band's other structures.
    batch::BatchOptions options;
    options.engine_name = c.engine;
    options.conditions = c.buffer;
    options.max_delta_kcal = c.delta;
    options.suboptimal_limit = SUBOPTIMAL_SEARCH_CAP;
    options.motif_constraint = "off";
    const batch::BatchReport report = batch::run_batch({{.sequence = c.sequence}}, options);
    const std::vector<batch::BatchItem> items = report.items();
    ASSERT_EQ(items.size(), 1u);
    std::vector<Structure> batched;
    for (const batch::BatchStructure& s : items.front().structures)
      batched.push_back({s.dot_bracket, s.dg_kcal_mol});
    EXPECT_EQ(batched, window);

    // The command line: the fold with its band where the engine computes one inside the fold,
    // the MFE alone otherwise.
    const bool band = engine_capabilities(c.engine).band_in_fold;
    const std::string band_options =
        band ? fmt::format(" --subopt {} --limit {}", c.delta, SUBOPTIMAL_SEARCH_CAP) : "";
    const auto folded = cli(fmt::format("fold {} --engine {} {}{} --precision 17", c.sequence,
                                        c.engine, buffer, band_options))
                            .at(0);
    std::vector<Structure> printed{structure_of(folded, "dot_bracket")};
    if (band)
      for (const auto& s : folded["suboptimal_folds"])
        if (s["structure"] != folded["dot_bracket"])
          printed.push_back(structure_of(s, "structure"));
    EXPECT_EQ(printed, band ? window : std::vector<Structure>{window.front()});
  }
}

TEST(FoldRoad, EnginesSayWhatTheyCanDo) {
  const EngineCapabilities quadsalt = engine_capabilities("quadsalt");
  EXPECT_TRUE(quadsalt.takes_calcium && quadsalt.band_in_fold && quadsalt.alternatives);
  EXPECT_FALSE(quadsalt.gquad_switch || quadsalt.pair_probabilities || quadsalt.forced_pairs);
  EXPECT_EQ(quadsalt.band_refold_budget, QUADSALT_REFOLD_BUDGET);
  EXPECT_EQ(engine_capabilities("ion-aware-dp"), quadsalt);
  const EngineCapabilities seqfold = engine_capabilities("seqfold");
  EXPECT_TRUE(seqfold.band_in_fold && !seqfold.takes_calcium && !seqfold.folds_g4);
  EXPECT_EQ(seqfold.band_refold_budget, SEQFOLD_REFOLD_BUDGET);
  for (const char* key : {"viennarna", "viennarna+mg2"}) {
    const EngineCapabilities vienna = engine_capabilities(key);
    EXPECT_TRUE(vienna.pair_probabilities && vienna.forced_pairs && vienna.gquad_switch) << key;
    EXPECT_FALSE(vienna.takes_calcium || vienna.band_in_fold) << key;
  }
  EXPECT_TRUE(engine_capabilities("viennarna+mg2").band_without_mg);
  // RNA goes to the ViennaRNA engine only from an engine whose model is DNA's.
  EXPECT_EQ(engine_key_for("quadsalt", "rna"), "viennarna");
  EXPECT_EQ(engine_key_for("quadsalt", "dna"), "quadsalt");
  EXPECT_EQ(engine_key_for("seqfold", "rna"), "seqfold");
  EXPECT_THROW(engine_capabilities("ViennaRNA"), std::invalid_argument);
}

}  // namespace
}  // namespace coilwork::gui
