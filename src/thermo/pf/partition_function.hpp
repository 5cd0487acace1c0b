#pragma once
// The partition function of a fold compound over all secondary structures (G-quadruplexes
// included when the model allows them), with hard and soft constraints and the generic
// per-loop callback, and the base-pair probabilities from the matching outside recursion.
//
// Arithmetic as in ViennaRNA: Boltzmann factors of double-precision free energies (see
// boltzmann.hpp), every nucleotide scaled by a factor that starts from the minimum free energy
// and adapts where stretches of very different stability meet, so that long sequences neither
// overflow nor underflow; O(n^2) memory.
#include <string>
#include <vector>

#include "thermo/fold_compound.hpp"
#include "thermo/params/parameter_set.hpp"

namespace thermo {

struct PairProbability {
  int i = 0;  // 1-based, i < j
  int j = 0;
  double p = 0.0;
};

// An entry of ViennaRNA's pair list: a base pair, a G-quadruplex spanning i..j, or a contact
// between two guanines of consecutive runs (or the first and the last run) of quadruplexes.
struct PairListEntry {
  enum class Kind { Pair, Quadruplex, Tetrad };
  int i = 0;
  int j = 0;
  double p = 0.0;  // single precision, as ViennaRNA keeps list entries
  Kind kind = Kind::Pair;
};

struct PartitionOptions {
  bool probabilities = true;  // run the outside recursion for pair probabilities
  // Columns of the inside recursion whose largest entry leaves [1 / rescale_above,
  // rescale_above] are scaled back to 1 (results do not depend on it).
  double rescale_above = 1e150;
};

class PartitionFunction {
 public:
  int length() const { return n_; }
  // Ensemble free energy -RT ln Z, kcal/mol.
  double ensemble_energy() const { return ensemble_energy_; }
  // RT in kcal/mol at the fold temperature.
  double rt() const { return rt_; }
  // Boltzmann probability of a structure of this free energy (kcal/mol) in the ensemble.
  double structure_probability(double energy_kcal) const;

  bool has_probabilities() const { return !probs_.empty(); }
  // Probability that i pairs with j, 1 <= i < j <= n; for a span holding G-quadruplexes (and
  // no possible pair), the probability that a quadruplex spans exactly i..j. 0 elsewhere.
  double probability(int i, int j) const;
  // Every cell with probability >= cutoff, by i and then j.
  std::vector<PairProbability> pairs(double cutoff) const;
  // ViennaRNA's pair list of the cells with probability >= cutoff, in its order: by i and
  // then j, each G-quadruplex span (both ends guanines, quadruplexes allowed) followed by the
  // contacts of its tetrads weighted by the Boltzmann factor of each quadruplex, a contact seen
  // before adding to that entry. A contact may repeat the position of a pair or a span.
  std::vector<PairListEntry> pair_list(double cutoff) const;
  // ViennaRNA's pairing-propensity string: per position '.' mostly unpaired, '(' / ')'
  // mostly paired with a partner downstream / upstream, '{' '}' '|' paired more than
  // unpaired with a leaning to one side or none, ',' unpaired more than paired.
  std::string propensity() const;

 private:
  friend class PartitionEngine;
  int n_ = 0;
  double ensemble_energy_ = 0.0;
  double rt_ = 0.0;
  std::vector<std::size_t> row_;  // probs_[row_[i] + j]
  std::vector<double> probs_;
  // for the tetrad contacts of the pair list
  std::vector<int> g_run_;            // empty without G-quadruplexes
  std::vector<double> gquad_factor_;  // by layers * (3 * GQUAD_MAX_LINKER + 1) + linkers
};

// The partition function of `fc` built with the parameter set `set` (the set given to the
// compound's constructor). Runs fc.mfe() unless its matrices are already filled; after a
// change of constraints call fc.mfe() again first. std::invalid_argument when `set` is not
// the compound's set; std::runtime_error when the sums leave the range of double precision.
PartitionFunction partition_function(FoldCompound& fc, const ParameterSet& set,
                                     const PartitionOptions& options = {});
// The same with the compound's own parameter set.
PartitionFunction partition_function(FoldCompound& fc, const PartitionOptions& options = {});

}  // namespace thermo
