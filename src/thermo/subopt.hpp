#pragma once
// Suboptimal structures: every secondary structure whose free energy lies within a band
// above the minimum free energy (Wuchty's enumeration over the same loop decomposition as
// the minimum free energy fold, with a unique decomposition of multibranch loops so that
// every structure is listed once). Hard and soft constraints and G-quadruplexes apply as in
// the minimum free energy fold, and every energy equals the structure's evaluated energy.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "thermo/fold_compound.hpp"

namespace thermo {

struct SuboptimalStructure {
  std::string structure;  // dot-bracket; G-quadruplexes written as by write_gquad
  int energy_dcal = 0;    // 0.01 kcal/mol
  double energy() const { return energy_dcal / 100.0; }
};

struct SuboptOptions {
  // Stop with std::runtime_error once more structures than this lie in the band (0: no
  // limit). Bands grow exponentially with their width; the cap keeps memory bounded.
  std::size_t max_structures = 0;
};

// Every structure with energy at most MFE + delta_dcal (0.01 kcal/mol), sorted by energy and
// then by structure text (byte order: '(' < ')' < '+' < '.' < '~'). Runs fc.mfe() to fill
// the matrices it prunes with. Empty when no structure satisfies the constraints.
// std::invalid_argument for a negative band.
std::vector<SuboptimalStructure> subopt(FoldCompound& fc, int delta_dcal,
                                        const SuboptOptions& options = {});

// The same structures unsorted, handed to `visit` as they are found (energy in 0.01
// kcal/mol); the structure text is only valid during the call.
void subopt_visit(FoldCompound& fc, int delta_dcal,
                  const std::function<void(const std::string& structure, int energy_dcal)>& visit);

}  // namespace thermo
