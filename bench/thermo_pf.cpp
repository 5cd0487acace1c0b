// Speed of the thermodynamics library's partition function and suboptimal enumeration.
//
//   thermo_pf                        Google Benchmark runs: partition function with pair
//                                    probabilities at 100, 300 and 1000 nt, suboptimals
//                                    within 3 kcal/mol at 60 nt
//   thermo_pf --pf FILE [--dna] [--gquad] [--repeat N]
//   thermo_pf --subopt FILE --delta DCAL [--dna] [--gquad] [--repeat N]
//                                    runs each line of FILE and prints, per sequence,
//                                    "length best_seconds result" (the ensemble energy, or
//                                    the number of structures), then the peak resident
//                                    memory (VmHWM) in KiB; thermo_pf_vs_viennarna.py drives
//                                    this mode. The minimum free energy fold that both need
//                                    is run before the clock starts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "thermo/fold_compound.hpp"
#include "thermo/pf/partition_function.hpp"
#include "thermo/subopt.hpp"
#include "thermo_bench_util.hpp"

namespace {

void BM_PartitionFunction(benchmark::State& state) {
  const std::string seq = thermo_bench::random_rna(static_cast<int>(state.range(0)), 42);
  const auto set = thermo::rna_turner2004();
  thermo::FoldCompound fc(seq, set);
  fc.mfe();
  for (auto _ : state) benchmark::DoNotOptimize(thermo::partition_function(fc, *set));
}
BENCHMARK(BM_PartitionFunction)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Subopt(benchmark::State& state) {
  const std::string seq = thermo_bench::random_rna(60, 7);
  const auto set = thermo::rna_turner2004();
  for (auto _ : state) {
    thermo::FoldCompound fc(seq, set);
    benchmark::DoNotOptimize(thermo::subopt(fc, 300));
  }
}
BENCHMARK(BM_Subopt)->Unit(benchmark::kMillisecond);

int run_file(int argc, char** argv) {
  std::string path;
  bool gquad = false, dna = false, suboptimals = false;
  int repeat = 3, delta = 300;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--pf") && k + 1 < argc) {
      path = argv[++k];
    } else if (!std::strcmp(argv[k], "--subopt") && k + 1 < argc) {
      path = argv[++k];
      suboptimals = true;
    } else if (!std::strcmp(argv[k], "--delta") && k + 1 < argc) {
      delta = std::atoi(argv[++k]);
    } else if (!std::strcmp(argv[k], "--gquad")) {
      gquad = true;
    } else if (!std::strcmp(argv[k], "--dna")) {
      dna = true;
    } else if (!std::strcmp(argv[k], "--repeat") && k + 1 < argc) {
      repeat = std::atoi(argv[++k]);
    }
  }
  std::ifstream in(path);
  std::string seq;
  thermo::ModelDetails md;
  md.gquad = gquad;
  const auto set = dna ? thermo::dna_mathews2004() : thermo::rna_turner2004();
  while (std::getline(in, seq)) {
    if (seq.empty()) continue;
    double best = 1e30;
    double result = 0;
    for (int r = 0; r < std::max(1, repeat); ++r) {
      thermo::FoldCompound fc(seq, set, md);
      fc.mfe();
      const auto t0 = std::chrono::steady_clock::now();
      if (suboptimals) {
        result = static_cast<double>(thermo::subopt(fc, delta).size());
      } else {
        result = thermo::partition_function(fc, *set).ensemble_energy();
      }
      const auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    std::printf("%zu %.6f %.6f\n", seq.size(), best, result);
  }
  std::printf("maxrss_kib %ld\n", thermo_bench::peak_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k)
    if (!std::strcmp(argv[k], "--pf") || !std::strcmp(argv[k], "--subopt"))
      return run_file(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
