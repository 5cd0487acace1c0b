// Time per fold of the fast nearest-neighbour DP and of the reference folder, per sequence
// length. bench/nn_vs_seqfold.py runs this binary and the seqfold library on the same
// sequences and prints the ratios.
//
//   nn_bench [--sequences=FILE] [Google Benchmark flags]
//
// FILE holds one DNA sequence per line; without it, 8 random sequences each of 40, 80 and
// 150 nt are drawn from a fixed seed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/nnfold_fast.hpp"

namespace {

std::map<std::size_t, std::vector<std::string>> load(const char* path) {
  std::map<std::size_t, std::vector<std::string>> by_length;
  if (path != nullptr) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) by_length[line.size()].push_back(line);
    return by_length;
  }
  std::mt19937 rng(20240612);
  const char bases[] = "ACGT";
  for (std::size_t n : {40u, 80u, 150u}) {
    for (int k = 0; k < 8; ++k) {
      std::string s(n, 'A');
      for (char& c : s) c = bases[rng() % 4];
      by_length[n].push_back(s);
    }
  }
  return by_length;
}

void fast_fold(benchmark::State& state, const std::vector<std::string>& seqs) {
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(coilwork::nnfold_fast::fold(seqs[k], 37.0));
    k = (k + 1) % seqs.size();
  }
}

void reference_fold(benchmark::State& state, const std::vector<std::string>& seqs) {
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(coilwork::nnfold::fold(seqs[k], 37.0));
    k = (k + 1) % seqs.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  std::vector<char*> rest;
  for (int k = 0; k < argc; ++k) {
    if (std::strncmp(argv[k], "--sequences=", 12) == 0) {
      path = argv[k] + 12;
    } else {
      rest.push_back(argv[k]);
    }
  }
  static const auto groups = load(path);
  for (const auto& [n, seqs] : groups) {
    benchmark::RegisterBenchmark(("fast/" + std::to_string(n)).c_str(), fast_fold, seqs)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("reference/" + std::to_string(n)).c_str(), reference_fold, seqs)
        ->Unit(benchmark::kMicrosecond);
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
