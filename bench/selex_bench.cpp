// Counting and clustering a simulated selection (bench/selex_simulate.py): time to count the
// rounds and to pool, cluster and rank them; how well the clusters recover the simulated
// families (purity, recovery); whether enrichment ranks the winner families first; and the
// clustering's index against the same greedy pass over all pairs, on a sample.
//
//   selex_bench DIR [--max-distance 7] [--max-families 100] [--min-quality 20] [--sample 20000]
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "coilwork/batch/selex.hpp"

using namespace coilwork::batch;

namespace {

// Processor time of this process: the machines these run on are shared, so wall time says
// more about the neighbours than about the code.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// insert -> origin -> reads, with the same filters as the counting.
using Truth = std::unordered_map<std::string, std::map<std::string, long long>>;

void read_truth(const std::string& path, const SelexSettings& s, Truth& truth) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<char> buf(1 << 16);
  std::string lines[4];
  int k = 0;
  while (gzgets(in, buf.data(), static_cast<int>(buf.size()))) {
    std::string line(buf.data());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines[k++] = line;
    if (k < 4) continue;
    k = 0;
    if (s.min_quality && mean_quality(lines[3]) < *s.min_quality) continue;
    const auto insert = trim_primers(lines[1], s.trim_5, s.trim_3);
    if (!insert || insert->empty()) continue;
    const std::string origin = lines[0].substr(lines[0].find(' ') + 1);
    ++truth[std::string(*insert)][origin];
  }
  gzclose(in);
}

std::vector<int> naive_clusters(const std::vector<std::string>& seqs, int max, int families) {
  std::vector<int> out(seqs.size(), -1);
  int made = 0;
  for (std::size_t s = 0; s < seqs.size() && made < families; ++s) {
    if (out[s] >= 0) continue;
    for (std::size_t t = 0; t < seqs.size(); ++t)
      if (out[t] < 0 && bounded_edit_distance(seqs[s], seqs[t], max) <= max) out[t] = made;
    ++made;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: selex_bench DIR [--max-distance D] [--max-families N] "
                 "[--min-quality Q] [--sample N]\n");
    return 2;
  }
  const std::string dir = argv[1];
  SelexSettings s{.min_quality = 20.0, .cluster = true};
  std::size_t sample = 20000;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const double v = std::stod(argv[i + 1]);
    if (opt == "--max-distance") s.max_distance = static_cast<int>(v);
    if (opt == "--max-families") s.max_families = static_cast<int>(v);
    if (opt == "--min-quality") s.min_quality = v;
    if (opt == "--sample") sample = static_cast<std::size_t>(v);
  }
  std::ifstream design(dir + "/design.tsv");
  std::string key, value;
  while (design >> key >> value) {
    if (key == "primer_5") s.trim_5 = value;
    if (key == "primer_3") s.trim_3 = value;
  }

  const std::vector<std::string> files = {dir + "/round1.fastq.gz", dir + "/round2.fastq.gz",
                                          dir + "/round3.fastq.gz"};
  double t0 = cpu_now();
  std::vector<SelexRound> rounds;
  long long reads = 0;
  for (const auto& f : files) {
    rounds.push_back(count_fastq(f, s));
    reads += rounds.back().summary.reads;
  }
  const double count_s = (cpu_now() - t0);

  // A sample of the last round's sequences, most abundant first, for the all-pairs check.
  std::vector<std::pair<long long, std::string>> last(rounds.back().counts.size());
  std::transform(rounds.back().counts.begin(), rounds.back().counts.end(), last.begin(),
                 [](const auto& kv) { return std::make_pair(-kv.second, kv.first); });
  std::sort(last.begin(), last.end());
  std::vector<std::string> sampled;
  for (std::size_t i = 0; i < last.size() && i < sample; ++i) sampled.push_back(last[i].second);

  t0 = cpu_now();
  const SelexPlan plan = plan_selection(std::move(rounds), s);
  const double plan_s = (cpu_now() - t0);

  std::printf("reads %lld  distinct %lld  families %lld\n", reads, plan.unique_sequences,
              plan.clusters);
  for (const auto& r : plan.rounds)
    std::printf(
        "  %s: %lld reads, %lld kept, %lld low quality, %lld without primer, %lld "
        "distinct\n",
        r.label.c_str(), r.reads, r.kept, r.low_quality, r.without_primer, r.unique);
  std::printf("processor time: count %.2f s, pool+cluster+rank %.2f s, total %.2f s (one thread)\n",
              count_s, plan_s, count_s + plan_s);

  {
    // The clustering alone, over every distinct sequence in abundance order.
    std::vector<std::size_t> order(plan.records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return plan.records[a].count > plan.records[b].count;
    });
    std::vector<std::string> all;
    for (const std::size_t k : order) all.push_back(plan.records[k].sequence);
    const double t1 = cpu_now();
    cluster_by_seeds(all, s.max_distance, s.max_families);
    std::printf("of which clustering %zu sequences: %.2f s\n", all.size(), cpu_now() - t1);
  }

  Truth truth;
  for (const auto& f : files) read_truth(f, s, truth);
  std::unordered_map<std::string, long long> family_of;
  for (const auto& r : plan.records) family_of[r.sequence] = r.family;
  std::map<long long, std::map<std::string, long long>> tally;  // family -> origin -> reads
  std::map<std::string, long long> origin_reads;
  for (const auto& [insert, origins] : truth) {
    const auto it = family_of.find(insert);
    const long long fam = it == family_of.end() ? -1 : it->second;
    for (const auto& [origin, n] : origins) {
      tally[fam][origin] += n;
      origin_reads[origin] += n;
    }
  }
  long long clustered = 0, majority = 0;
  std::map<long long, std::string> label_of;
  for (const auto& [fam, origins] : tally) {
    if (fam < 0) continue;
    const auto best = std::max_element(origins.begin(), origins.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
    label_of[fam] = best->first;
    majority += best->second;
    for (const auto& [o, n] : origins) clustered += n;
  }
  std::printf("purity over all clustered reads: %.4f\n",
              clustered ? static_cast<double>(majority) / clustered : 0.0);
  double min_recovery = 1.0, min_purity = 1.0;
  std::set<long long> used;
  for (const auto& [origin, n] : origin_reads) {
    if (origin == "BG") continue;
    long long best_fam = -1, best = 0;
    for (const auto& [fam, origins] : tally) {
      if (fam < 0) continue;
      const auto it = origins.find(origin);
      if (it != origins.end() && it->second > best) best = it->second, best_fam = fam;
    }
    long long in_cluster = 0;
    if (best_fam >= 0)
      for (const auto& [o, c] : tally[best_fam]) in_cluster += c;
    const double recovery = static_cast<double>(best) / n;
    const double purity = in_cluster ? static_cast<double>(best) / in_cluster : 0.0;
    min_recovery = std::min(min_recovery, recovery);
    min_purity = std::min(min_purity, purity);
    const bool shared = !used.insert(best_fam).second;
    std::printf("  %s: %lld reads, family %lld, recovery %.4f, purity %.4f%s\n", origin.c_str(), n,
                best_fam, recovery, purity, shared ? " (shared!)" : "");
  }
  std::printf("seeded families: min recovery %.4f, min purity %.4f\n", min_recovery, min_purity);

  std::vector<std::pair<double, long long>> ranked;
  for (const auto& [fam, fr] : plan.family_reads)
    if (fam >= 0 && fr.reads.enrichment) ranked.emplace_back(-*fr.reads.enrichment, fam);
  std::sort(ranked.begin(), ranked.end());
  std::printf("families by enrichment:");
  int winners_first = 0;
  bool still = true;
  for (std::size_t i = 0; i < ranked.size() && i < 8; ++i) {
    const std::string& label = label_of[ranked[i].second];
    std::printf(" %s(%.1f)", label.c_str(), -ranked[i].first);
    if (still && label.size() == 2 && label[0] == 'W') {
      ++winners_first;
    } else {
      still = false;
    }
  }
  std::printf("\nwinner families ranked first: %d\n", winners_first);

  t0 = cpu_now();
  const auto fast = cluster_by_seeds(sampled, s.max_distance, s.max_families);
  const double fast_s = (cpu_now() - t0);
  t0 = cpu_now();
  const auto slow = naive_clusters(sampled, s.max_distance, s.max_families);
  const double slow_s = (cpu_now() - t0);
  std::printf(
      "sample of %zu sequences, %d families: index %.3f s, all pairs %.3f s, ratio "
      "%.1fx, same clusters: %s\n",
      sampled.size(), s.max_families, fast_s, slow_s, fast_s > 0 ? slow_s / fast_s : 0.0,
      fast == slow ? "yes" : "NO");
  return fast == slow ? 0 : 1;
}
