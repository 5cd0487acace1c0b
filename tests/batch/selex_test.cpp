// Counting, clustering and enrichment of selection rounds: the bounded edit distance against a
// full table, the clustering against a plain all-pairs greedy pass, primer trimming, the FASTQ
// quality filter, and the plan handed to the batch driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "coilwork/batch/report_order.hpp"
#include "coilwork/batch/selex.hpp"
#include "fixtures.hpp"

using namespace coilwork::batch;

namespace {

int full_distance(const std::string& a, const std::string& b) {
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = a[i - 1] == b[j - 1] || (a[i - 1] == 'U' && b[j - 1] == 'T') ||
                        (a[i - 1] == 'T' && b[j - 1] == 'U');
      cur[j] = std::min({prev[j - 1] + (same ? 0 : 1), prev[j] + 1, cur[j - 1] + 1});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string random_seq(std::mt19937& rng, std::size_t n) {
  static const char bases[] = "ACGT";
  std::string s(n, 'A');
  for (char& c : s) c = bases[rng() % 4];
  return s;
}

// Up to `edits` random substitutions, insertions and deletions.
std::string mutate(std::mt19937& rng, std::string s, int edits) {
  static const char bases[] = "ACGT";
  for (int e = 0; e < edits; ++e) {
    const std::size_t pos = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 3) {
      case 0:
        if (!s.empty()) s[pos] = bases[rng() % 4];
        break;
      case 1:
        s.insert(s.begin() + static_cast<long>(pos), bases[rng() % 4]);
        break;
      default:
        if (!s.empty()) s.erase(s.begin() + static_cast<long>(pos));
    }
  }
  return s;
}

// The definition of the clustering, all pairs.
std::vector<int> naive_clusters(const std::vector<std::string>& seqs, int max, int families) {
  std::vector<int> out(seqs.size(), -1);
  int made = 0;
  for (std::size_t s = 0; s < seqs.size() && made < families; ++s) {
    if (out[s] >= 0) continue;
    for (std::size_t t = 0; t < seqs.size(); ++t)
      if (out[t] < 0 && full_distance(seqs[s], seqs[t]) <= max) out[t] = made;
    ++made;
  }
  return out;
}

}  // namespace

TEST(SelexDistance, MatchesTheFullTableUpToTheBound) {
  std::mt19937 rng(7);
  // Lengths around 64 cross from the bit-parallel path to the band.
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t n = rng() % 90;
    const std::string a = random_seq(rng, n);
    const std::string b =
        trial % 3 == 0 ? random_seq(rng, rng() % 90) : mutate(rng, a, static_cast<int>(rng() % 12));
    const int max = static_cast<int>(rng() % 11);
    const int want = std::min(full_distance(a, b), max + 1);
    ASSERT_EQ(bounded_edit_distance(a, b, max), want) << a << " " << b << " max " << max;
    ASSERT_EQ(bounded_edit_distance(b, a, max), want);
  }
  EXPECT_EQ(bounded_edit_distance("ACGU", "ACGT", 0), 0);
  EXPECT_EQ(bounded_edit_distance("", "ACG", 5), 3);
  EXPECT_EQ(bounded_edit_distance("", "ACGTACG", 5), 6);
}

TEST(SelexCluster, EqualsTheAllPairsGreedyPass) {
  std::mt19937 rng(11);
  for (const int max : {0, 2, 7}) {
    std::vector<std::string> seqs;
    for (int f = 0; f < 6; ++f) {
      const std::string seed = random_seq(rng, 30 + rng() % 20);
      for (int m = 0; m < 25; ++m) seqs.push_back(mutate(rng, seed, static_cast<int>(rng() % 9)));
    }
    for (int k = 0; k < 60; ++k) seqs.push_back(random_seq(rng, 5 + rng() % 60));
    seqs.push_back("ACGNNACGTTAGCATGCAAGCTAGCATGCATCA");  // no piece index for this one
    std::shuffle(seqs.begin(), seqs.end(), rng);
    for (const int families : {1, 4, 1000})
      ASSERT_EQ(cluster_by_seeds(seqs, max, families), naive_clusters(seqs, max, families))
          << "max " << max << " families " << families;
  }
  EXPECT_TRUE(cluster_by_seeds({}, 7, 10).empty());
}

TEST(SelexTrim, PrimersAreFoundExactlyOrWithFewMismatchesAtTheEnds) {
  const std::string p5 = "ACGTACGTAC";  // one mismatch allowed at the read's start
  const std::string p3 = "TTGGCCAATT";
  struct Case {
    std::string read;
    std::optional<std::string> insert;
  };
  const std::vector<Case> cases = {
      {p5 + "GGGAAA" + p3, "GGGAAA"},
      {"NN" + p5 + "GGGAAA" + p3 + "AC", "GGGAAA"},  // exact occurrences anywhere
      {"ACGAACGTAC"
       "GGGAAA"
       "TTGGCCAATA",
       "GGGAAA"},  // one mismatch at each end
      {"ACGAACGTTC"
       "GGGAAA" +
           p3,
       std::nullopt},                 // two mismatches
      {p5 + "GGGAAA", std::nullopt},  // no 3' primer
      {"ACGUACGUAC"
       "GGG"
       "UUGGCCAAUU",
       "GGG"},  // U reads as T
      {p5 + p3, ""},
  };
  for (const Case& c : cases) {
    const auto got = trim_primers(c.read, p5, p3);
    ASSERT_EQ(got.has_value(), c.insert.has_value()) << c.read;
    if (got) EXPECT_EQ(std::string(*got), *c.insert) << c.read;
  }
  EXPECT_EQ(std::string(*trim_primers("AAACCC", "", "")), "AAACCC");
  EXPECT_EQ(std::string(*trim_primers("AAACCC", "", "CCC")), "AAA");
}

TEST(SelexCount, FastqReadsAreFilteredTrimmedAndCounted) {
  batch_test::TempDir dir;
  const auto rec = [](const std::string& seq, char q) {
    return "@r\n" + seq + "\n+\n" + std::string(seq.size(), q) + "\n";
  };
  // 'I' is Phred 40, '+' is 10.
  const std::string text = rec("AAAGGGTTTCC", 'I') + rec("AAAGGGTTTCC", 'I') +
                           rec("AAACCCTTTCC", 'I') + rec("AAACCCTTTCC", '+') +
                           rec("GGGGGGGG", 'I') + rec("AAATTTCC", 'I');
  const std::string path = dir.gzip("r1.fastq.gz", text);
  SelexSettings s{.trim_5 = "aaa", .trim_3 = "TTTCC", .min_quality = 30.0};
  const SelexRound round = count_fastq(path, s);
  EXPECT_EQ(round.summary, (RoundSummary{.label = "r1.fastq.gz",
                                         .reads = 6,
                                         .kept = 3,
                                         .low_quality = 1,
                                         .without_primer = 1,
                                         .empty = 1,
                                         .unique = 2}));
  EXPECT_EQ(round.counts.at("GGG"), 2);
  EXPECT_EQ(round.counts.at("CCC"), 1);

  // Without a minimum every read counts, whatever its quality.
  EXPECT_EQ(count_fastq(path, {}).summary.kept, 6);
  EXPECT_EQ(mean_quality("I+"), 25.0);

  const std::string cut = dir.write("cut.fq", "@r\nACGT\n");
  try {
    count_fastq(cut, {});
    FAIL();
  } catch (const TarnLabReadError& e) {
    EXPECT_STREQ(e.what(), "cut.fq ended inside a FASTQ record near line 4");
  }
}

TEST(SelexEnrich, ReadsPerMillionAndEnrichmentWithOneReadAdded) {
  const ReadCounts r = read_counts({9, 99}, {999, 1999});
  EXPECT_DOUBLE_EQ(r.rpm[0], 9e6 / 999);
  EXPECT_DOUBLE_EQ(r.rpm[1], 99e6 / 1999);
  EXPECT_DOUBLE_EQ(*r.enrichment, (100.0 / 2000) / (10.0 / 1000));
  EXPECT_FALSE(read_counts({5}, {10}).enrichment.has_value());
  EXPECT_GT(*read_counts({0, 3}, {100, 100}).enrichment, 1.0);  // new in the last round
}

TEST(SelexPlan, FamiliesCountsTopAndSortOrder) {
  // Round 1 and round 2 of one selection: family A (seed + mutant) rises, family B stays
  // flat but is more abundant, and a lab file places one sequence in its own family 4.
  const std::string a = "GGATCCTAGCATCGATCGGATCAGTACGATCAGT";
  const std::string a1 = "GGATCCTAGCATCGATCGGTTCAGTACGATCAGT";
  const std::string b = "TTTACGGACTAGCGGCATTACGACTAGGCATCCA";
  const std::string lab = "CCCCATATATAGGGGCGCGCATATATCCCGGAA";
  SelexRound r1, r2;
  r1.summary = {.label = "r1", .kept = 1000};
  r1.counts = {{a, 10}, {a1, 5}, {b, 500}};
  r2.summary = {.label = "r2", .kept = 1000};
  r2.counts = {{a, 300}, {a1, 100}, {b, 400}, {lab, 7}};
  TarnLabRecord labeled;
  labeled.sequence = lab;
  labeled.family = 4;
  labeled.name = "probe";
  r2.annotated[lab] = labeled;

  SelexSettings s{.cluster = true, .top = 1};
  SelexPlan plan = plan_selection({r1, r2}, s);
  EXPECT_EQ(plan.unique_sequences, 4);
  EXPECT_EQ(plan.clusters, 2);
  // The file's family stands; clusters follow its id, the more abundant first.
  ASSERT_EQ(plan.records.size(), 3u);
  std::map<long long, std::string> by_family;
  for (const auto& r : plan.records) by_family[r.family] = r.sequence;
  EXPECT_EQ(by_family, (std::map<long long, std::string>{{4, lab}, {5, b}, {6, a}}));
  EXPECT_EQ(plan.family_reads.at(6).sequences, 2);  // the mutant counts though not folded
  EXPECT_EQ(plan.family_reads.at(6).reads.counts, (std::vector<long long>{15, 400}));
  for (std::size_t k = 0; k < plan.records.size(); ++k) {
    const auto& r = plan.records[k];
    if (r.family == 4) EXPECT_EQ(r.name, "probe");
    if (r.family == 6) {
      EXPECT_EQ(r.name, "F3-1");
      EXPECT_EQ(r.count, 300);
      EXPECT_EQ(plan.record_reads[k].counts, (std::vector<long long>{10, 300}));
    }
  }

  // By enrichment the rising family comes before the flat one.
  s.sort = "enrichment";
  plan = plan_selection({r1, r2}, s);
  by_family.clear();
  for (const auto& r : plan.records) by_family[r.family] = r.sequence;
  EXPECT_EQ(by_family.at(5), a);
  EXPECT_EQ(by_family.at(6), b);

  // Without clustering everything unplaced is ungrouped, top N still applies.
  plan = plan_selection({r1, r2}, {.top = 2});
  EXPECT_EQ(plan.clusters, 0);
  EXPECT_EQ(plan.records.size(), 3u);  // the lab record and the two most abundant
  EXPECT_EQ(plan.family_reads.at(-1).sequences, 3);
}

TEST(SelexReportOrder, FamiliesAndItemsByAbundanceOrEnrichmentUngroupedLast) {
  const auto item = [](long long index, long long last, double enrichment) {
    BatchItem i;
    i.index = index;
    i.count = last;
    i.reads = ReadCounts{{1, last}, {1.0, 1.0}, enrichment};
    return i;
  };
  const auto family = [](long long id, long long last, double enrichment,
                         std::vector<BatchItem> items) {
    FamilyGroup f;
    f.family_id = id;
    f.items = std::move(items);
    f.reads = FamilyReads{2, ReadCounts{{1, last}, {1.0, 1.0}, enrichment}};
    return f;
  };
  BatchReport report;
  report.families = {family(-1, 900, 90.0, {item(5, 900, 90.0)}),
                     family(0, 100, 50.0, {item(1, 40, 60.0), item(2, 60, 40.0)}),
                     family(1, 500, 2.0, {item(3, 500, 2.0)})};
  sort_report(report, "abundance");
  std::vector<long long> ids, indices;
  for (const auto& f : report.families) ids.push_back(f.family_id);
  for (const auto& i : report.families[1].items) indices.push_back(i.index);
  EXPECT_EQ(ids, (std::vector<long long>{1, 0, -1}));
  EXPECT_EQ(indices, (std::vector<long long>{2, 1}));

  sort_report(report, "enrichment");
  ids.clear();
  indices.clear();
  for (const auto& f : report.families) ids.push_back(f.family_id);
  for (const auto& i : report.families[0].items) indices.push_back(i.index);
  EXPECT_EQ(ids, (std::vector<long long>{0, 1, -1}));
  EXPECT_EQ(indices, (std::vector<long long>{1, 2}));
  EXPECT_THROW(sort_report(report, "size"), std::invalid_argument);
}

TEST(SelexPlan, FamiliesNamedInWordsAreOneFamilyOverAllRounds) {
  // Each round's file numbered its own names ("famA" is 0 in one, 1 in the other); over the
  // selection one name is one family, after the numbered family 3, in natural order.
  const std::string x = "GGATCCTAGCATCGATCGGATCAGTACGATCAGT";
  const std::string y = "TTTACGGACTAGCGGCATTACGACTAGGCATCCA";
  const std::string z = "CCCCATATATAGGGGCGCGCATATATCCCGGAA";
  const std::string w = "ACACACACGTGTGTGTACACACACGTGTGTGTAA";
  const auto labeled = [](const std::string& seq, long long family, const std::string& name) {
    TarnLabRecord r;
    r.sequence = seq;
    r.family = family;
    r.family_name = name;
    return r;
  };
  SelexRound r1, r2;
  r1.summary = {.label = "r1", .kept = 100};
  r1.counts = {{x, 10}, {y, 5}};
  r1.annotated = {{x, labeled(x, 0, "famA")}, {y, labeled(y, 1, "fam10")}};
  r2.summary = {.label = "r2", .kept = 100};
  r2.counts = {{z, 20}, {w, 4}};
  r2.annotated = {{z, labeled(z, 1, "famA")}, {w, labeled(w, 3, "")}};
  const SelexPlan plan = plan_selection({r1, r2}, {.cluster = true});
  std::map<std::string, std::pair<long long, std::string>> got;
  for (const auto& r : plan.records) got[r.sequence] = {r.family, r.name};
  EXPECT_EQ(got.at(w), (std::pair<long long, std::string>{3, "F1-1"}));
  EXPECT_EQ(got.at(y), (std::pair<long long, std::string>{4, "fam10-1"}));
  EXPECT_EQ(got.at(z).first, 5);
  EXPECT_EQ(got.at(x).first, 5);
  EXPECT_EQ(got.at(z).second, "famA-1");  // the more abundant first
  EXPECT_EQ(plan.family_reads.at(5).sequences, 2);
}
