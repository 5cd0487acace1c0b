// The drawing layouts on minimum free energy folds of random sequences, 40 to 1,000 nt:
// the radial layout the cards draw against the simple radial layout of the thermo library
// (ViennaRNA's, which the cards drew before). For each length it prints, over the folds, the
// bases closer than half a backbone step, the crossing segments, the smallest distance between
// bases and the drawing's extent in backbone steps; then the Google Benchmark timings of both
// layouts and their ratio.
//
//   layout_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "coilwork/layout/radial.hpp"
#include "thermo/fold_compound.hpp"
#include "thermo/layout.hpp"
#include "thermo/params/parameter_set.hpp"

namespace {

using coilwork::layout::Point2D;

constexpr int FOLDS_PER_LENGTH = 10;
const std::vector<int> LENGTHS{40, 100, 200, 400, 700, 1000};

std::string random_sequence(int n, std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 3);
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGU"[pick(rng)];
  return s;
}

// Folds of each length, computed once: RNA and DNA parameters alternately.
const std::map<int, std::vector<std::string>>& folds() {
  static const auto all = [] {
    std::map<int, std::vector<std::string>> out;
    std::mt19937 rng(2024);
    const auto rna = thermo::rna_turner2004();
    const auto dna = thermo::dna_mathews2004();
    for (const int n : LENGTHS) {
      for (int k = 0; k < FOLDS_PER_LENGTH; ++k) {
        thermo::FoldCompound fc(random_sequence(n, rng), k % 2 == 0 ? rna : dna);
        out[n].push_back(fc.mfe().structure);
      }
    }
    return out;
  }();
  return all;
}

std::vector<Point2D> simple_layout(const std::string& structure) {
  // In backbone steps, like the radial layout (the library's step is 15 units).
  std::vector<Point2D> out;
  for (const auto& c : thermo::simple_xy_coordinates(structure))
    out.push_back({c.x / 15.0, c.y / 15.0});
  return out;
}

void report() {
  std::printf("%-8s %-7s %12s %12s %10s %16s\n", "length", "layout", "close pairs", "crossings",
              "closest", "mean extent");
  for (const auto& [n, structures] : folds()) {
    for (const bool radial : {true, false}) {
      long close = 0, crossings = 0;
      double closest = 1e9, extent = 0.0;
      for (const auto& s : structures) {
        const auto pts = radial ? coilwork::layout::radial_coordinates(s) : simple_layout(s);
        const auto r = coilwork::layout::measure_overlaps(s, pts, 0.5);
        close += r.close_pairs;
        crossings += r.crossings;
        closest = std::min(closest, r.closest_bases);
        double lo_x = 1e18, hi_x = -1e18, lo_y = 1e18, hi_y = -1e18;
        for (const auto& p : pts) {
          lo_x = std::min(lo_x, p.x);
          hi_x = std::max(hi_x, p.x);
          lo_y = std::min(lo_y, p.y);
          hi_y = std::max(hi_y, p.y);
        }
        extent += std::max(hi_x - lo_x, hi_y - lo_y);
      }
      std::printf("%-8d %-7s %12ld %12ld %10.3f %16.1f\n", n, radial ? "radial" : "simple", close,
                  crossings, closest, extent / structures.size());
    }
  }
}

void layout_time(benchmark::State& state, bool radial) {
  const auto& structures = folds().at(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& s : structures) {
      if (radial) {
        benchmark::DoNotOptimize(coilwork::layout::radial_coordinates(s));
      } else {
        benchmark::DoNotOptimize(thermo::simple_xy_coordinates(s));
      }
    }
  }
  state.SetLabel(std::to_string(structures.size()) + " folds");
}

void radial_layout(benchmark::State& state) { layout_time(state, true); }
void simple_layout_time(benchmark::State& state) { layout_time(state, false); }

BENCHMARK(radial_layout)->Arg(40)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(simple_layout_time)->Arg(40)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Collects the timings so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void print_ratios() const {
    for (const int n : {40, 200, 1000}) {
      const auto a = times_.find("radial_layout/" + std::to_string(n));
      const auto b = times_.find("simple_layout_time/" + std::to_string(n));
      if (a == times_.end() || b == times_.end() || b->second <= 0.0) continue;
      std::printf("%4d nt: radial / simple time = %.1f\n", n, a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  report();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
