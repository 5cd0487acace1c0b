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

// The one default buffer: the single-sequence window, the batch workspace, batch runs and the
// command line all start from it. 150 mM Na+, 2 mM Mg2+, 5 mM K+, no Ca2+ at 25 °C is a
// room-temperature DNA-aptamer selection buffer: close to the thrombin-aptamer selection buffer
// (Bock et al., Nature 355:564, 1992: 140 mM NaCl, 5 mM KCl, 1 mM MgCl2, 1 mM CaCl2) and to the
// PBS-based binding buffers of most SELEX protocols (137 mM NaCl, 2.7 mM KCl, 1-5 mM MgCl2).
// K+ stays low, as in those buffers, so quadruplex-forming sequences are folded as they are
// selected, and the low-K+ note of a quadruplex that does not form keeps its meaning.
inline constexpr double DEFAULT_TEMP_C = 25.0;
inline constexpr double DEFAULT_NA_M = 0.15;
inline constexpr double DEFAULT_MG_M = 0.002;
inline constexpr double DEFAULT_K_M = 0.005;
inline constexpr double DEFAULT_CA_M = 0.0;

struct Buffer {
  double temp_c = DEFAULT_TEMP_C;
  double na_m = DEFAULT_NA_M;
  double mg_m = DEFAULT_MG_M;
  double k_m = DEFAULT_K_M;
  double ca_m = DEFAULT_CA_M;

  bool operator==(const Buffer&) const = default;
};

inline constexpr Buffer DEFAULT_BUFFER{};

// The buffer unchanged when every value is finite and in range; std::invalid_argument with the
// records' messages otherwise ("salt concentrations must be non-negative", "temperature out of
// plausible range (-20 to 120 °C)").
Buffer validated(const Buffer& buffer);

}  // namespace coilwork
