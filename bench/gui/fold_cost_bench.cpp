// The cost model behind the window's "this fold will take long" question: the reference fill
// alone, and the whole headless fold road with its suboptimal search (the window's defaults),
// by length. The window's constants are fitted to these figures: fill ≈ a·(n/100)^p, and
// the search ≈ budget · share · fill; the fast DP (no band) is a small fraction of a fill. On
// a loaded machine compare CPU times.
//
//   build/bench/fold_cost_bench --benchmark_filter=.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "coilwork/gui/main_window/fold_run.hpp"
#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/nnfold_fast.hpp"

namespace {

std::string random_dna(std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  for (std::size_t k = 0; k < length; ++k) out += "ACGT"[rng() % 4];
  return out;
}

void BM_ReferenceFill(benchmark::State& state) {
  const std::string sequence = random_dna(static_cast<std::size_t>(state.range(0)), 31);
  for (auto _ : state) {
    auto elements = coilwork::nnfold::fold(sequence, 25.0);
    benchmark::DoNotOptimize(elements);
  }
}

// The fast DP that folds when no band is asked for.
void BM_FastFill(benchmark::State& state) {
  const std::string sequence = random_dna(static_cast<std::size_t>(state.range(0)), 31);
  for (auto _ : state) {
    auto result = coilwork::nnfold_fast::fold(sequence, 25.0);
    benchmark::DoNotOptimize(result);
  }
}

void BM_FoldRoadWithSuboptimals(benchmark::State& state) {
  const std::string sequence = random_dna(static_cast<std::size_t>(state.range(0)), 31);
  const coilwork::FoldRequest request = coilwork::gui::build_fold_request(
      sequence, {.temp_c = 25.0, .na_m = 0.5, .mg_m = 0.01, .k_m = 0.005, .ca_m = 0.0});
  const coilwork::gui::FoldRunSettings settings;  // the window's defaults
  for (auto _ : state) {
    auto outcome = coilwork::gui::run_fold(request, settings, {});
    benchmark::DoNotOptimize(outcome);
  }
  const auto estimate =
      coilwork::gui::estimate_fold_cost(sequence.size(), settings, /*constrained=*/false);
  state.counters["estimate_s"] = estimate.seconds;
}

BENCHMARK(BM_ReferenceFill)
    ->Arg(50)
    ->Arg(100)
    ->Arg(150)
    ->Arg(200)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_FastFill)
    ->Arg(200)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_FoldRoadWithSuboptimals)
    ->Arg(50)
    ->Arg(100)
    ->Arg(150)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
