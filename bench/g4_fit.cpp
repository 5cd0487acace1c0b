// Fits the G-quadruplex free-energy model to the published melting temperatures of
// data/g4/g4_melting.tsv (the rows marked "fit"), then prints the fitted parameters and, row by
// row, measured against predicted Tm for every row, held-out rows included.
//
//   g4_fit [TABLE]        (TABLE defaults to data/g4/g4_melting.tsv, run from the repository root)
//
// Predictions use the library's own path: the most stable quadruplex of the sequence in the
// row's buffer (register, topology from the dominant cation, energy), and its Tm. ΔH per stack
// is held at its calorimetric value; the fit moves the entropies, the loop-type energies and the
// site dissociation constants (every Kd at least Kd_K, so K+ stays the best site binder).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "coilwork/g4/g4_energy.hpp"

namespace {

using coilwork::G4EnergyParams;

struct Row {
  std::string id, name, sequence;
  coilwork::Buffer buffer;
  double tm_c = 0.0;
  bool lower_bound = false;
  bool upper_bound = false;
  bool held_out = false;
  bool constraint = false;
  std::vector<coilwork::G4Prediction> shapes;
  std::string source;
};

std::vector<Row> read_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    if (f.size() < 12) throw std::runtime_error("short row: " + line);
    Row r;
    r.id = f[0];
    r.name = f[1];
    r.sequence = f[2];
    r.buffer = {.temp_c = 37.0,
                .na_m = std::stod(f[4]),
                .mg_m = std::stod(f[6]),
                .k_m = std::stod(f[5]),
                .ca_m = std::stod(f[7])};
    r.tm_c = std::stod(f[8]);
    r.lower_bound = f[9] == "ge";
    r.upper_bound = f[9] == "le";
    r.held_out = f[10] == "heldout";
    r.constraint = f[10] == "constraint";
    r.shapes = coilwork::g4_shapes(r.sequence);
    r.source = f[11];
    rows.push_back(r);
  }
  return rows;
}

constexpr int DIM = 9;
using Vec = std::array<double, DIM>;

G4EnergyParams to_params(const Vec& x) {
  G4EnergyParams p;
  p.stack_ds_kcal_k = x[0];
  p.loop_ds_kcal_k = x[1];
  p.lateral_loop_dg_kcal = x[2];
  p.diagonal_loop_dg_kcal = x[3];
  p.sites.k_kd_m = std::exp(x[4]);
  p.sites.na_over_k_k_preferring = 1.0 + std::exp(x[5]);
  p.sites.na_over_k_antiparallel = 1.0 + std::exp(x[6]);
  p.sites.mg_over_k = 1.0 + std::exp(x[7]);
  p.sites.ca_over_k = 1.0 + std::exp(x[8]);
  return p;
}

// Predicted Tm; a quadruplex that never folds counts as -50 °C.
double predicted_tm(const Row& r, const G4EnergyParams& p) {
  const auto g4 = coilwork::most_stable_g4(r.shapes, r.buffer, p);
  if (!g4 || !g4->energy.tm_c) return -50.0;
  return *g4->energy.tm_c;
}

double error_of(const Row& r, double predicted) {
  const double e = predicted - r.tm_c;
  if (r.lower_bound) return std::min(e, 0.0);  // a bound only counts when crossed
  if (r.upper_bound) return std::max(e, 0.0);
  return e;
}

double objective(const std::vector<Row>& rows, const Vec& x) {
  const G4EnergyParams p = to_params(x);
  double sum = 0.0;
  for (const Row& r : rows) {
    if (r.held_out) continue;
    const double e = error_of(r, predicted_tm(r, p));
    sum += e * e;
  }
  // Keep the loop entropy a cost (longer loops never stabilise).
  if (x[1] < 0) sum += 1e4 * x[1] * x[1];
  return sum;
}

// Nelder-Mead simplex.
Vec nelder_mead(const std::vector<Row>& rows, Vec start, const Vec& step, int iterations) {
  std::vector<Vec> simplex(DIM + 1, start);
  for (int k = 0; k < DIM; ++k) simplex[k + 1][k] += step[k];
  std::vector<double> f(DIM + 1);
  for (int k = 0; k <= DIM; ++k) f[k] = objective(rows, simplex[k]);
  for (int it = 0; it < iterations; ++it) {
    std::vector<int> order(DIM + 1);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return f[a] < f[b]; });
    const int best = order.front(), worst = order.back(), second = order[DIM - 1];
    Vec centroid{};
    for (int k : order)
      if (k != worst)
        for (int d = 0; d < DIM; ++d) centroid[d] += simplex[k][d] / DIM;
    auto along = [&](double t) {
      Vec v;
      for (int d = 0; d < DIM; ++d) v[d] = centroid[d] + t * (simplex[worst][d] - centroid[d]);
      return v;
    };
    const Vec reflected = along(-1.0);
    const double fr = objective(rows, reflected);
    if (fr < f[best]) {
      const Vec expanded = along(-2.0);
      const double fe = objective(rows, expanded);
      if (fe < fr) {
        simplex[worst] = expanded;
        f[worst] = fe;
      } else {
        simplex[worst] = reflected;
        f[worst] = fr;
      }
    } else if (fr < f[second]) {
      simplex[worst] = reflected;
      f[worst] = fr;
    } else {
      const Vec contracted = along(0.5);
      const double fc = objective(rows, contracted);
      if (fc < f[worst]) {
        simplex[worst] = contracted;
        f[worst] = fc;
      } else {
        for (int k = 0; k <= DIM; ++k) {
          if (k == best) continue;
          for (int d = 0; d < DIM; ++d)
            simplex[k][d] = simplex[best][d] + 0.5 * (simplex[k][d] - simplex[best][d]);
          f[k] = objective(rows, simplex[k]);
        }
      }
    }
  }
  const auto at = std::min_element(f.begin(), f.end()) - f.begin();
  return simplex[at];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "data/g4/g4_melting.tsv";
  const std::vector<Row> rows = read_table(path);

  // Start: the library's defaults; restarts shrink the simplex around the best point.
  const G4EnergyParams d = coilwork::default_g4_energy_params();
  Vec x{d.stack_ds_kcal_k,
        d.loop_ds_kcal_k,
        d.lateral_loop_dg_kcal,
        d.diagonal_loop_dg_kcal,
        std::log(d.sites.k_kd_m),
        std::log(d.sites.na_over_k_k_preferring - 1.0),
        std::log(d.sites.na_over_k_antiparallel - 1.0),
        std::log(d.sites.mg_over_k - 1.0),
        std::log(d.sites.ca_over_k - 1.0)};
  Vec step{0.005, 0.002, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  const double before = objective(rows, x);
  for (int restart = 0; restart < 8; ++restart) {
    x = nelder_mead(rows, x, step, 3000);
    for (double& s : step) s *= 0.5;
  }
  const G4EnergyParams p = to_params(x);

  std::printf("G-quadruplex model fit (%s)\n", path.c_str());
  std::printf("sum of squared fit errors: start %.2f, fitted %.2f\n\n", before, objective(rows, x));
  std::printf("fitted parameters (stack_dh_kcal fixed at %.1f):\n", p.stack_dh_kcal);
  std::printf("  stack_ds_kcal_k        = %.6g\n", p.stack_ds_kcal_k);
  std::printf("  loop_ds_kcal_k         = %.6g\n", p.loop_ds_kcal_k);
  std::printf("  lateral_loop_dg_kcal   = %.4g\n", p.lateral_loop_dg_kcal);
  std::printf("  diagonal_loop_dg_kcal  = %.4g\n", p.diagonal_loop_dg_kcal);
  std::printf("  k_kd_m                 = %.6g\n", p.sites.k_kd_m);
  std::printf("  na_over_k_k_preferring = %.5g\n", p.sites.na_over_k_k_preferring);
  std::printf("  na_over_k_antiparallel = %.5g\n", p.sites.na_over_k_antiparallel);
  std::printf("  mg_over_k              = %.5g\n", p.sites.mg_over_k);
  std::printf("  ca_over_k              = %.5g\n\n", p.sites.ca_over_k);

  std::printf("%-18s %-8s %-8s %-5s %-6s %-6s %-6s %-6s %7s %7s %7s  %s\n", "row", "split",
              "topology", "q", "Na_M", "K_M", "Mg_M", "Ca_M", "Tm_obs", "Tm_pred", "error",
              "source");
  double fit_sq = 0.0, held_sq = 0.0, held_abs_max = 0.0;
  int fit_n = 0, held_n = 0;
  for (const Row& r : rows) {
    const auto g4 = coilwork::most_stable_g4(r.shapes, r.buffer, p);
    const double tm = predicted_tm(r, p);
    const double e = error_of(r, tm);
    std::printf("%-18s %-8s %-8s %-5d %-6.3g %-6.3g %-6.3g %-6.3g %6.1f%s %7.1f %+7.1f  %s\n",
                r.id.c_str(),
                r.held_out     ? "heldout"
                : r.constraint ? "constr."
                               : "fit",
                g4 ? g4->topology.substr(0, 8).c_str() : "-", g4 ? g4->tetrads : 0, r.buffer.na_m,
                r.buffer.k_m, r.buffer.mg_m, r.buffer.ca_m, r.tm_c,
                r.lower_bound   ? ">"
                : r.upper_bound ? "<"
                                : " ",
                tm, e, r.source.c_str());
    if (r.constraint) continue;
    if (r.held_out) {
      held_sq += e * e;
      held_abs_max = std::max(held_abs_max, std::abs(e));
      ++held_n;
    } else {
      fit_sq += e * e;
      ++fit_n;
    }
  }
  std::printf("\nRMS error: fit rows %.2f °C (n=%d), held-out rows %.2f °C (n=%d, largest %.1f)\n",
              std::sqrt(fit_sq / std::max(fit_n, 1)), fit_n,
              std::sqrt(held_sq / std::max(held_n, 1)), held_n, held_abs_max);

  // Sanity against calorimetry: free energy per stacked tetrad pair of Hum21 at 37 °C, 0.1 M K+.
  const coilwork::Buffer k100{.temp_c = 37.0, .na_m = 0.0, .mg_m = 0.0, .k_m = 0.1, .ca_m = 0.0};
  if (const auto hum = coilwork::predict_g4("GGGTTAGGGTTAGGGTTAGGG", k100, p))
    std::printf("Hum21, 37 °C, 0.1 M K+: ΔG = %.2f kcal/mol (%s), %.2f per stack\n", hum->energy.dg,
                hum->topology.c_str(), hum->energy.dg / (hum->tetrads - 1));
  return 0;
}
