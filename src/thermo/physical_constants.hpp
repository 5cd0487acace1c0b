#pragma once
// Physical constants shared by every model in the project. The gas constant comes in the
// precisions the models were calibrated with; each model keeps the one its figures need, so
// that energies stay bit-identical to the programs they are checked against.
namespace thermo {

// Celsius to kelvin.
inline constexpr double KELVIN_OFFSET = 273.15;

// Gas constant in cal/(mol K) at the precision of the nearest-neighbour energy model
// (salt corrections, Boltzmann factors).
inline constexpr double GAS_CONSTANT_CAL = 1.98717;

// Gas constant in kcal/(mol K) at full precision (8.314462618 J/(mol K) / 4184).
inline constexpr double GAS_CONSTANT_KCAL = 0.00198720425864083;

// Gas constant in kcal/(mol K) to five significant digits, as the SantaLucia set's
// loop-length extrapolation uses it.
inline constexpr double GAS_CONSTANT_KCAL_5 = 1.9872e-3;

}  // namespace thermo
