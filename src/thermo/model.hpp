#pragma once
// Model details of a fold: the conditions and switches that, with a parameter set, fix
// every energy. The remaining choices of the energy model are those of ViennaRNA's
// defaults: dangles on both sides of every helix in exterior and multibranch loops
// (dangles = 2), special hairpins, lonely pairs allowed, G-U pairs, interior loops up to
// 30 unpaired nucleotides.
#include "thermo/constants.hpp"

namespace thermo {

struct ModelDetails {
  double temperature = MEASURE_TEMPERATURE_C;  // °C
  double salt = STANDARD_SALT;                 // monovalent salt, mol/L
  bool gquad = false;                          // G-quadruplexes
  int dangles = 2;                             // only the double-dangle model is provided

  // std::invalid_argument for values outside the model's range.
  void validate() const;
};

}  // namespace thermo
