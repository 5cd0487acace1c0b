// The headless fold road: request building and its messages, card titles, candidate-set
// Boltzmann probabilities with the Max # cap and the coverage rule, progress, and whole runs
// with the real engines and with scripted ones (forced pairs, failing or disabled bands).
#include "coilwork/gui/main_window/fold_run.hpp"
#include "coilwork/cancel.hpp"
#include "coilwork/layout/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace coilwork::gui {
namespace {

constexpr const char* TBA = "GGTTGGTGTGGTTGG";
constexpr const char* TBA_G4 = "++..++...++..+~";

TEST(FoldRunRequest, BuildsOrRejectsWithTheRequestMessages) {
  struct Case {
    std::string text;
    std::string sequence;  // empty: expect `error`
    std::string nucleic_type;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"  ggtt aggc\n", "GGTTAGGC", "dna", ""},
      {"acgu", "ACGU", "rna", ""},
      {"   \t", "", "", "sequence is empty"},
      {"", "", "", "sequence is empty"},
      {"ACG", "", "", "sequence too short to fold (need >= 4 nt)"},
      {"ACG NX", "", "", "sequence contains invalid characters for dna: N, X"},
      // A "U" anywhere makes the request RNA, so a T then is foreign.
      {"ACGUT", "", "", "sequence contains invalid characters for rna: T"},
  };
  const ConditionValues c{.temp_c = 37.0, .na_m = 0.1, .mg_m = 0.002, .k_m = 0.05, .ca_m = 0.001};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    if (k.sequence.empty()) {
      try {
        build_fold_request(k.text, c);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), k.error);
      }
      continue;
    }
    const FoldRequest r = build_fold_request(k.text, c);
    EXPECT_EQ(r.sequence, k.sequence);
    EXPECT_EQ(r.nucleic_type, k.nucleic_type);
    EXPECT_EQ(r.temp_c, 37.0);
    EXPECT_EQ(r.na_m, 0.1);
    EXPECT_EQ(r.mg_m, 0.002);
    EXPECT_EQ(r.k_m, 0.05);
    EXPECT_EQ(r.ca_m, 0.001);
  }
  EXPECT_THROW(build_fold_request("ACGT", {.temp_c = 120.5}), std::invalid_argument);
}

TEST(FoldRunTitles, MfeTitleNamesTheQuadruplexTopologyAndCation) {
  struct Case {
    std::string dot, sequence;
    std::optional<std::string> cation;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"((((....))))", "GCGCAAAAGCGC", "K", "MFE  [quadsalt]"},
      {TBA_G4, TBA, "K", "MFE  ·  antiparallel  ·  K⁺  [quadsalt]"},
      {TBA_G4, TBA, "Na", "MFE  ·  antiparallel  ·  Na⁺  [quadsalt]"},
      {TBA_G4, TBA, std::nullopt, "MFE  ·  antiparallel  [quadsalt]"},
      // Marks that do not read as a quadruplex give the plain title.
      {"++.............", TBA, "K", "MFE  [quadsalt]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(mfe_title(c.dot, c.sequence, "quadsalt", c.cation), c.title);
  }
  EXPECT_EQ(mfe_title("....", "ACGT", "viennarna+hc", std::nullopt), "MFE  [viennarna+hc]");
  // In a buffer the tag is the cation the energy model credits for the topology: 5 mM K+
  // outweighs 0.5 M Na+ in an antiparallel fold, not in a parallel one.
  const Buffer window{.temp_c = 25.0, .na_m = 0.5, .mg_m = 0.01, .k_m = 0.005, .ca_m = 0.0};
  EXPECT_EQ(mfe_title(TBA_G4, TBA, "quadsalt", window), "MFE  ·  antiparallel  ·  K⁺  [quadsalt]");
  EXPECT_EQ(mfe_title("+++.+++.+++.+++", "GGGTGGGTGGGTGGG", "quadsalt", window),
            "MFE  ·  parallel  ·  Na⁺  [quadsalt]");
}

TEST(FoldRunTitles, CardTitlesAndCationTags) {
  EXPECT_EQ(suboptimal_title(3), "Suboptimal #3");
  EXPECT_EQ(hairpin_title(1, "quadsalt"), "Hairpin MFE  [quadsalt, no G4]");
  EXPECT_EQ(hairpin_title(1, "quadsalt", "((....))"), "Hairpin MFE  [quadsalt, no G4]");
  EXPECT_EQ(hairpin_title(1, "seqfold", "........"), "Open chain  [seqfold, no G4]");
  EXPECT_EQ(hairpin_title(4, "quadsalt"), "Hairpin 4  [quadsalt, no G4]");

  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> tags = {
      {"K", "K⁺"}, {"Na", "Na⁺"}, {"Mg", "Mg²⁺"}, {"Ca", "Ca²⁺"}, {std::nullopt, std::nullopt}};
  for (const auto& [cation, tag] : tags) EXPECT_EQ(cation_tag(cation), tag);

  struct Case {
    int number, total;
    std::string topology;
    std::optional<std::string> tag;
    std::string title;
  };
  const std::vector<Case> cases = {
      {1, 1, "", std::nullopt, "G-quadruplex alternative    [quadsalt]"},
      {1, 1, "hybrid", "K⁺", "G-quadruplex alternative  ·  hybrid  ·  K⁺  [quadsalt]"},
      {2, 3, "parallel", std::nullopt, "G-quadruplex 2  ·  parallel  [quadsalt]"},
      {3, 3, "", "Na⁺", "G-quadruplex 3  ·  Na⁺  [quadsalt]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(g4_alternative_title(c.number, c.total, c.topology, c.tag, "quadsalt"), c.title);
  }
}

StructurePayload candidate(const std::string& dot, double dg) {
  return StructurePayload{.sequence = std::string(dot.size(), 'G'),
                          .dot_bracket = dot,
                          .title = dot,
                          .dg_kcal_mol = dg};
}

std::vector<std::string> dots(const std::vector<StructurePayload>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.dot_bracket);
  return out;
}

TEST(FoldRunRanking, SortsByEnergyThenDotBracketAndGivesCandidateSetProbabilities) {
  const double rt = GAS_CONSTANT_KCAL * (25.0 + KELVIN_OFFSET);
  const auto ranked =
      rank_by_boltzmann({candidate("....", -1.0), candidate("~...", -3.0), candidate("(..)", -3.0),
                         candidate("+...", -3.0), candidate("....", -3.0 + rt * std::log(3.0)),
                         candidate("))((", -3.0)},
                        25.0);
  // Equal energies by character code: "(" < ")" < "+" < "." < "~".
  EXPECT_EQ(dots(ranked),
            (std::vector<std::string>{"(..)", "))((", "+...", "~...", "....", "...."}));
  double sum = 0.0;
  for (const auto& p : ranked) {
    sum += *p.boltzmann_probability;
    EXPECT_NEAR(*p.cumulative_probability, sum, 1e-12);
    EXPECT_EQ(p.probability_note, "candidate-set estimate");
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // Four at the minimum, one a third as likely.
  EXPECT_NEAR(*ranked[0].boltzmann_probability / *ranked[4].boltzmann_probability, 3.0, 1e-9);

  // Energies far apart stay finite: the exponent is clamped.
  const auto wide = rank_by_boltzmann({candidate("....", 1e6), candidate("(..)", -1e6)}, -20.0);
  EXPECT_EQ(dots(wide), (std::vector<std::string>{"(..)", "...."}));
  EXPECT_DOUBLE_EQ(*wide[0].boltzmann_probability, 1.0);
  EXPECT_GT(*wide[1].boltzmann_probability, 0.0);
  EXPECT_TRUE(rank_by_boltzmann({}, 25.0).empty());
}

TEST(FoldRunRanking, MaxCapAndCoverageRule) {
  const double rt = GAS_CONSTANT_KCAL * (25.0 + KELVIN_OFFSET);
  // Weights 1, 1, e^-5, e^-5, e^-5: the first two hold about 98 %.
  const std::vector<StructurePayload> steep = {
      candidate("(..).", -8.0), candidate("(...)", -8.0), candidate(".(..)", -8.0 + 5 * rt),
      candidate("..(.)", -8.0 + 5 * rt), candidate(".....", -8.0 + 5 * rt)};
  // Five equal weights: 20 % each.
  std::vector<StructurePayload> flat;
  for (const char* dot : {"(..).", "(...)", ".(..)", "..(.)", "....."})
    flat.push_back(candidate(dot, -2.0));

  struct Case {
    const char* name;
    std::vector<StructurePayload> candidates;
    DisplayLimits limits;
    std::size_t kept;
    std::optional<std::string> note;
  };
  const std::vector<Case> cases = {
      {"coverage reached by two", steep, {5, true, 90}, 2, std::nullopt},
      {"target above what two hold", steep, {5, true, 99}, 3, std::nullopt},
      {"coverage off keeps Max #", steep, {4, false, 90}, 4, std::nullopt},
      {"coverage off, fewer than Max #", steep, {5, false, 90}, 5, std::nullopt},
      {"Max # caps before the target",
       flat,
       {2, true, 90},
       2,
       "Shown structures cover 40.0% of the enumerated candidate probability; Max # capped at "
       "2."},
      {"flat set reaches the target at the fifth", flat, {5, true, 90}, 5, std::nullopt},
      {"empty", {}, {5, true, 90}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RankedSelection s = rank_and_filter(c.candidates, 25.0, c.limits);
    EXPECT_EQ(s.kept.size(), c.kept);
    EXPECT_EQ(s.coverage_note, c.note);
    for (const auto& p : s.kept) EXPECT_TRUE(p.boltzmann_probability.has_value());
  }
}

TEST(FoldRunStatus, TextsAndProgress) {
  EXPECT_EQ(fold_ok_status_text(-11.054, 2),
            "Fold OK. ΔG = -11.05 kcal/mol. 2 representative structure(s) shown.");
  // A zero, however it was reached, is never shown with a sign.
  for (const double zero : {0.0, -0.0, -0.004, 0.004})
    EXPECT_EQ(fold_ok_status_text(zero, 1),
              "Fold OK. ΔG = 0.00 kcal/mol. 1 representative structure(s) shown.")
        << zero;
  EXPECT_EQ(signed_energy_text(0.005), "+0.01");
  EXPECT_EQ(signed_energy_text(-0.006), "-0.01");
  EXPECT_EQ(mfe_text_status(-0.0, "...."), "MFE ΔG = 0.00 kcal/mol, structure = ....");
  EXPECT_EQ(mfe_text_status(-1.5, "((..))"), "MFE ΔG = -1.50 kcal/mol, structure = ((..))");
  EXPECT_EQ(coverage_status_text(0.87654, 3),
            "Shown structures cover 87.7% of the enumerated candidate probability; Max # capped "
            "at 3.");
  const std::vector<std::tuple<long long, long long, int>> progress = {
      {0, 0, 0},      {5, 0, 0},      {0, 140, 0},    {1, 3, 33},
      {139, 140, 99}, {140, 140, 99}, {200, 140, 99}, {-5, 10, 0}};
  for (const auto& [done, total, percent] : progress)
    EXPECT_EQ(progress_percent(done, total), percent) << done << "/" << total;
}

// ---- Whole runs ----

FoldRunSettings settings_for(const std::string& key) {
  FoldRunSettings s;
  s.engine_key = key;
  return s;
}

struct Recorded {
  std::vector<std::pair<std::string, int>> statuses;
  FoldRunHooks hooks() {
    return {.on_progress = nullptr,
            .on_status = [this](const std::string& t, int ms) { statuses.emplace_back(t, ms); }};
  }
};

TEST(FoldRun, QuadsaltThrombinAptamerShowsTheQuadruplexMfeThenTheAlternatives) {
  const FoldRequest request = build_fold_request(TBA, {25.0, 0.01, 0.0, 0.1, 0.0});
  Recorded rec;
  const FoldRunOutcome out = run_fold(request, settings_for("quadsalt"), {}, rec.hooks());
  EXPECT_EQ(out.mfe.dot_bracket, TBA_G4);
  ASSERT_GE(out.payloads.size(), 2u);
  const StructurePayload& mfe = out.payloads.front();
  EXPECT_EQ(mfe.title, "MFE  ·  antiparallel  ·  K⁺  [quadsalt]");
  EXPECT_EQ(mfe.category, "g4");
  EXPECT_EQ(mfe.engine_name, "quadsalt");
  EXPECT_EQ(mfe.k_m, 0.1);
  EXPECT_EQ(mfe.delta_from_mfe_kcal_mol, 0.0);
  EXPECT_GT(*mfe.boltzmann_probability, 0.99);
  // The open chain comes as the hairpin alternative, after the ranked set and unranked.
  const StructurePayload& last = out.payloads.back();
  EXPECT_EQ(last.title, "Open chain  [quadsalt, no G4]");
  EXPECT_EQ(last.category, "hairpin");
  EXPECT_FALSE(last.boltzmann_probability.has_value());
  EXPECT_NEAR(last.delta_from_mfe_kcal_mol, last.dg_kcal_mol - mfe.dg_kcal_mol, 1e-9);
  for (const auto& p : out.payloads) EXPECT_EQ(p.sequence, TBA);
  EXPECT_TRUE(rec.statuses.empty());
}

TEST(FoldRun, SuboptimalsOffGiveOneCertainMfeCard) {
  for (const std::string key : {"seqfold", "quadsalt"}) {
    SCOPED_TRACE(key);
    FoldRunSettings s = settings_for(key);
    s.suboptimals = false;
    s.show_position_ticks = true;
    const FoldRequest request = build_fold_request("GCGCAAAAGCGC", {25.0, 0.5, 0.01, 0.005, 0.0});
    const FoldRunOutcome out = run_fold(request, s, {});
    ASSERT_EQ(out.payloads.size(), 1u);
    const StructurePayload& p = out.payloads.front();
    EXPECT_EQ(p.title, "MFE  [" + key + "]");
    EXPECT_EQ(p.dot_bracket, out.mfe.dot_bracket);
    EXPECT_EQ(p.category, "hairpin");
    EXPECT_DOUBLE_EQ(*p.boltzmann_probability, 1.0);
    EXPECT_DOUBLE_EQ(*p.cumulative_probability, 1.0);
    EXPECT_TRUE(p.show_position_ticks);
  }
}

TEST(FoldRun, SeqfoldBandIsRankedCutAndReportsProgress) {
  // A 40-nt aptamer with a rich band.
  const FoldRequest request =
      build_fold_request("CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT", {25.0, 0.5, 0.01, 0.005, 0.0});
  for (const bool coverage : {false, true}) {
    SCOPED_TRACE(coverage);
    FoldRunSettings s = settings_for("seqfold");
    s.limits = {.max_display = 3, .coverage = coverage, .coverage_target_percent = 99};
    int reports = 0;
    FoldRunHooks hooks{.on_progress = [&](long long, long long) { ++reports; }, .on_status = {}};
    const FoldRunOutcome out = run_fold(request, s, {}, hooks);
    EXPECT_GT(reports, 0);
    ASSERT_FALSE(out.payloads.empty());
    ASSERT_LE(out.payloads.size(), 3u);
    EXPECT_EQ(out.payloads.front().title, "MFE  [seqfold]");
    for (std::size_t k = 1; k < out.payloads.size(); ++k) {
      EXPECT_EQ(out.payloads[k].title.rfind("Suboptimal #", 0), 0u);
      EXPECT_GE(out.payloads[k].dg_kcal_mol, out.payloads[k - 1].dg_kcal_mol);
      EXPECT_GT(*out.payloads[k].cumulative_probability,
                *out.payloads[k - 1].cumulative_probability);
    }
    if (!coverage) EXPECT_EQ(out.payloads.size(), 3u);
  }
}

// A scripted engine: a fixed MFE and a band (or a failure) from its own enumeration.
class ScriptedEngine : public FoldEngine {
 public:
  std::string key = "quadsalt";
  std::string mfe_dot = "((((....))))";
  double mfe_dg = -4.0;
  std::vector<SuboptimalFold> band;
  std::string method = "quadsalt_constrained_refold";
  bool band_fails = false;
  std::shared_ptr<int> folds = std::make_shared<int>(0);  // shared by the registry's copies

  std::string name() const override { return key; }
  FoldResult fold(const std::string& seq, const Buffer& b, const FoldOptions&) const override {
    ++*folds;
    return FoldResult({.sequence = seq,
                       .temp_c = b.temp_c,
                       .na_m = b.na_m,
                       .mg_m = b.mg_m,
                       .k_m = b.k_m,
                       .dg_kcal_mol = mfe_dg,
                       .dot_bracket = mfe_dot,
                       .engine_name = key});
  }
  SuboptimalBand enumerate_own_suboptimals(const std::string&, const Buffer&, double max_delta,
                                           int limit, const ProgressCallback&) const override {
    if (band_fails) throw std::runtime_error("band exploded");
    return {band,
            SuboptimalSearch(
                {.method = method, .max_delta_kcal_mol = max_delta, .requested_limit = limit})};
  }
};

FoldServices scripted_services(const ScriptedEngine& engine) {
  FoldServices s = default_fold_services();
  s.get_engine = [&engine](const std::string&, const EngineOptions&) {
    return std::make_unique<ScriptedEngine>(engine);
  };
  return s;
}

TEST(FoldRun, BandFailuresAndDisabledBandsAreStatusMessages) {
  const FoldRequest request = build_fold_request("GCGCAAAAGCGC", {25.0, 0.5, 0.0, 0.0, 0.0});
  ScriptedEngine failing;
  failing.band_fails = true;
  Recorded rec;
  FoldRunOutcome out =
      run_fold(request, settings_for("quadsalt"), {}, rec.hooks(), scripted_services(failing));
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_EQ(rec.statuses, (std::vector<std::pair<std::string, int>>{
                              {"suboptimal enumeration skipped: band exploded", 8000}}));

  ScriptedEngine disabled;
  disabled.method = GQUAD_SUBOPT_DISABLED_METHOD;
  disabled.band = {SuboptimalFold("((((....))))", -4.0, 0.0)};
  Recorded rec2;
  out = run_fold(request, settings_for("quadsalt"), {}, rec2.hooks(), scripted_services(disabled));
  ASSERT_EQ(out.payloads.size(), 1u);  // the band's copy of the MFE is not a second card
  // The explanation is kept for the end of the run, where it follows the fold summary.
  EXPECT_TRUE(rec2.statuses.empty());
  EXPECT_EQ(out.suboptimal_notice, std::optional<std::string>(GQUAD_SUBOPT_DISABLED_TEXT));
}

TEST(FoldRun, ABandStructureBelowTheEnginesFoldBecomesTheMfe) {
  // The reference folder's fill is not an exact minimisation, so a refold with forbidden pairs
  // can find a lower structure than the plain fold (GGATACCAAATTCCTCCTTATTCAGGACCT).
  ScriptedEngine engine;
  engine.mfe_dot = "..............((((.....))))...";
  engine.mfe_dg = -2.70;
  engine.band = {SuboptimalFold("((.(.....).....(((.....))).)).", -3.53, 0.0),
                 SuboptimalFold("..............((((.....))))...", -2.70, 0.0),
                 SuboptimalFold(".....(((.....)))..............", -1.10, 1.6)};
  const FoldRequest request =
      build_fold_request("GGATACCAAATTCCTCCTTATTCAGGACCT", {25.0, 0.5, 0.01, 0.005, 0.0});
  FoldRunSettings s = settings_for("quadsalt");
  s.limits.coverage = false;
  const FoldRunOutcome out = run_fold(request, s, {}, {}, scripted_services(engine));
  EXPECT_EQ(out.mfe.dot_bracket, "((.(.....).....(((.....))).)).");
  EXPECT_DOUBLE_EQ(out.mfe.dg_kcal_mol, -3.53);
  EXPECT_NE(out.mfe.notes.find("lower-energy structure"), std::string::npos);
  ASSERT_EQ(out.payloads.size(), 3u);
  EXPECT_EQ(out.payloads[0].title, "MFE  [quadsalt]");
  EXPECT_EQ(out.payloads[0].dot_bracket, out.mfe.dot_bracket);
  EXPECT_DOUBLE_EQ(out.payloads[0].dg_kcal_mol, -3.53);
  // Distances are measured from the new minimum.
  EXPECT_EQ(out.payloads[1].dot_bracket, "..............((((.....))))...");
  EXPECT_NEAR(out.payloads[1].delta_from_mfe_kcal_mol, 0.83, 1e-9);
  EXPECT_NEAR(out.payloads[2].delta_from_mfe_kcal_mol, 2.43, 1e-9);
  for (const auto& p : out.payloads) EXPECT_GE(p.dg_kcal_mol, out.payloads[0].dg_kcal_mol);

  // Forced pairs fold through ViennaRNA, a different scoring: nothing is promoted then.
  const FoldRunOutcome forced = run_fold(request, s, {{14, 26}}, {}, scripted_services(engine));
  EXPECT_EQ(forced.mfe.engine_name, "quadsalt+hc");
  EXPECT_EQ(forced.payloads[0].dot_bracket, forced.mfe.dot_bracket);
}

TEST(FoldRun, TheFoldsOwnStructureStaysFirstAndTheRestFollowByEnergy) {
  // With the loose scaffold off the engine's selection is not the lowest candidate.
  const auto ranked =
      rank_and_filter({candidate("((....))....", -2.0), candidate("........", 0.0),
                       candidate("(((...)))...", -5.0), candidate(".(....)...", -3.0)},
                      25.0, {.max_display = 5, .coverage = false}, true);
  ASSERT_EQ(ranked.kept.size(), 4u);
  EXPECT_EQ(ranked.kept[0].dot_bracket, "((....))....");
  EXPECT_EQ(ranked.kept[1].dot_bracket, "(((...)))...");
  EXPECT_EQ(ranked.kept[2].dot_bracket, ".(....)...");
  EXPECT_EQ(ranked.kept[3].dot_bracket, "........");
  // Probabilities still weigh the lowest energy most, and add up in card order.
  EXPECT_GT(*ranked.kept[1].boltzmann_probability, *ranked.kept[0].boltzmann_probability);
  EXPECT_NEAR(*ranked.kept[3].cumulative_probability, 1.0, 1e-12);
}

TEST(FoldRun, AStoppedRunEndsWithFoldCancelled) {
  // Real engines: the reference fill, the fast DP and ViennaRNA-free paths all check the flag.
  const FoldRequest request =
      build_fold_request("CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT", {25.0, 0.5, 0.01, 0.005, 0.0});
  for (const bool suboptimals : {true, false}) {
    SCOPED_TRACE(suboptimals);
    FoldRunSettings s = settings_for("quadsalt");
    s.suboptimals = suboptimals;
    StopToken token;
    token.request_stop();
    const StopScope scope(token);
    EXPECT_THROW(run_fold(request, s, {}), FoldCancelled);
  }
  // Without a stop the same run completes.
  EXPECT_FALSE(run_fold(request, settings_for("quadsalt"), {}).payloads.empty());
}

TEST(FoldRun, TheQuadsaltBandReportsItsRefoldsAgainstItsBudget) {
  struct Case {
    const char* name;
    const char* sequence;
    bool loose;
  };
  const std::vector<Case> cases = {
      {"general band", "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT", true},
      {"scaffold search",
       "GACGACATCCAGAGTGACGCCACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGTTGGACACGGTGGCTGTCGTC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FoldRunSettings s = settings_for("quadsalt");
    s.loose_scaffold = c.loose;
    std::vector<std::pair<long long, long long>> reports;
    const FoldRunHooks hooks{
        .on_progress = [&](long long done, long long total) { reports.emplace_back(done, total); },
        .on_status = {}};
    run_fold(build_fold_request(c.sequence, {25.0, 0.5, 0.01, 0.005, 0.0}), s, {}, hooks);
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t k = 0; k < reports.size(); ++k) {
      EXPECT_GT(reports[k].second, 0);
      EXPECT_LE(reports[k].first, reports[k].second);
      if (k > 0 && reports[k].second == reports[k - 1].second)
        EXPECT_GE(reports[k].first, reports[k - 1].first);
    }
    EXPECT_EQ(reports.back().first, reports.back().second);  // the search is over
  }
}

TEST(FoldRun, CostEstimateGrowsWithLengthAndBudget) {
  FoldRunSettings s = settings_for("quadsalt");
  const FoldCostEstimate short_fold = estimate_fold_cost(80, s, false);
  const FoldCostEstimate long_fold = estimate_fold_cost(2000, s, false);
  EXPECT_LT(short_fold.seconds, LONG_FOLD_SECONDS);
  EXPECT_GT(long_fold.seconds, LONG_FOLD_SECONDS);
  EXPECT_GT(long_fold.refold_budget, 0);
  s.suboptimals = false;
  const FoldCostEstimate fast = estimate_fold_cost(2000, s, false);
  EXPECT_EQ(fast.refold_budget, 0);
  EXPECT_LT(fast.seconds, long_fold.seconds / 100.0);
  EXPECT_LT(fast.seconds, LONG_FOLD_SECONDS);
  const std::string question = long_fold_question(long_fold);
  EXPECT_NE(question.find("2000 nt"), std::string::npos);
  EXPECT_NE(question.find("without suboptimals"), std::string::npos);
}

TEST(FoldRun, CoverageShortfallIsReportedAndSuboptimalsAreTitledByPosition) {
  ScriptedEngine engine;
  engine.mfe_dg = -2.0;
  // Equal energies: five candidates of 20 % each, one band entry repeating the MFE.
  for (const char* dot :
       {"((((....))))", "(((......)))", "((........))", ".(((....))).", "............"})
    engine.band.emplace_back(dot, -2.0, 0.0);
  FoldRunSettings s = settings_for("quadsalt");
  s.limits = {.max_display = 3, .coverage = true, .coverage_target_percent = 90};
  Recorded rec;
  const FoldRequest request = build_fold_request("GCGCAAAAGCGC", {25.0, 0.5, 0.0, 0.0, 0.0});
  const FoldRunOutcome out = run_fold(request, s, {}, rec.hooks(), scripted_services(engine));
  ASSERT_EQ(out.payloads.size(), 3u);
  // Ties by dot-bracket: "((((....))))" < "(((......)))" < "((........))".
  EXPECT_EQ(out.payloads[0].title, "MFE  [quadsalt]");
  EXPECT_EQ(out.payloads[1].title, "Suboptimal #2");
  EXPECT_EQ(out.payloads[2].title, "Suboptimal #3");
  ASSERT_EQ(rec.statuses.size(), 1u);
  EXPECT_EQ(rec.statuses[0],
            std::make_pair(std::string("Shown structures cover 60.0% of the enumerated candidate "
                                       "probability; Max # capped at 3."),
                           9000));
}

TEST(FoldRun, HardConstraintsFoldThroughTheForcedPairFold) {
  ScriptedEngine engine;
  engine.key = "seqfold";
  engine.band = {};
  std::vector<std::pair<int, int>> forced_seen;
  std::string nucleic_seen;
  FoldServices s = scripted_services(engine);
  s.forced_pair_run = [&](const std::string& sequence, const ConditionValues& c,
                          const std::string& nucleic_type, bool gquad,
                          const std::vector<std::pair<int, int>>& pairs,
                          const std::optional<BandRequest>& band) {
    forced_seen = pairs;
    nucleic_seen = nucleic_type;
    EXPECT_EQ(c.ca_m, 0.002);
    EXPECT_FALSE(gquad);
    EXPECT_FALSE(band.has_value());
    return ForcedPairRun{.sequence = sequence, .dot_bracket = TBA_G4, .dg_kcal_mol = -3.0};
  };
  s.cation_params = [](const FoldEngine&) { return GQuadCationBiasParams{}; };
  FoldRunSettings settings = settings_for("seqfold");
  settings.gquad = false;
  settings.suboptimals = false;
  const FoldRequest request = build_fold_request(TBA, {25.0, 0.1, 0.0, 0.1, 0.002});
  const FoldRunOutcome out = run_fold(request, settings, {{4, 9}, {0, 14}}, {}, s);

  EXPECT_EQ(forced_seen, (std::vector<std::pair<int, int>>{{1, 15}, {5, 10}}));
  EXPECT_EQ(nucleic_seen, "dna");
  EXPECT_EQ(*engine.folds, 0);
  const FoldResult& mfe = out.mfe;
  EXPECT_EQ(mfe.engine_name, "seqfold+hc");
  EXPECT_EQ(mfe.backend, "viennarna");
  EXPECT_EQ(mfe.model_version, "coilwork_gui_hc");
  EXPECT_EQ(mfe.notes,
            "Hard-constraint pairs enforced: [(0, 14), (4, 9)]. The seqfold engine cannot force "
            "pairs: the ViennaRNA-compatible library folded under them (salt as the buffer's Na+ "
            "equivalent).");
  EXPECT_TRUE(mfe.has_gquad);
  EXPECT_LT(mfe.gquad_cation_dg_kcal_mol, 0.0);
  // The forced fold's energy already holds the channel-site term (it takes part in that fold).
  EXPECT_DOUBLE_EQ(mfe.dg_kcal_mol, -3.0);
  EXPECT_EQ(mfe.ca_m, 0.002);
  // The title says that pairs were forced and who folded under them.
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_EQ(out.payloads[0].title, "MFE  ·  antiparallel  ·  K⁺  [ViennaRNA, forced]");
  EXPECT_EQ(out.payloads[0].engine_name, "seqfold");

  // An engine without channel coefficients adds nothing.
  s.cation_params = [](const FoldEngine&) { return std::optional<GQuadCationBiasParams>(); };
  const FoldRunOutcome plain = run_fold(request, settings, {{0, 14}}, {}, s);
  EXPECT_DOUBLE_EQ(plain.mfe.dg_kcal_mol, -3.0);
  EXPECT_EQ(plain.mfe.gquad_cation_dg_kcal_mol, 0.0);
}

TEST(FoldRun, ViennaQuadruplexMfeDisablesTheBandAndForcedPairsFoldForReal) {
  const FoldRequest tba = build_fold_request(TBA, {25.0, 0.01, 0.0, 0.1, 0.0});
  Recorded rec;
  const FoldRunOutcome g4 = run_fold(tba, settings_for("viennarna"), {}, rec.hooks());
  ASSERT_EQ(g4.payloads.size(), 1u);
  EXPECT_EQ(g4.payloads[0].title, "MFE  ·  antiparallel  ·  K⁺  [viennarna]");
  EXPECT_LT(g4.mfe.gquad_cation_dg_kcal_mol, 0.0);
  EXPECT_EQ(g4.suboptimal_notice, std::optional<std::string>(GQUAD_SUBOPT_DISABLED_TEXT));

  // The forced pair holds in the MFE, whichever engine is selected.
  const FoldRequest hairpin = build_fold_request("GCGCAAAAGCGC", {25.0, 0.5, 0.01, 0.0, 0.0});
  for (const std::string key : {"viennarna", "quadsalt"}) {
    SCOPED_TRACE(key);
    FoldRunSettings s = settings_for(key);
    s.suboptimals = false;
    const FoldRunOutcome out = run_fold(hairpin, s, {{1, 10}}, {});
    EXPECT_EQ(out.mfe.engine_name, key + "+hc");
    EXPECT_EQ(out.mfe.dot_bracket[1], '(');
    EXPECT_EQ(out.mfe.dot_bracket[10], ')');
    EXPECT_TRUE(out.mfe.notes.starts_with("Hard-constraint pairs enforced: [(1, 10)]."));
    EXPECT_EQ(out.payloads.at(0).title,
              key == "viennarna" ? "MFE  [viennarna, forced]" : "MFE  [ViennaRNA, forced]");
  }
}

// Whether the dot-bracket pairs i with j (0-based).
bool holds_pair(const std::string& dot, int i, int j) {
  const auto pairs = layout::pair_indices(dot);
  return std::find(pairs.begin(), pairs.end(), std::pair{i, j}) != pairs.end();
}

TEST(FoldRun, EveryCardOfAConstrainedFoldHoldsThePairsAndNamesWhoFoldedIt) {
  // The unconstrained structures of this aptamer leave (22,34) open; under it there are many.
  const std::string sequence = "CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT";
  const FoldRequest request = build_fold_request(sequence, {30.0, 0.1, 0.002, 0.02, 0.0});
  const std::set<std::pair<int, int>> forced{{21, 33}};
  const auto viennarna = get_engine("viennarna");
  for (const std::string key : {"viennarna", "quadsalt", "seqfold"}) {
    SCOPED_TRACE(key);
    FoldRunSettings s = settings_for(key);
    s.energy_window_kcal = 3.0;
    s.limits = {.max_display = 1000, .coverage = true, .coverage_target_percent = 100};
    const FoldRunOutcome unconstrained = run_fold(request, s, {});
    ASSERT_TRUE(std::ranges::any_of(unconstrained.payloads, [](const StructurePayload& p) {
      return !holds_pair(p.dot_bracket, 21, 33);
    }));
    const FoldRunOutcome out = run_fold(request, s, forced);
    ASSERT_GE(out.payloads.size(), 10u);
    const std::string label = key == "viennarna" ? "[viennarna, forced]" : "[ViennaRNA, forced]";
    EXPECT_EQ(out.payloads.front().title, "MFE  " + label);
    for (const StructurePayload& p : out.payloads) {
      SCOPED_TRACE(p.dot_bracket);
      EXPECT_TRUE(holds_pair(p.dot_bracket, 21, 33));
      EXPECT_TRUE(p.title.ends_with("  " + label)) << p.title;
      EXPECT_TRUE(p.title.starts_with("MFE") || p.title.starts_with("Suboptimal #")) << p.title;
      // Scored as the structure it is: without Ca2+ the library's forced-pair model is the
      // viennarna engine's.
      EXPECT_NEAR(p.dg_kcal_mol,
                  *viennarna->evaluate_structure(sequence, request.buffer(), p.dot_bracket), 1e-9);
      EXPECT_NEAR(p.delta_from_mfe_kcal_mol, p.dg_kcal_mol - out.mfe.dg_kcal_mol, 1e-9);
      EXPECT_LE(p.delta_from_mfe_kcal_mol, 3.0 + 1e-9);
    }
    // The fold carries its band, and the notice says what holds and who folded.
    EXPECT_EQ(out.mfe.suboptimal_folds.size(), out.payloads.size());
    EXPECT_EQ(out.mfe.suboptimal_search->method, "viennarna_wuchty");
    EXPECT_EQ(out.suboptimal_notice, key == "viennarna"
                                         ? "Forced pair (22,34) held on every card."
                                         : "Forced pair (22,34) held on every card. " + key +
                                               " cannot force pairs: ViennaRNA folded them.");
  }
}

TEST(FoldRun, AFailingConstrainedBandLeavesTheConstrainedFold) {
  ScriptedEngine engine;
  FoldServices s = scripted_services(engine);
  int calls = 0;
  s.forced_pair_run = [&](const std::string& sequence, const ConditionValues&, const std::string&,
                          bool, const std::vector<std::pair<int, int>>&,
                          const std::optional<BandRequest>& band) {
    ++calls;
    if (band) throw std::runtime_error("band exploded");
    return ForcedPairRun{.sequence = sequence, .dot_bracket = "((((....))))", .dg_kcal_mol = -2.0};
  };
  Recorded rec;
  const FoldRequest request = build_fold_request("GCGCAAAAGCGC", {25.0, 0.5, 0.0, 0.0, 0.0});
  const FoldRunOutcome out = run_fold(request, settings_for("quadsalt"), {{0, 11}}, rec.hooks(), s);
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_EQ(out.payloads[0].title, "MFE  [ViennaRNA, forced]");
  EXPECT_EQ(*engine.folds, 0);  // neither the engine's fold nor its alternatives
  EXPECT_EQ(rec.statuses, (std::vector<std::pair<std::string, int>>{
                              {"suboptimal enumeration skipped: band exploded", 8000}}));
}

TEST(FoldRun, EngineAndFoldFailuresPropagate) {
  const FoldRequest request = build_fold_request("GCGCAAAAGCGC", {25.0, 0.5, 0.0, 0.0, 0.0});
  try {
    run_fold(request, settings_for("ViennaRNA"), {});
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unknown engine: 'ViennaRNA'. Available: seqfold, viennarna, viennarna+mg2, "
              "quadsalt");
  }
  FoldServices s = default_fold_services();
  s.forced_pair_run = [](const std::string&, const ConditionValues&, const std::string&, bool,
                         const std::vector<std::pair<int, int>>&,
                         const std::optional<BandRequest>&) -> ForcedPairRun {
    throw std::runtime_error(
        "the requested forced pairs have no valid joint fold (they may cross each other or be "
        "too close together)");
  };
  EXPECT_THROW(run_fold(request, settings_for("quadsalt"), {{0, 1}}, {}, s), std::runtime_error);
}

}  // namespace
}  // namespace coilwork::gui
