#pragma once
// The buffer a fold happens in, and the limits every entry point checks it against.
// One value carries temperature and the four ions so that no call can swap two of them.
#include <string>

#include "thermo/constants.hpp"

namespace coilwork {

// Accepted ranges. The command line, the window's sliders and the records all check these.
inline constexpr double TEMP_MIN_C = -20.0;
inline constexpr double TEMP_MAX_C = 120.0;
inline constexpr double SALT_MIN_M = 0.0;
inline constexpr double SALT_MAX_M = 10.0;

// Refolds a suboptimal band may spend before it stops (ion-aware engine, then the
// seqfold engine's constrained refolds); the window's cost estimate uses the same figures.
inline constexpr int QUADSALT_REFOLD_BUDGET = 220;
inline constexpr int SEQFOLD_REFOLD_BUDGET = 140;

// Divalent ions in the monovalent salt value (the von Ahsen et al. 2001 Na+ equivalent, in its
// own millimolar units): Na+ + K+ + MG_EQUIVALENCE_FACTOR * sqrt(free divalent), all in mmol/L;
// Ca2+ screens like CA_AS_MG times as much Mg2+.
inline constexpr double MG_EQUIVALENCE_FACTOR = 120.0;
inline constexpr double CA_AS_MG = 0.65;

// The energy (kcal/mol) the thermo library gives a structure that cannot form.
inline constexpr double IMPOSSIBLE_KCAL = thermo::INF / 100.0;

struct Buffer {
  double temp_c = 25.0;
  double na_m = 0.15;
  double mg_m = 0.002;
  double k_m = 0.0;
  double ca_m = 0.0;

  bool operator==(const Buffer&) const = default;
};

// The buffer unchanged when every value is finite and in range; std::invalid_argument with the
// records' messages otherwise ("salt concentrations must be non-negative", "temperature out of
// plausible range (-20 to 120 °C)").
Buffer validated(const Buffer& buffer);

}  // namespace coilwork
