// How far the fast nearest-neighbour DP's MFE is from the reference folder's, by sequence
// length (20 to 200 nt): for random DNA sequences from a fixed seed, the share of identical
// structures and the ΔG difference (fast minus reference, kcal/mol), both for the bare
// nearest-neighbour folds and for quadsalt folds (fast switch on against off) in the default
// buffer. These are the figures the fast switch's tooltip quotes.
//
//   fast_dp_accuracy [--count=N] [--temp=C] [--na=M] [--mg=M]
//
// Defaults: 40 sequences per length, 25 °C, 0.15 M Na+, 2 mM Mg2+ (the engines' defaults).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/nnfold_fast.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"

namespace {

struct Summary {
  int count = 0;
  int same = 0;
  double sum = 0.0;
  double sum_abs = 0.0;
  double low = INFINITY;
  double high = -INFINITY;

  void add(bool same_structure, double delta) {
    ++count;
    same += same_structure ? 1 : 0;
    sum += delta;
    sum_abs += std::fabs(delta);
    low = std::min(low, delta);
    high = std::max(high, delta);
  }
  void print(int length) const {
    std::printf("%6d %5d %7.0f%% %+9.2f %9.2f %+9.2f %+9.2f\n", length, count, 100.0 * same / count,
                sum / count, sum_abs / count, low, high);
  }
};

double option(int argc, char** argv, const char* name, double fallback) {
  const std::size_t n = std::strlen(name);
  for (int k = 1; k < argc; ++k)
    if (std::strncmp(argv[k], name, n) == 0 && argv[k][n] == '=')
      return std::strtod(argv[k] + n + 1, nullptr);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = static_cast<int>(option(argc, argv, "--count", 40));
  const double temp_c = option(argc, argv, "--temp", 25.0);
  const double na_m = option(argc, argv, "--na", 0.15);
  const double mg_m = option(argc, argv, "--mg", 0.002);
  if (count < 1) {
    std::fprintf(stderr, "--count must be at least 1\n");
    return 2;
  }

  const coilwork::IonAwareDPEngine fast({}, {.fast_backend = true});
  const coilwork::IonAwareDPEngine reference;
  std::mt19937 rng(20261216);
  const char bases[] = "ACGT";
  std::vector<std::pair<int, Summary>> nn_rows, engine_rows;
  for (int length = 20; length <= 200; length += 20) {
    Summary nn, engine;
    for (int k = 0; k < count; ++k) {
      std::string s(static_cast<std::size_t>(length), 'A');
      for (char& c : s) c = bases[rng() % 4];
      const auto elements = coilwork::nnfold::fold(s, temp_c, coilwork::nnfold::NNTable::DNA);
      const double ref_dg = elements.empty() ? 0.0 : coilwork::nnfold::total_energy(elements);
      const std::string ref_dot = coilwork::nnfold::dot_bracket(s, elements);
      const auto quick = coilwork::nnfold_fast::fold(s, temp_c);
      nn.add(quick.dot_bracket == ref_dot, quick.dg_kcal_mol - ref_dg);

      const auto a = fast.fold(s, {temp_c, na_m, mg_m});
      const auto b = reference.fold(s, {temp_c, na_m, mg_m});
      engine.add(a.dot_bracket == b.dot_bracket, a.dg_kcal_mol - b.dg_kcal_mol);
    }
    nn_rows.emplace_back(length, nn);
    engine_rows.emplace_back(length, engine);
  }

  const char* header = "length     n    same  mean Δ  mean |Δ|     min Δ     max Δ\n";
  std::printf(
      "Fast DP against the reference folder, random DNA, %.1f °C (Δ = fast − reference, "
      "kcal/mol)\n\nNearest-neighbour folds:\n%s",
      temp_c, header);
  for (const auto& [length, row] : nn_rows) row.print(length);
  std::printf("\nquadsalt folds (%.3g M Na+, %.3g M Mg2+), fast switch on against off:\n%s", na_m,
              mg_m, header);
  for (const auto& [length, row] : engine_rows) row.print(length);
  return 0;
}
