// Minimum-free-energy folding speed of the thermodynamics library.
//
//   thermo_mfe                       Google Benchmark runs at 100, 300 and 1000 nt
//   thermo_mfe --fold FILE [--gquad] [--dna] [--repeat N]
//                                    folds each line of FILE and prints, per sequence,
//                                    "length best_seconds energy" and then the peak resident
//                                    memory (VmHWM) in KiB; thermo_vs_viennarna.py drives this mode
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "thermo/fold_compound.hpp"
#include "thermo_bench_util.hpp"

namespace {

void BM_Mfe(benchmark::State& state) {
  const std::string seq = thermo_bench::random_rna(static_cast<int>(state.range(0)), 42);
  for (auto _ : state) {
    thermo::FoldCompound fc(seq, thermo::rna_turner2004());
    benchmark::DoNotOptimize(fc.mfe());
  }
}
BENCHMARK(BM_Mfe)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

int fold_file(int argc, char** argv) {
  std::string path;
  bool gquad = false, dna = false;
  int repeat = 3;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--fold") && k + 1 < argc)
      path = argv[++k];
    else if (!std::strcmp(argv[k], "--gquad"))
      gquad = true;
    else if (!std::strcmp(argv[k], "--dna"))
      dna = true;
    else if (!std::strcmp(argv[k], "--repeat") && k + 1 < argc)
      repeat = std::atoi(argv[++k]);
  }
  std::ifstream in(path);
  std::string seq;
  thermo::ModelDetails md;
  md.gquad = gquad;
  const auto set = dna ? thermo::dna_mathews2004() : thermo::rna_turner2004();
  while (std::getline(in, seq)) {
    if (seq.empty()) continue;
    double best = 1e30;
    double energy = 0;
    for (int r = 0; r < std::max(1, repeat); ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      thermo::FoldCompound fc(seq, set, md);
      energy = fc.mfe().energy();
      const auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    std::printf("%zu %.6f %.2f\n", seq.size(), best, energy);
  }
  std::printf("maxrss_kib %ld\n", thermo_bench::peak_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k)
    if (!std::strcmp(argv[k], "--fold")) return fold_file(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
