#pragma once
// Coefficient records of the ViennaRNA engines' ion corrections. Plain data: an engine reads
// the record it holds at every fold. All coefficients are uncalibrated defaults.
#include <string>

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

// G-quadruplex channel coefficients: one cation sits between each two adjacent G-tetrads, so
// n tetrads give n - 1 sites; K+ binds the channel more strongly than Na+.
struct GQuadCationBiasParams {
  double k_per_site = 2.0;      // kcal/mol per channel site at unit K+ term
  double na_per_site = 1.2;     // kcal/mol per channel site at unit Na+ term
  double cation_ref_M = 0.001;  // reference concentration, M

  bool operator==(const GQuadCationBiasParams&) const = default;
};
// Older name for the same record.
using GQuadKBiasParams = GQuadCationBiasParams;

}  // namespace coilwork
