#pragma once
// Fixed quantities of the nearest-neighbour model. Energies inside the library are
// integers in units of 0.01 kcal/mol ("dcal"); results are converted to kcal/mol at the edge.
#include "thermo/physical_constants.hpp"

namespace thermo {

// Energy of an impossible configuration. Sums of a few such values still fit an int.
inline constexpr int INF = 10000000;

// Largest interior loop (unpaired nucleotides on both sides together) and the size up to
// which loop tables are tabulated; longer loops are extrapolated logarithmically.
inline constexpr int MAXLOOP = 30;

// Pair types: 0 = no pair, 1 CG, 2 GC, 3 GU, 4 UG, 5 AU, 6 UA, 7 any other (non-canonical).
inline constexpr int NBPAIRS = 7;

// Smallest hairpin loop.
inline constexpr int MIN_HAIRPIN = 3;

// G-quadruplexes: 2 to 7 stacked G-tetrads, three linkers of 1 to 15 nucleotides.
inline constexpr int GQUAD_MIN_STACK = 2;
inline constexpr int GQUAD_MAX_STACK = 7;
inline constexpr int GQUAD_MIN_LINKER = 1;
inline constexpr int GQUAD_MAX_LINKER = 15;
inline constexpr int GQUAD_MIN_BOX = 4 * GQUAD_MIN_STACK + 3 * GQUAD_MIN_LINKER;
inline constexpr int GQUAD_MAX_BOX = 4 * GQUAD_MAX_STACK + 3 * GQUAD_MAX_LINKER;

// Temperature of the tabulated free energies, and the Celsius-to-kelvin offset.
inline constexpr double MEASURE_TEMPERATURE_C = 37.0;
inline constexpr double K0 = KELVIN_OFFSET;

// Gas constant in cal/(mol K), as the reference implementation uses it in the salt model.
inline constexpr double GAS_CONSTANT = GAS_CONSTANT_CAL;

// Monovalent salt (mol/L) at which the tabulated figures were measured.
inline constexpr double STANDARD_SALT = 1.021;

// Nucleotide codes: 1 A, 2 C, 3 G, 4 U (and T).
inline constexpr int NUC_A = 1;
inline constexpr int NUC_C = 2;
inline constexpr int NUC_G = 3;
inline constexpr int NUC_U = 4;

}  // namespace thermo
