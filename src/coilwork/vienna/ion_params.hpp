#pragma once
// Coefficient records of the ViennaRNA engines' ion corrections. Plain data: an engine reads
// the record it holds at every fold. The per-loop Mg2+ bonuses are uncalibrated defaults.
#include <string>

#include "coilwork/g4/g4_energy.hpp"

namespace coilwork {

// Per-loop Mg2+ bonuses of the "viennarna+mg2" engine; positive coefficients stabilise.
struct Mg2BiasParams {
  double hairpin = 0.2;           // kcal/mol per hairpin closing pair at unit loop term
  double internal = 0.1;          // kcal/mol per interior-loop or stacking closing pair
  double multibranch = 0.3;       // kcal/mol per multibranch closing pair
  double mg_ref_M = 0.001;        // reference concentration of the "log10" form, M
  double sat_M = 0.0005;          // half-saturation concentration of the "saturating" form, M
  std::string formula = "log10";  // "log10" or "saturating"

  bool operator==(const Mg2BiasParams&) const = default;
};

// The G-quadruplex channel-site term of the ViennaRNA engines. The library's quadruplex energies
// are RNA-derived and carry no cation dependence; they are taken to stand for `reference_k_m` K+
// alone, and each channel site (n tetrads: n - 1 sites) earns -R T [ln P(buffer) - ln P(reference)]
// with the competitive site model the quadsalt engine fits to DNA melting data (parallel,
// K+-preferring Na+ ratio: RNA quadruplexes fold parallel).
struct GQuadCationBiasParams {
  double reference_k_m = 0.1;  // K+ (M) the library's quadruplex energies stand for
  G4CationSites sites{};

  bool operator==(const GQuadCationBiasParams&) const = default;
};
// Older name for the same record.
using GQuadKBiasParams = GQuadCationBiasParams;

}  // namespace coilwork
