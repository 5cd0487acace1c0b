// The batch driver with a scripted engine: family order, labels, colours, conserved
// positions, per-item failures, engine choice and caching, progress, threads; and the real
// engines on a DNA record without T.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "coilwork/batch/batch.hpp"
#include "coilwork/nn/nnfold.hpp"
#include "fixtures.hpp"

using namespace coilwork;
using namespace coilwork::batch;

namespace {

// Every call the scripted engines receive.
struct Calls {
  // Guards both lists, since with jobs above 1 folds and engine creation can happen on several
  // threads at once.
  std::mutex mutex;
  // Key and options of each engine the factory built; the tests count these entries to check how
  // engines are reused.
  std::vector<std::pair<std::string, EngineOptions>> created;
  // Sequence and options of every fold, with the options' Ca2+ taken from the buffer.
  struct Fold : FoldOptions {
    // Ca2+ concentration read from the buffer handed to fold, stored with the options so that the
    // tests can see which folds received calcium.
    double ca_m = 0.0;
  };
  std::vector<std::pair<std::string, Fold>> folds;
};

// Folds everything to a single hairpin-free structure with dG = -0.1 per nt; sequences
// holding "AAAAAAAA" fail; a "quadsalt"-named engine offers a band of its own.
class ScriptedEngine : public FoldEngine {
 public:
  ScriptedEngine(std::string key, Calls& calls) : key_(std::move(key)), calls_(calls) {}
  std::string name() const override { return key_; }
  // Only the engine keyed "quadsalt" reports that it takes calcium; the tests expect a nonzero
  // Ca2+ to reach only that engine's folds.
  EngineCapabilities capabilities() const override { return {.takes_calcium = key_ == "quadsalt"}; }

  FoldResult fold(const std::string& seq, const Buffer& buffer,
                  const FoldOptions& options) const override {
    // The structured binding depends on Buffer's member order: temperature, then Na+, Mg2+, K+ and
    // Ca2+.
    const auto [temp_c, na_m, mg_m, k_m, ca_m] = buffer;
    {
      // The call is recorded before the scripted failure, so failing sequences still show up in
      // calls.folds.
      std::lock_guard<std::mutex> lock(calls_.mutex);
      Calls::Fold fold{options};
      fold.ca_m = ca_m;
      calls_.folds.emplace_back(seq, fold);
    }
    // Any run of eight A's makes the fold throw; the driver should report this on that item as
    // "runtime_error: scripted failure".
    if (seq.find("AAAAAAAA") != std::string::npos) throw std::runtime_error("scripted failure");
    FoldResultFields f;
    f.sequence = seq;
    f.temp_c = temp_c;
    f.na_m = na_m;
    f.mg_m = mg_m;
    f.k_m = k_m;
    f.dot_bracket = std::string(seq.size(), '.');
    // The energy is -0.1 kcal/mol per nucleotide, so a 16-nt sequence gives -1.6, the value the
    // band test builds on.
    f.dg_kcal_mol = -0.1 * static_cast<double>(seq.size());
    f.engine_name = key_;
    return FoldResult(f);
  }

  SuboptimalBand enumerate_own_suboptimals(const std::string& seq, const Buffer& buffer,
                                           double max_delta, int limit,
                                           const ProgressCallback& progress) const override {
    // Every other key defers to the base-class enumeration; the band test expects those engines to
    // return only the MFE structure.
    if (key_ != "quadsalt")
      return FoldEngine::enumerate_own_suboptimals(seq, buffer, max_delta, limit, progress);
    const double mfe = -0.1 * static_cast<double>(seq.size());
    // The band is the unpaired MFE structure plus one pair closing the two ends at +1.5 kcal/mol.
    // For 16 nt this gives -1.6 + 1.5 = -0.1. The sequence must have at least 2 nt.
    std::vector<SuboptimalFold> band = {
        SuboptimalFold(std::string(seq.size(), '.'), mfe, 0.0),
        SuboptimalFold("(" + std::string(seq.size() - 2, '.') + ")", mfe + 1.5, 1.5)};
    return {band,
            SuboptimalSearch(
                {.method = "scripted", .max_delta_kcal_mol = max_delta, .requested_limit = limit})};
  }

 private:
  std::string key_;
  Calls& calls_;
};

// Options whose factory makes scripted engines and logs each one it creates. The key "nope" goes
// to the real registry, which the argument test expects to throw.
BatchOptions scripted(Calls& calls, std::string engine = "seqfold") {
  BatchOptions o;
  o.engine_name = std::move(engine);
  // The lambda captures calls by reference, so the Calls object must outlive every run that uses
  // these options.
  o.engine_factory = [&calls](const std::string& key, const EngineOptions& options) {
    if (key == "nope") return get_engine(key, options);
    std::lock_guard<std::mutex> lock(calls.mutex);
    calls.created.emplace_back(key, options);
    return std::unique_ptr<FoldEngine>(std::make_unique<ScriptedEngine>(key, calls));
  };
  return o;
}

// A CSV-sourced record. Family -1 is the ungrouped marker throughout these tests, and marks, when
// given, are 0-based positions.
TarnLabRecord rec(std::string seq, long long family,
                  std::optional<std::set<int>> marks = std::nullopt, std::string type = "dna") {
  TarnLabRecord r;
  r.sequence = std::move(seq);
  r.family = family;
  r.conserved_positions = std::move(marks);
  r.nucleic_type = std::move(type);
  r.source_format = "csv";
  return r;
}

}  // namespace

// Each option is checked even when the record list is empty, so the driver validates before it
// folds anything.
TEST(BatchDriver, ArgumentChecks) {
  Calls calls;
  auto o = scripted(calls);
  o.suboptimal_limit = 0;
  // Rethrowing inside EXPECT_THROW checks both the exception type and its exact message.
  EXPECT_THROW(
      {
        try {
          run_batch({}, o);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "suboptimal_limit must be at least 1");
          throw;
        }
      },
      std::invalid_argument);
  o = scripted(calls);
  o.motif_constraint = "medium";
  try {
    run_batch({}, o);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "motif_constraint must be 'off', 'soft' or 'hard'; got 'medium'");
  }
  o = scripted(calls);
  o.motif_bonus_kcal = -0.1;
  EXPECT_THROW(run_batch({}, o), std::invalid_argument);
  // An engine the registry cannot make stops the run.
  EXPECT_THROW(run_batch({rec("ACGTACGT", -1)}, scripted(calls, "nope")), std::invalid_argument);
}

// With no records there are no families and no items, and the progress callback is never called.
TEST(BatchDriver, EmptyInput) {
  Calls calls;
  auto o = scripted(calls);
  int progress_calls = 0;
  o.on_progress = [&](long long, long long) { ++progress_calls; };
  const auto report = run_batch({}, o);
  EXPECT_TRUE(report.families.empty());
  EXPECT_EQ(report.sequence_count(), 0);
  EXPECT_EQ(progress_calls, 0);
}

TEST(BatchDriver, MixedFileFamiliesFailuresAndProgress) {
  batch_test::TempDir dir;
  // The Label column is the family id. An empty Label means ungrouped, and Count adds up into the
  // family totals.
  const std::string csv =
      "Sequence,Count,Label\n"
      "GGTTGGTGTGGTTGGCCC,3,4\n"  // family 4
      "ACGTACGTACGT,2,0\n"        // family 0
      "ACG,1,\n"                  // ungrouped, too short
      "GGTTGGTGTGGTTGGAAA,5,4\n"  // family 4
      "ACGTACGTNNGT,1,0\n"        // family 0, invalid letters
      "GAAAAAAAAG,1,\n"           // ungrouped, engine failure
      + std::string(201, 'C') +
      ",1,\n"  // too long
      "CCCCCCCCCCCCC,1,\n";
  const auto records = load_records(dir.write("mixed.csv", csv));
  Calls calls;
  auto o = scripted(calls);
  o.source_path = "mixed.csv";
  o.conditions = BatchConditions{.temp_c = 37.0};
  std::vector<std::pair<long long, long long>> progress;
  o.on_progress = [&](long long done, long long total) { progress.emplace_back(done, total); };
  const BatchReport report = run_batch(records, o);

  // Families come in ascending id with Ungrouped last, and labels and colours follow that order.
  // Totals sum Count: family 4 is 3 + 5 = 8, and Ungrouped is 1 + 1 + 1 + 1 = 4.
  ASSERT_EQ(report.families.size(), 3u);
  const std::vector<std::tuple<long long, std::string, std::string, long long>> families = {
      {0, "Family 1", "#2563eb", 3},
      {4, "Family 2", "#dc2626", 8},
      {-1, "Ungrouped", "#94a3b8", 4}};
  for (std::size_t i = 0; i < families.size(); ++i) {
    EXPECT_EQ(report.families[i].family_id, std::get<0>(families[i]));
    EXPECT_EQ(report.families[i].label, std::get<1>(families[i]));
    EXPECT_EQ(report.families[i].color, std::get<2>(families[i]));
    EXPECT_EQ(report.families[i].total_count, std::get<3>(families[i]));
  }
  const auto items = report.items();
  // Items are numbered in report order: family 0's two records, family 4's two, then the four
  // ungrouped, each group in file order.
  ASSERT_EQ(items.size(), 8u);
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i].index, static_cast<long long>(i));
  EXPECT_EQ(items[0].sequence, "ACGTACGTACGT");
  EXPECT_EQ(items[2].sequence, "GGTTGGTGTGGTTGGCCC");  // file order within a family
  EXPECT_EQ(items[4].sequence, "ACG");

  // Family 4 shares GGTTGGTGTGGTTGG: positions 0-14 conserved in both members.
  std::set<int> first15;
  for (int p = 0; p < 15; ++p) first15.insert(p);
  EXPECT_EQ(items[2].conserved_positions, first15);
  EXPECT_EQ(items[3].conserved_positions, first15);
  EXPECT_THAT(report.families[1].conserved_kmers, ::testing::Contains("GGTTG"));

  // Length limits (4 to 200 nt) give plain messages, while validation and engine failures are
  // prefixed with the exception type.
  EXPECT_EQ(items[4].error, "sequence too short for batch folding (3 nt < 4 nt minimum)");
  EXPECT_EQ(items[5].error, "runtime_error: scripted failure");
  EXPECT_EQ(items[6].error, "sequence too long for batch folding (201 nt > 200 nt limit)");
  EXPECT_EQ(items[1].error, "invalid_argument: sequence contains invalid characters for dna: N");
  EXPECT_TRUE(items[7].ok());
  EXPECT_TRUE(items[4].structures.empty());
  // Items 0, 2, 3 and 7 succeed; the other four count as failures.
  EXPECT_EQ(report.ok_count, 4);
  EXPECT_EQ(report.failed_count, 4);
  EXPECT_EQ(report.source_path, "mixed.csv");
  EXPECT_EQ(report.conditions.temp_c, 37.0);

  // Progress fires once per item, failed ones included, with done running 1..8 against a fixed
  // total of 8.
  ASSERT_EQ(progress.size(), 8u);
  for (std::size_t i = 0; i < progress.size(); ++i)
    EXPECT_EQ(progress[i], (std::pair<long long, long long>(static_cast<long long>(i) + 1, 8)));

  // Soft motif positions, 1-based, reach the engine; one engine served every record.
  ASSERT_EQ(calls.created.size(), 1u);
  EXPECT_TRUE(calls.created[0].second.fast_backend);
  // The invalid-letter record is rejected before it reaches the engine, so the second recorded
  // fold belongs to item 2. Its 0-based conserved positions 0-14 arrive as 1-based 1..15.
  const auto& fold_of_item2 = calls.folds[1];
  EXPECT_EQ(fold_of_item2.first, "GGTTGGTGTGGTTGGCCC");
  EXPECT_EQ(fold_of_item2.second.prefer_unpaired_positions.front(), 1);
  EXPECT_EQ(fold_of_item2.second.prefer_unpaired_positions.back(), 15);
  EXPECT_EQ(fold_of_item2.second.prefer_unpaired_mode, "soft");
  EXPECT_EQ(fold_of_item2.second.ca_m, 0.0);  // Ca2+ only for quadsalt
}

// An RNA record falls back to another engine, so one engine is made per key and nucleic type. Ca2+
// 0.01 reaches only the DNA folds handled by quadsalt.
TEST(BatchDriver, QuadsaltBandCalciumAndRnaFallback) {
  Calls calls;
  auto o = scripted(calls, "quadsalt");
  o.conditions = BatchConditions{.ca_m = 0.01};
  o.motif_constraint = "hard";
  o.motif_bonus_kcal = 0.7;
  // CCCCC is shared by all three, so every fold gets motif positions.
  const auto report = run_batch({rec("CCCCCGGUUGGUGUGG", -1, std::nullopt, "rna"),
                                 rec("CCCCCGGTTGGTGTGG", -1), rec("CCCCCGGTTGGTGTGA", -1)},
                                o);
  const auto items = report.items();
  EXPECT_EQ(report.engine_name, "quadsalt");
  EXPECT_EQ(items[0].engine_used, "viennarna");
  EXPECT_EQ(items[1].engine_used, "quadsalt");
  ASSERT_EQ(calls.created.size(), 2u);  // one per (key, nucleic type)
  // The band (own enumeration of the quadsalt-named engine) adds only the new structure.
  ASSERT_EQ(items[1].structures.size(), 2u);
  // 16 nt gives an MFE of -1.6, so the extra structure sits at -1.6 + 1.5 with delta 1.5.
  EXPECT_EQ(items[1].structures[1], (BatchStructure{"(..............)", -1.6 + 1.5, 1.5}));
  EXPECT_EQ(items[0].structures.size(), 1u);  // no band for other engines here
  ASSERT_EQ(calls.folds.size(), 3u);
  for (const auto& [seq, options] : calls.folds) {
    EXPECT_FALSE(options.prefer_unpaired_positions.empty());
    EXPECT_EQ(options.ca_m, seq.find('U') == std::string::npos ? 0.01 : 0.0) << seq;
    EXPECT_EQ(options.prefer_unpaired_mode, "hard");
    EXPECT_DOUBLE_EQ(options.prefer_unpaired_bonus_kcal, 0.7);
  }
}

// When every record has file marks, the marks are used as given and no k-mers are searched, even
// if a mark set is empty.
TEST(BatchDriver, FileMarksAndMotifOff) {
  Calls calls;
  // All records marked (one with an empty set): marks kept, no k-mer list.
  auto report =
      run_batch({rec("GGGGGTTTT", 0, std::set<int>{1, 2}), rec("GGGGGAAAT", 0, std::set<int>{})},
                scripted(calls));
  EXPECT_TRUE(report.families[0].conserved_kmers.empty());
  EXPECT_EQ(report.items()[0].conserved_positions, (std::set<int>{1, 2}));
  EXPECT_TRUE(report.items()[1].conserved_positions.empty());
  // The record with an empty mark set passes no positions to the engine.
  EXPECT_TRUE(calls.folds[1].second.prefer_unpaired_positions.empty());

  // Some marked: the unmarked take k-mer positions, the marked keep theirs.
  report = run_batch({rec("GGGGGTTTT", 0, std::set<int>{8}), rec("GGGGGAAAT", 0)}, scripted(calls));
  EXPECT_EQ(report.families[0].conserved_kmers, (std::vector<std::string>{"GGGGG"}));
  EXPECT_EQ(report.items()[0].conserved_positions, (std::set<int>{8}));
  // The unmarked record takes the positions of the shared k-mer GGGGG, which are 0 to 4.
  EXPECT_EQ(report.items()[1].conserved_positions, (std::set<int>{0, 1, 2, 3, 4}));

  // Motif constraint off: nothing is passed, whatever is conserved.
  calls.folds.clear();
  auto o = scripted(calls);
  o.motif_constraint = "off";
  report = run_batch({rec("GGGGGTTTT", 0), rec("GGGGGTTTT", 0)}, o);
  EXPECT_FALSE(report.items()[0].conserved_positions.empty());
  for (const auto& [seq, options] : calls.folds)
    EXPECT_TRUE(options.prefer_unpaired_positions.empty());
}

// Sixty records of 10 to 18 nt, with every thirteenth one failing, must give an identical report
// with one or three jobs. Progress must still count 1..60 in order.
TEST(BatchDriver, ThreadsGiveTheSameReportAndProgressOrder) {
  std::vector<TarnLabRecord> records;
  for (int i = 0; i < 60; ++i) {
    std::string seq = "GGTTGG";
    for (int k = 0; k < 4 + i % 9; ++k) seq += "ACGT"[(i * 7 + k) % 4];
    if (i % 13 == 0) seq += "AAAAAAAA";
    records.push_back(rec(seq, i % 5 == 0 ? -1 : i % 3));
  }
  Calls c1, c3;
  auto one = scripted(c1, "quadsalt");
  auto three = scripted(c3, "quadsalt");
  three.jobs = 3;
  std::vector<long long> done;
  three.on_progress = [&](long long d, long long) { done.push_back(d); };
  const auto a = run_batch(records, one).items();
  const auto b = run_batch(records, three).items();
  EXPECT_EQ(a, b);
  ASSERT_EQ(done.size(), records.size());
  for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], static_cast<long long>(i) + 1);
}

TEST(BatchDriver, ADnaSequenceWithoutTFoldsWithTheDnaTables) {
  // The real engines: a DNA record without T folds with the DNA set (the letters alone would
  // pick the RNA set). At 1 M Na+ quadsalt's salt term vanishes.
  const std::string seq = "GCGCAAAAGCGC";
  // Reference energy from the DNA table; the next assertion makes sure the RNA table differs, so
  // the comparison can tell which table was used.
  const double dna = nnfold::total_energy(nnfold::fold(seq, 25.0, nnfold::NNTable::DNA));
  ASSERT_NE(dna, nnfold::total_energy(nnfold::fold(seq, 25.0, nnfold::NNTable::RNA)));
  for (const char* key : {"seqfold", "quadsalt"}) {
    SCOPED_TRACE(key);
    BatchOptions o;
    o.engine_name = key;
    o.conditions = BatchConditions{.temp_c = 25.0, .na_m = 1.0, .mg_m = 0.0, .k_m = 0.0};
    const auto items = run_batch({rec(seq, -1)}, o).items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_FALSE(items[0].structures.empty());
    EXPECT_EQ(items[0].structures[0].dot_bracket, "((((....))))");
    EXPECT_NEAR(items[0].structures[0].dg_kcal_mol, dna, 1e-9);
    // No structure in the list may lie below the DNA minimum free energy.
    for (const auto& s : items[0].structures) EXPECT_GE(s.dg_kcal_mol, dna - 1e-9);
  }
}

// Runs with one and with three jobs. on_planned receives every item still empty, and items then
// arrive one by one until the cancel flag stops the run.
TEST(BatchDriver, PlanItemsInReportOrderAndCancel) {
  std::vector<TarnLabRecord> records;
  for (int i = 0; i < 40; ++i) {
    std::string seq = "GGTTGG";
    for (int k = 0; k < 4 + i % 7; ++k) seq += "ACGT"[(i * 5 + k) % 4];
    records.push_back(rec(seq, i % 4 == 0 ? -1 : i % 2));
  }
  for (const int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    Calls calls;
    auto o = scripted(calls);
    o.jobs = jobs;
    std::atomic<bool> cancel{false};
    o.cancel = &cancel;
    std::vector<long long> planned_indices;
    std::vector<long long> delivered;
    o.on_planned = [&](const BatchReport& planned) {
      for (const BatchItem& item : planned.items()) {
        EXPECT_TRUE(item.structures.empty());
        planned_indices.push_back(item.index);
      }
    };
    o.on_item = [&](const BatchItem& item, std::size_t slot) {
      EXPECT_FALSE(item.structures.empty());
      EXPECT_LT(slot, 3u);
      delivered.push_back(item.index);
      // Setting the flag at the tenth delivery can still let work already under way finish. So the
      // test only requires at least 10 items and fewer than all of them.
      if (delivered.size() == 10) cancel = true;
    };
    const BatchReport report = run_batch(records, o);
    EXPECT_EQ(planned_indices.size(), records.size());
    EXPECT_TRUE(report.cancelled);
    // Items arrive in report order; the report holds exactly the delivered ones.
    ASSERT_GE(delivered.size(), 10u);
    EXPECT_LT(delivered.size(), records.size());
    // Delivery order must match the planned report order, whatever the number of threads.
    for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], planned_indices[i]);
    EXPECT_EQ(report.items().size(), delivered.size());
    EXPECT_EQ(report.ok_count, static_cast<long long>(delivered.size()));
  }
}
