#pragma once
// Energy parameters of one parameter set under one set of model details: the tabulated
// figures rescaled from 37 °C to the fold temperature with the enthalpies
// (G(T) = H - (H - G37) T / T37, truncated to 0.01 kcal/mol as the reference does), with
// the monovalent-salt corrections folded in where they apply.
#include <memory>
#include <string>
#include <vector>

#include "thermo/constants.hpp"
#include "thermo/model.hpp"
#include "thermo/params/parameter_set.hpp"

namespace thermo {

struct ScaledSpecialHairpin {
  std::string loop;  // closing pair included, T written as U
  int energy;
};

struct ScaledParameters {
  ModelDetails model;
  std::string set_name;
  double temperature_k = 0;

  int stack[NBPAIRS + 1][NBPAIRS + 1];
  int hairpin[MAXLOOP + 1];
  int bulge[MAXLOOP + 1];
  int interior[MAXLOOP + 1];
  int mismatch_hairpin[NBPAIRS + 1][5][5];
  int mismatch_interior[NBPAIRS + 1][5][5];
  int mismatch_interior_1n[NBPAIRS + 1][5][5];
  int mismatch_interior_23[NBPAIRS + 1][5][5];
  int mismatch_multi[NBPAIRS + 1][5][5];     // never destabilising
  int mismatch_exterior[NBPAIRS + 1][5][5];  // never destabilising
  int dangle5[NBPAIRS + 1][5];               // never destabilising
  int dangle3[NBPAIRS + 1][5];               // never destabilising
  int int11[NBPAIRS + 1][NBPAIRS + 1][5][5];
  int int21[NBPAIRS + 1][NBPAIRS + 1][5][5][5];
  int int22[NBPAIRS + 1][NBPAIRS + 1][5][5][5][5];
  int ml_base = 0;     // per unpaired nucleotide of a multibranch loop (salt included)
  int ml_closing = 0;  // per multibranch loop (salt included)
  int ml_intern = 0;   // per branch of a multibranch loop (salt included)
  int ninio = 0;       // per nucleotide of interior-loop asymmetry
  int max_ninio = 300;
  int terminal_au = 0;
  int duplex_init = 0;
  double lxc = 0;  // loop-length extrapolation coefficient at this temperature
  int gquad[GQUAD_MAX_STACK + 1][3 * GQUAD_MAX_LINKER + 1];
  int gquad_layer_mismatch = 0;
  int gquad_layer_mismatch_max = 0;
  std::vector<ScaledSpecialHairpin> triloops;
  std::vector<ScaledSpecialHairpin> tetraloops;
  std::vector<ScaledSpecialHairpin> hexaloops;

  // Salt: the stack term and the loop term by number of backbone links (0 at the standard
  // salt concentration).
  int salt_stack = 0;
  int salt_ml_base = 0;
  int salt_ml_closing = 0;
  int salt_duplex_init = 0;
  std::vector<double> salt_loop_unrounded;  // by backbone links, 0..MAXLOOP+1

  // Length-dependent part of a generic interior loop with n1 and n2 unpaired nucleotides
  // (both at least 2, not 2x2 or 2x3): loop length, asymmetry and salt.
  int interior_generic_cost[MAXLOOP + 1][MAXLOOP + 1];

  // Loop-length terms for every length a fold of up to `max_length` nucleotides meets.
  int hairpin_length_energy(int size) const {
    return size < static_cast<int>(hairpin_by_size_.size()) ? hairpin_by_size_[size]
                                                            : extrapolated_hairpin(size);
  }
  int loop_salt(int backbones) const {
    return backbones < static_cast<int>(salt_loop_.size()) ? salt_loop_[backbones]
                                                           : computed_loop_salt(backbones);
  }
  int max_length() const { return static_cast<int>(hairpin_by_size_.size()) - 1; }

  // Builds the parameters; max_length sizes the loop-length tables.
  static std::shared_ptr<const ScaledParameters> create(const ParameterSet& set,
                                                        const ModelDetails& model,
                                                        int max_length = 0);

 private:
  int extrapolated_hairpin(int size) const;
  int computed_loop_salt(int backbones) const;

  double backbone_length_ = 0;
  std::vector<int> hairpin_by_size_;  // loop-length part of a hairpin, salt excluded
  std::vector<int> salt_loop_;        // rounded loop salt term by backbone links
};

}  // namespace thermo
