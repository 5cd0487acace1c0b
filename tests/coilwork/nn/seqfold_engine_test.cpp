// The "seqfold" engine, its constrained-refold suboptimals and the shared refold cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/seqfold_engine.hpp"

using namespace coilwork;

namespace {

const char* APTAMER = "GACGACGGGAGGTCGTTACATCTGGTAGGAGCCCCCAAAGGGGGTCGTC";
const char* NOTES =
    "seqfold uses 1 M Na+ reference parameters and ignores Na+/Mg2+/K+. No G-quadruplex "
    "support. Use viennarna+mg2 for salt + G4.";

void expect_invalid(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), message);
  }
}

}  // namespace

TEST(SeqfoldEngine, FoldsThroughTheReferenceFolderWithItsMetadata) {
  const auto engine = get_engine("seqfold");
  EXPECT_EQ(engine->name(), "seqfold");
  EXPECT_EQ(engine->kind(), EngineKind::Seqfold);
  const FoldResult r = engine->fold("gacgacgggaggtcgttacatc", {37.0, 0.15, 0.002, 0.01});
  EXPECT_EQ(r.sequence, "GACGACGGGAGGTCGTTACATC");
  const auto el = nnfold::fold(r.sequence, 37.0);
  EXPECT_EQ(r.dot_bracket, nnfold::dot_bracket(r.sequence, el));
  EXPECT_EQ(r.dg_kcal_mol, nnfold::total_energy(el));
  EXPECT_EQ(r.engine_name, "seqfold");
  EXPECT_EQ(r.backend, "seqfold");
  EXPECT_EQ(r.model_version, "coilwork_v0_2_viennarna");
  EXPECT_EQ(r.k_m, 0.01);
  EXPECT_EQ(r.mg_m, 0.002);
  EXPECT_FALSE(r.has_gquad);
  EXPECT_EQ(r.notes, NOTES);
}

TEST(SeqfoldEngine, WorkingSequenceFollowsTheNucleicType) {
  const auto dna = get_engine("seqfold", {.nucleic_type = "dna"});
  EXPECT_EQ(dna->fold("GGGAUUUUUAUCCC", {37.0, 0.15, 0.0}).sequence, "GGGATTTTTATCCC");
  const auto rna = get_engine("seqfold", {.nucleic_type = "rna"});
  EXPECT_EQ(rna->fold("GGGATTTTTATCCC", {37.0, 0.15, 0.0}).sequence, "GGGAUUUUUAUCCC");
  expect_invalid([] { SeqfoldEngine("protein"); }, "nucleic_type must be 'dna' or 'rna'");
  expect_invalid([] { get_engine("seqfold", {.nucleic_type = "DNA"}); },
                 "nucleic_type must be 'dna' or 'rna'");
}

TEST(SeqfoldEngine, NotesForIgnoredMotifsAndNonFiniteEnergies) {
  SeqfoldEngine engine;
  const FoldResult hard =
      engine.fold(APTAMER, {37.0, 0.15, 0.0, 0.0},
                  {.prefer_unpaired_positions = {3, 5, 9}, .prefer_unpaired_mode = "hard"});
  EXPECT_EQ(hard.notes,
            std::string(NOTES) +
                " prefer_unpaired_positions (3 given, mode='hard') ignored: seqfold has no "
                "constraint API. Use viennarna / quadsalt for motif-aware folding.");

  const FoldResult none = engine.fold("AAAAAAAA", {37.0, 0.15, 0.0});
  EXPECT_EQ(none.dg_kcal_mol, 0.0);
  EXPECT_EQ(none.dot_bracket, "........");
  EXPECT_EQ(none.notes,
            std::string("seqfold returned a non-finite energy (no stable structure at this "
                        "temperature); reporting 0 kcal/mol. ") +
                NOTES);
  expect_invalid(
      [&] {
        engine.fold("ACGTN", {37.0, 0.15, 0.0});
      },
      "sequence has unfoldable bases: N");
}

TEST(SeqfoldSuboptimals, BandIsRankedAndCappedWithTheFullCount) {
  const auto [all, found] = enumerate_seqfold_suboptimals(APTAMER, 37.0, {.limit = 1000});
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(static_cast<long long>(all.size()), found);
  const Refold mfe = cached_refold(APTAMER, 37.0 + 273.15, nnfold::NNTable::DNA);
  EXPECT_EQ(all.front().structure, mfe.dot_bracket);
  EXPECT_EQ(all.front().dg_kcal_mol, mfe.dg_kcal_mol);
  for (std::size_t k = 0; k < all.size(); ++k) {
    EXPECT_LE(all[k].dg_kcal_mol, mfe.dg_kcal_mol + 4.0 + 1e-9);
    EXPECT_NEAR(all[k].delta_from_mfe_kcal_mol, all[k].dg_kcal_mol - mfe.dg_kcal_mol, 1e-9);
    if (k > 0) {
      const bool ordered =
          all[k - 1].dg_kcal_mol < all[k].dg_kcal_mol ||
          (all[k - 1].dg_kcal_mol == all[k].dg_kcal_mol && all[k - 1].structure < all[k].structure);
      EXPECT_TRUE(ordered) << k;
    }
  }
  // Limit 1 keeps the lowest structure and still reports the full count.
  const auto [one, count] = enumerate_seqfold_suboptimals(APTAMER, 37.0, {.limit = 1});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.front().structure, all.front().structure);
  EXPECT_EQ(count, found);
  // A zero-width band keeps only structures at the MFE energy.
  const auto [flat, flat_count] =
      enumerate_seqfold_suboptimals(APTAMER, 37.0, {.max_delta_kcal = 0.0, .limit = 1000});
  for (const auto& f : flat) EXPECT_EQ(f.dg_kcal_mol, mfe.dg_kcal_mol);
  EXPECT_EQ(static_cast<long long>(flat.size()), flat_count);
}

TEST(SeqfoldSuboptimals, InputErrorsComeBeforeAnyFold) {
  const auto stats = refold_cache_stats();
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { enumerate_seqfold_suboptimals(APTAMER, 37.0, {.max_delta_kcal = -0.1}); },
       "max_delta_kcal must be non-negative"},
      {[] { enumerate_seqfold_suboptimals(APTAMER, 37.0, {.limit = 0}); },
       "limit must be at least 1"},
      {[] { enumerate_seqfold_suboptimals(" ac g", 37.0); },
       "sequence too short to fold (need >= 4 nt)"},
      {[] { enumerate_seqfold_suboptimals("ACGTU", 37.0); },
       "sequence mixes T and U; provide DNA or RNA, not both"},
      {[] { enumerate_seqfold_suboptimals("ACGTN", 37.0); }, "sequence has unfoldable bases: N"},
  };
  for (const auto& [f, message] : cases) expect_invalid(f, message);
  EXPECT_EQ(refold_cache_stats().misses, stats.misses);
  EXPECT_EQ(energy_map("ACGU"), nnfold::NNTable::RNA);
  EXPECT_EQ(energy_map("acgt"), nnfold::NNTable::DNA);
  EXPECT_EQ(energy_map("ACGG"), nnfold::NNTable::RNA);
}

TEST(SeqfoldSuboptimals, OpenChainAndSingleFoldBudget) {
  const auto [open, count] = enumerate_seqfold_suboptimals("AAAA AAAA", 37.0);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.front().structure, "........");
  EXPECT_EQ(open.front().dg_kcal_mol, 0.0);
  EXPECT_EQ(count, 1);

  std::vector<std::pair<long long, long long>> calls;
  const auto [mfe_only, n] = enumerate_seqfold_suboptimals(
      APTAMER, 37.0, {.fold_budget = 1, .on_progress = [&](long long d, long long p) {
                        calls.emplace_back(d, p);
                      }});
  ASSERT_EQ(mfe_only.size(), 1u);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(calls, (std::vector<std::pair<long long, long long>>{{1, 1}}));
}

TEST(SeqfoldSuboptimals, ProgressCountsFoldsUpToTheBudget) {
  std::vector<long long> done;
  enumerate_seqfold_suboptimals(APTAMER, 37.0,
                                {.fold_budget = 20, .on_progress = [&](long long d, long long p) {
                                   EXPECT_EQ(p, 20);
                                   done.push_back(d);
                                 }});
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), 20);
  for (std::size_t k = 1; k + 1 < done.size(); ++k) EXPECT_EQ(done[k], done[k - 1] + 1);
  EXPECT_LE(done.size(), 20u);  // at most budget - 1 refolds plus the closing call
}

TEST(SeqfoldSuboptimals, RepeatRunIsServedFromTheCache) {
  const std::string seq = "GACGACTTAGGCTAGCATGCAAGGCCTTAGGGTCGTC";
  const auto first = enumerate_seqfold_suboptimals(seq, 31.5);
  const RefoldCacheStats before = refold_cache_stats();
  const auto second = enumerate_seqfold_suboptimals(seq, 31.5);
  const RefoldCacheStats after = refold_cache_stats();
  EXPECT_EQ(after.misses, before.misses);
  EXPECT_GT(after.hits, before.hits);
  ASSERT_EQ(first.first.size(), second.first.size());
  for (std::size_t k = 0; k < first.first.size(); ++k) {
    EXPECT_EQ(first.first[k].structure, second.first[k].structure);
    EXPECT_EQ(first.first[k].dg_kcal_mol, second.first[k].dg_kcal_mol);
  }
  EXPECT_EQ(first.second, second.second);
  EXPECT_LE(after.entries, REFOLD_CACHE_SIZE);
}

TEST(SeqfoldSuboptimals, CacheEvictsTheLeastRecentlyUsed) {
  const std::string seq = "GGGAGGTCGTTACATCTGGTAGGAGCCCCC";
  const double k = 300.0;
  cached_refold(seq, k, nnfold::NNTable::DNA, {{0, 29}});  // the entry that must survive
  for (int i = 0; i < static_cast<int>(REFOLD_CACHE_SIZE) + 10; ++i) {
    cached_refold(seq, k, nnfold::NNTable::DNA, {{i % 25, 29}, {i / 25, 28}});
    if (i % 100 == 0) cached_refold(seq, k, nnfold::NNTable::DNA, {{0, 29}});  // keep it recent
  }
  EXPECT_EQ(refold_cache_stats().entries, REFOLD_CACHE_SIZE);
  const auto before = refold_cache_stats();
  cached_refold(seq, k, nnfold::NNTable::DNA, {{29, 0}, {0, 29}});  // different key content
  cached_refold(seq, k, nnfold::NNTable::DNA, {{1, 29}, {0, 28}});  // evicted long ago
  cached_refold(seq, k, nnfold::NNTable::DNA, {{0, 29}});
  const auto after = refold_cache_stats();
  EXPECT_EQ(after.misses - before.misses, 2);
  EXPECT_EQ(after.hits - before.hits, 1);
}

TEST(SeqfoldSuboptimals, ConcurrentEnumerationsAgreeWithSerialOnes) {
  const std::vector<std::string> seqs = {
      "GACGACAGCTAGCTAGGATCCGATGTCGTC", "TTAGGGTTAGGGCCCTAACCCTAA", "GCAUGCAUCCGAUGCAUGC", APTAMER};
  std::vector<std::future<std::vector<SuboptimalFold>>> jobs;
  for (int rep = 0; rep < 2; ++rep)
    for (const auto& s : seqs)
      jobs.push_back(std::async(std::launch::async, [s] {
        return enumerate_seqfold_suboptimals(s, 42.0, {.fold_budget = 40}).first;
      }));
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const auto got = jobs[k].get();
    const auto serial =
        enumerate_seqfold_suboptimals(seqs[k % seqs.size()], 42.0, {.fold_budget = 40}).first;
    ASSERT_EQ(got.size(), serial.size());
    for (std::size_t m = 0; m < got.size(); ++m) EXPECT_EQ(got[m].structure, serial[m].structure);
  }
}

TEST(SeqfoldSuboptimals, RegistryDispatchReportsTheSearch) {
  const auto engine = get_engine("seqfold");
  long long calls = 0;
  const auto [folds, search] = enumerate_suboptimals(*engine, APTAMER, {37.0, 1.0, 0.5, 0.1}, 3.0,
                                                     4, [&](long long, long long) { ++calls; });
  const auto [direct, found] =
      enumerate_seqfold_suboptimals(APTAMER, 37.0, {.max_delta_kcal = 3.0, .limit = 4});
  ASSERT_EQ(folds.size(), direct.size());
  for (std::size_t k = 0; k < folds.size(); ++k) EXPECT_EQ(folds[k].structure, direct[k].structure);
  EXPECT_EQ(search.method, "seqfold_constrained_refold");
  EXPECT_EQ(search.max_delta_kcal_mol, 3.0);
  EXPECT_EQ(search.requested_limit, 4);
  EXPECT_FALSE(search.exhaustive);
  EXPECT_EQ(search.total_in_band, found);
  EXPECT_GT(calls, 0);
}

TEST(SeqfoldEngine, AStructureAboveTheOpenChainIsTheOpenChain) {
  const std::string seq = "GCGCTTTTGCGC";
  const SeqfoldEngine engine;
  // seqfold's own fold at 95 °C is the hairpin at +1.6 kcal/mol.
  ASSERT_NEAR(nnfold::total_energy(nnfold::fold(seq, 95.0, nnfold::NNTable::DNA)), 1.6, 1e-9);
  const FoldResult hot = engine.fold(seq, {95.0, 0.15, 0.0});
  EXPECT_EQ(hot.dot_bracket, "............");
  EXPECT_EQ(hot.dg_kcal_mol, 0.0);
  EXPECT_EQ(hot.notes.rfind("seqfold's best structure lies above the open chain (+1.60 kcal/mol); "
                            "reporting the open chain at 0 kcal/mol. ",
                            0),
            0u);
  // A rounded -0.0 is reported as 0.0 and keeps its structure.
  const FoldResult warm = engine.fold(seq, {80.0, 0.15, 0.0});
  EXPECT_EQ(warm.dot_bracket, "((((....))))");
  EXPECT_FALSE(std::signbit(warm.dg_kcal_mol));
  EXPECT_NEAR(engine.fold(seq, {60.0, 0.15, 0.0}).dg_kcal_mol, -2.1, 1e-9);
}

TEST(SeqfoldEngine, ABandStructureBelowTheMfeBecomesTheMfe) {
  // seqfold's fill is not an exact minimisation: a refold with forbidden pairs goes lower.
  const std::string seq = "GGATACCAAATTCCTCCTTATTCAGGACCT";
  const std::string lower = "((.(.....).....(((.....))).)).";
  const std::string fill = "..............((((.....))))...";
  const SeqfoldEngine engine;
  const FoldResult plain = engine.fold(seq, {25.0, 0.15, 0.0});
  ASSERT_EQ(plain.dot_bracket, fill);
  ASSERT_NEAR(plain.dg_kcal_mol, -2.4, 1e-9);
  EXPECT_TRUE(plain.suboptimal_folds.empty());

  const FoldResult r = engine.fold(seq, {25.0, 0.15, 0.0, 0.0},
                                   {.suboptimal_delta_kcal = 3.0, .suboptimal_limit = 5});
  EXPECT_EQ(r.dot_bracket, lower);
  EXPECT_NEAR(r.dg_kcal_mol, -2.6, 1e-9);
  EXPECT_NE(r.notes.find("held a structure 0.20 kcal/mol below seqfold's MFE (-2.40 kcal/mol); "
                         "it is reported as the MFE."),
            std::string::npos);
  ASSERT_TRUE(r.suboptimal_search.has_value());
  EXPECT_EQ(r.suboptimal_search->method, "seqfold_constrained_refold");
  // The band (in the fold and through the registry) counts its deltas from that structure.
  const auto registry = enumerate_suboptimals(engine, seq, {25.0, 0.15, 0.0, 0.0}, 3.0, 5).first;
  for (const auto* band : {&r.suboptimal_folds, &registry}) {
    ASSERT_FALSE(band->empty());
    EXPECT_EQ(band->front().structure, lower);
    EXPECT_EQ(band->front().delta_from_mfe_kcal_mol, 0.0);
    for (const auto& f : *band) {
      EXPECT_GE(f.dg_kcal_mol, r.dg_kcal_mol);
      if (f.structure == fill) EXPECT_NEAR(f.delta_from_mfe_kcal_mol, 0.2, 1e-9);
    }
  }
}

// Random reads as a selection round gives them: a refold with forbidden pairs can go below the
// unconstrained fold for some of them, and the band must then be measured from that structure.
std::vector<std::string> random_reads(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> reads;
  for (int k = 0; k < count; ++k) {
    std::string read(20 + rng() % 41, 'A');
    for (char& c : read) c = "ACGT"[rng() % 4];
    reads.push_back(read);
  }
  return reads;
}

TEST(SeqfoldSuboptimals, BandIsMeasuredFromTheLowestStructureFoundAndKeptWithinTheWidth) {
  const double width = 1.0;
  int below_first_fold = 0;
  const SeqfoldEngine engine("dna");
  for (const std::string& read : random_reads(60, 20240611)) {
    const auto [band, total] = enumerate_seqfold_suboptimals(
        read, 25.0, {.max_delta_kcal = width, .limit = 1000, .table = nnfold::NNTable::DNA});
    ASSERT_FALSE(band.empty()) << read;
    const SuboptimalFold& lowest = band.front();
    EXPECT_EQ(lowest.delta_from_mfe_kcal_mol, 0.0) << read;
    EXPECT_EQ(static_cast<long long>(band.size()), total) << read;
    for (const SuboptimalFold& f : band) {
      EXPECT_GE(f.dg_kcal_mol, lowest.dg_kcal_mol) << read;
      EXPECT_LE(f.delta_from_mfe_kcal_mol, width + 1e-9) << read << " " << f.structure;
      EXPECT_NEAR(f.delta_from_mfe_kcal_mol, f.dg_kcal_mol - lowest.dg_kcal_mol, 0.005) << read;
    }
    const Refold first = cached_refold(read, 25.0 + 273.15, nnfold::NNTable::DNA);
    if (lowest.dg_kcal_mol < std::min(first.dg_kcal_mol, 0.0) - 1e-9) ++below_first_fold;
    // The engine's fold with a band reports a lowest structure of the band as its minimum
    // (its own fold when that ties with the band's first).
    FoldOptions options;
    options.suboptimal_delta_kcal = width;
    options.suboptimal_limit = 1000;
    const FoldResult result = engine.fold(read, {25.0, 0.15, 0.0, 0.0}, options);
    EXPECT_EQ(result.dg_kcal_mol, lowest.dg_kcal_mol) << read;
    EXPECT_TRUE(std::any_of(band.begin(), band.end(), [&](const SuboptimalFold& f) {
      return f.structure == result.dot_bracket && f.delta_from_mfe_kcal_mol == 0.0;
    })) << read;
  }
  EXPECT_GT(below_first_fold, 0) << "no read exercised a band below the first fold";
}
