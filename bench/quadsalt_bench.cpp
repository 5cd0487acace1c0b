// Cost of the quadsalt engine: one fold of an 80-nt aptamer through the reference folder and
// through the fast DP, against one thermo MFE of the same sequence (DNA Mathews 2004, same
// temperature and equivalent salt); and the suboptimal band of a 60-nt primer-flanked
// aptamer with the loose-scaffold switch off (fold budget 220) and on. Prints the ratios
// after the Google Benchmark table.
//
//   quadsalt_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "thermo/fold_compound.hpp"
#include "thermo/params/parameter_set.hpp"

namespace {

// A primer-flanked 80-mer and 60-mer of the kind SELEX libraries produce.
const std::string APTAMER_80 =
    "GACGACGCTAGCATCGGATCCATGGTTAGCATGCAATCGTAGCTAGGATCCGATGCATCGATCAGCTAGCATGTCGTC";
const std::string APTAMER_60 = "GACGACATGCTAGCTAGGATCCGATCGATGCATGCTAGCTAGCATCGATCGGATGTCGTC";
constexpr double TEMP_C = 25.0;
constexpr double NA_M = 0.15;
constexpr double MG_M = 0.002;

void quadsalt_fold(benchmark::State& state, bool fast) {
  const coilwork::IonAwareDPEngine engine({}, {.fast_backend = fast});
  for (auto _ : state) benchmark::DoNotOptimize(engine.fold(APTAMER_80, {TEMP_C, NA_M, MG_M}));
}

void thermo_mfe(benchmark::State& state) {
  thermo::ModelDetails model;
  model.temperature = TEMP_C;
  model.salt = NA_M + 120.0 * std::sqrt(MG_M);
  const auto params = thermo::dna_mathews2004();
  for (auto _ : state) {
    thermo::FoldCompound fc(APTAMER_80, params, model);
    benchmark::DoNotOptimize(fc.mfe());
  }
}

void quadsalt_band(benchmark::State& state, bool loose) {
  const coilwork::IonAwareDPEngine engine({}, {.loose_scaffold = loose});
  for (auto _ : state)
    benchmark::DoNotOptimize(
        engine.enumerate_suboptimals(APTAMER_60, TEMP_C, NA_M, MG_M, 0.0,
                                     {.max_delta_kcal = 5.0, .limit = 5, .fold_budget = 220}));
}

// Keeps the mean real time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.iterations > 0)
        seconds[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("quadsalt_fold_80/reference", quadsalt_fold, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("quadsalt_fold_80/fast", quadsalt_fold, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("thermo_mfe_80", thermo_mfe)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("quadsalt_band_60/strict", quadsalt_band, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("quadsalt_band_60/loose", quadsalt_band, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.seconds;
  auto ratio = [&](const char* a, const char* b) {
    if (t.count(a) && t.count(b)) std::printf("%-28s / %-16s = %8.2f\n", a, b, t.at(a) / t.at(b));
  };
  std::printf("\nratios (mean real time per call)\n");
  ratio("quadsalt_fold_80/reference", "thermo_mfe_80");
  ratio("quadsalt_fold_80/fast", "thermo_mfe_80");
  ratio("quadsalt_fold_80/reference", "quadsalt_fold_80/fast");
  ratio("quadsalt_band_60/strict", "quadsalt_band_60/loose");
  benchmark::Shutdown();
  return 0;
}
