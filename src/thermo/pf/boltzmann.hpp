#pragma once
// Boltzmann factors exp(-G / RT) of every loop term, for the partition function.
//
// The free energies are rescaled to the fold temperature in double precision from the
// parameter set's 37 °C figures and enthalpies (not truncated to 0.01 kcal/mol as for the
// minimum free energy), dangles and mismatches of exterior and multibranch loops are
// smoothed towards zero instead of clipped, and the salt terms enter as the rounded
// corrections of the minimum free energy model. G-quadruplex energies stay truncated, as
// ViennaRNA computes them. The loop functions mirror those of loops/energies.hpp, factor for
// term.
#include <memory>
#include <string>
#include <vector>

#include "thermo/constants.hpp"
#include "thermo/model.hpp"
#include "thermo/params/parameter_set.hpp"

namespace thermo::pf {

// Gas constant in cal/(mol K) of the Boltzmann factors.
inline constexpr double GAS_CONSTANT_PF = GAS_CONSTANT_CAL;

struct SpecialHairpinFactor {
  std::string loop;  // closing pair included, T written as U
  double factor;
};

struct BoltzmannFactors {
  ModelDetails model;
  double kT = 0;  // cal/mol

  double stack[NBPAIRS + 1][NBPAIRS + 1];
  double hairpin[MAXLOOP + 1];
  double bulge[MAXLOOP + 1];
  double interior[MAXLOOP + 1];
  double ninio[MAXLOOP + 1];  // by asymmetry |n1 - n2|
  double mismatch_hairpin[NBPAIRS + 1][5][5];
  double mismatch_interior[NBPAIRS + 1][5][5];
  double mismatch_interior_1n[NBPAIRS + 1][5][5];
  double mismatch_interior_23[NBPAIRS + 1][5][5];
  double mismatch_multi[NBPAIRS + 1][5][5];
  double mismatch_exterior[NBPAIRS + 1][5][5];
  double dangle5[NBPAIRS + 1][5];
  double dangle3[NBPAIRS + 1][5];
  double int11[NBPAIRS + 1][NBPAIRS + 1][5][5];
  double int21[NBPAIRS + 1][NBPAIRS + 1][5][5][5];
  double int22[NBPAIRS + 1][NBPAIRS + 1][5][5][5][5];
  double ml_base = 1;     // per unpaired nucleotide of a multibranch loop (salt included)
  double ml_closing = 1;  // per multibranch loop (salt included)
  double ml_intern = 1;   // per branch (salt included)
  double terminal_au = 1;
  double lxc = 0;  // loop-length extrapolation coefficient (0.01 kcal/mol)
  double gquad[GQUAD_MAX_STACK + 1][3 * GQUAD_MAX_LINKER + 1];
  std::vector<SpecialHairpinFactor> triloops;
  std::vector<SpecialHairpinFactor> tetraloops;
  std::vector<SpecialHairpinFactor> hexaloops;
  double salt_stack = 1;
  std::vector<double> salt_loop;  // by backbone links, 0..MAXLOOP + 1

  // Builds the factors; std::invalid_argument for invalid model details.
  static std::shared_ptr<const BoltzmannFactors> create(const ParameterSet& set,
                                                        const ModelDetails& model);

  // Factor of an energy in 0.01 kcal/mol.
  double of(double dcal) const;
  // Salt factor of a loop with `backbones` links.
  double loop_salt(int backbones) const;

  double hairpin_factor(int size, int type, int si1, int sj1, const char* letters) const;
  double interior_factor(int n1, int n2, int type, int type2, int si1, int sj1, int sp1,
                         int sq1) const;
  double exterior_stem(int type, int s5, int s3) const;
  double multibranch_stem(int type, int s5, int s3) const;
  // Pair of `type` closing a loop whose only component is a G-quadruplex (without the
  // loop-length term and the quadruplex).
  double gquad_interior_closing(int type, int si1, int sj1) const;

 private:
  double salt_m_ = STANDARD_SALT;
  double temperature_k_ = 0;
  double backbone_length_ = 0;
};

}  // namespace thermo::pf
