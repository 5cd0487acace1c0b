#include "thermo/params/salt.hpp"

#include <algorithm>
#include <cmath>

#include "thermo/constants.hpp"

namespace thermo::salt {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double RODS_DISTANCE = 20.0;   // Å between neighbouring helices
constexpr double EULER_CONSTANT = 0.58;  // value used by the fitted loop formula

// Relative permittivity of water at temperature t (K).
double permittivity(double t) {
  return 5321 / t + 233.76 - 0.9297 * t + 1.417 * t * t / 1000 - 0.8292 * t * t * t / 1000000;
}

// Bjerrum length (Å) at temperature t.
double bjerrum_length(double t) { return 167100.052 / (t * permittivity(t)); }

// Inverse Debye length (1/Å) for monovalent salt rho (mol/L).
double kappa(double rho, double t) { return std::sqrt(bjerrum_length(t) * rho) / 8.1284; }

// Linear charge densities after counter-ion condensation: double helix and single strand.
double tau_helix(double t, double helical_rise) {
  return std::min(1. / helical_rise, 1. / bjerrum_length(t));
}
double tau_strand(double t, double backbone_length) {
  return std::min(1 / backbone_length, 1 / bjerrum_length(t));
}

double pairing_constant(double t, double helical_rise) {
  const double tau = tau_helix(t, helical_rise);
  return 2 * (GAS_CONSTANT / 1000.) * t * bjerrum_length(t) * helical_rise * tau * tau;
}

// Closed-form approximation of the hypergeometric part of the loop integral.
double hyper(double y) {
  const double a = 1 / (std::pow(y, 6.) / std::pow(2 * PI, 6.) + 1);
  const double b = std::pow(y, 4.) / (36 * std::pow(PI, 4.)) - std::pow(y, 3.) / (24 * PI * PI) +
                   y * y / (2 * PI * PI) - y / 2;
  const double c = std::log(2 * PI / y) - 1.96351;
  return a * b + (1 - a) * c;
}

// Exponential integral E1(x), x > 0.
double exp_integral_e1(double x) { return -std::expint(-x); }

// Free energy (0.01 kcal/mol) of a loop of `backbones` links at screening k*L.
double loop_term(double kl, int backbones, double t, double backbone_length) {
  const double tau = tau_strand(t, backbone_length);
  const double a =
      (GAS_CONSTANT / 1000.) * t * bjerrum_length(t) * backbones * backbone_length * tau * tau;
  const double b = std::log(kl) - std::log(PI / 2) + EULER_CONSTANT + hyper(kl) +
                   1 / kl * (1 - std::exp(-kl) + kl * exp_integral_e1(kl));
  return a * b * 100;
}

}  // namespace

int round_half_away(double x) { return static_cast<int>(x + 0.5 - (x < 0)); }

double loop_correction(int backbones, double salt_m, double temperature_k, double backbone_length) {
  if (backbones == 0) return 0;
  const double kl_ref = kappa(STANDARD_SALT, temperature_k) * backbones * backbone_length;
  const double kl = kappa(salt_m, temperature_k) * backbones * backbone_length;
  return loop_term(kl, backbones, temperature_k, backbone_length) -
         loop_term(kl_ref, backbones, temperature_k, backbone_length);
}

int stack_correction(double salt_m, double temperature_k, double helical_rise) {
  const double k0_ref = std::cyl_bessel_k(0.0, RODS_DISTANCE * kappa(STANDARD_SALT, temperature_k));
  const double k0 = std::cyl_bessel_k(0.0, RODS_DISTANCE * kappa(salt_m, temperature_k));
  const double correction = 100 * pairing_constant(temperature_k, helical_rise) * (k0 - k0_ref);
  return round_half_away(correction);
}

void multiloop_fit(const double* loop_corrections, int lower, int upper, int& slope,
                   int& intercept) {
  int sum_x = 0, sum_xx = 0;
  double sum_y = 0., sum_xy = 0.;
  for (int i = lower; i <= upper; ++i) {
    sum_x += i;
    sum_xx += i * i;
    const double y = loop_corrections[i];
    sum_xy += i * y;
    sum_y += y;
  }
  const int count = upper - lower + 1;
  const double denominator = static_cast<double>(count * sum_xx - sum_x * sum_x);
  const double m = (count * sum_xy - sum_x * sum_y) / denominator;
  const double b = (sum_y * sum_xx - sum_x * sum_xy) / denominator;
  slope = round_half_away(m);
  intercept = round_half_away(b);
}

int duplex_init_correction(double salt_m, double factor) {
  return round_half_away(std::log(salt_m / STANDARD_SALT) * factor);
}

}  // namespace thermo::salt
