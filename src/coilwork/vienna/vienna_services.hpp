#pragma once
// Services on top of the ViennaRNA engines that go beyond one MFE fold: a fold compound set up
// exactly as an engine's fold sets it up, the complete suboptimal band (Wuchty enumeration),
// base-pair probabilities from the partition function, and the MFE fold with chosen base pairs
// forced (the only means in the system to force arbitrary pairs).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/vienna/ion_params.hpp"
#include "thermo/fold_compound.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork {

// An argument of the wrong kind (an engine that cannot serve a request).
class TypeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct ViennaFoldCompound {
  thermo::FoldCompound fold_compound;
  std::string working_sequence;
  std::shared_ptr<const thermo::ParameterSet> parameters;  // the set the compound was built with
};

// The fold compound of a ViennaRNA engine's fold for a sequence and buffer: parameter set and
// working sequence of its nucleic type, its salt rule, its G-quadruplex switch and (Mg2+
// engine with Mg2+) its per-loop callback. `compute_bpp` asks for a compound that will
// compute pair probabilities. TypeError "engine {type name} does not back a ViennaRNA
// fold_compound" for any other engine.
ViennaFoldCompound build_vienna_fold_compound(const FoldEngine& engine, const std::string& sequence,
                                              const Buffer& buffer, bool compute_bpp = false);

// The complete suboptimal band of a ViennaRNA engine (Wuchty enumeration), after the argument
// checks of enumerate_suboptimals. Two cases return a "disabled" result instead of running the
// enumeration: the Mg2+ engine with Mg2+ present ("disabled_for_viennarna+mg2", nothing
// returned) and an MFE holding a G-quadruplex ("disabled_for_viennarna+gquad", the MFE alone).
// Energies include the G-quadruplex channel-site term (it is part of the compound's energies).
// TypeError for other engines; std::invalid_argument "max_delta_kcal must be non-negative" for a
// band width that is not a number; std::runtime_error when more than MAX_WUCHTY_BAND_STRUCTURES
// structures lie in the band (the count of a wide band grows exponentially and would take unbounded
// time).
inline constexpr std::size_t MAX_WUCHTY_BAND_STRUCTURES = 2'000'000;
SuboptimalBand vienna_wuchty_suboptimals(const FoldEngine& engine, const std::string& sequence,
                                         const Buffer& buffer, double max_delta_kcal, int limit);

// Named inputs of pairing_probabilities.
struct PairingOptions {
  double threshold = 0.01;                       // cutoff of the returned pairs
  std::optional<std::string> dot_plot_tsv_path;  // write the dot-plot file here when given
};

// Base-pair probabilities of a ViennaRNA engine's ensemble for a sequence and buffer (no
// G-quadruplex channel correction), with the optional dot-plot file; nothing for any other
// engine. std::invalid_argument "threshold must be in [0, 1]" before anything is computed;
// a file error propagates after the computation.
std::optional<BasePairProbabilities> pairing_probabilities(const FoldEngine& engine,
                                                           const std::string& sequence,
                                                           const Buffer& buffer,
                                                           const PairingOptions& options = {});

// Named inputs of constrained_vienna_fold.
struct ConstrainedFoldOptions {
  std::string nucleic_type = "dna";
  bool gquad = true;
  std::vector<std::pair<int, int>> forced_pairs;  // 1-based (i, j), forced in the given order
};

struct ConstrainedFold {
  std::string sequence;  // the working sequence
  std::string dot_bracket;
  double dg_kcal_mol = 0.0;  // the channel-site cation term included
};

// MFE fold with every forced pair enforced in all loop contexts. Salt: the von Ahsen Na+
// equivalent of the buffer (Na+ + K+, Mg2+ + 0.65 Ca2+); the quadruplex energies carry the
// channel-site cation term. std::runtime_error
// "forced pair ({i},{j}) rejected by the constraint engine: {message}" for a pair the library
// refuses, and "the requested forced pairs have no valid joint fold (they may cross each other
// or be too close together)" when the pairs cannot coexist.
ConstrainedFold constrained_vienna_fold(const std::string& sequence, const Buffer& buffer,
                                        const ConstrainedFoldOptions& options = {});

// Forced pairs folded on compounds that `make` builds (with or without the quadruplex model):
// the pairs added in the given order and the MFE that holds them all, with the errors of
// constrained_vienna_fold. With `gquad` the quadruplex model is tried first and left out when a
// quadruplex over a forced base hides a pair (the first error stands when neither holds them).
// With band_delta_kcal, the band of the same compound: the structures within that width above
// the MFE that hold every pair, at most band_limit, energy then structure text ascending, deltas
// from the MFE (method "viennarna_wuchty"); an MFE with a quadruplex gives the MFE alone
// ("disabled_for_viennarna+gquad"), as vienna_wuchty_suboptimals does. std::invalid_argument
// "max_delta_kcal must be non-negative"; std::runtime_error past MAX_WUCHTY_BAND_STRUCTURES.
ForcedPairRun forced_pair_run(const std::function<thermo::FoldCompound(bool gquad)>& make,
                              bool gquad, const std::vector<std::pair<int, int>>& forced_pairs,
                              std::optional<double> band_delta_kcal = std::nullopt,
                              int band_limit = 5);

// forced_pair_run on the compounds of constrained_vienna_fold (its model, the buffer's Na+
// equivalent as salt): the forced-pair fold of the engines that cannot force pairs.
ForcedPairRun constrained_vienna_run(const std::string& sequence, const Buffer& buffer,
                                     const ConstrainedFoldOptions& options,
                                     std::optional<double> band_delta_kcal = std::nullopt,
                                     int band_limit = 5);

// ---- pieces of the suboptimal band and the pair probabilities ----

// One structure of the library's suboptimal enumeration, energy in kcal/mol.
struct SuboptimalSolution {
  std::string structure;
  double energy = 0.0;
};

// The band from the library's solutions (their energies already hold the G-quadruplex
// channel-site term), one entry per distinct structure (lowest energy), ranked by energy and then
// by structure text, the first `limit` kept, deltas measured from `mfe_total` (never negative).
// Method "viennarna_wuchty", exhaustive exactly when nothing was cut.
SuboptimalBand rank_wuchty_band(const std::vector<SuboptimalSolution>& solutions, double mfe_total,
                                double max_delta_kcal, int limit);

// Gas constant of the partition-function arithmetic, kcal/(mol K).
using thermo::GAS_CONSTANT_KCAL;

// What a partition-function run gives, before the thresholds and the file.
struct EnsembleSummary {
  std::string working_sequence;
  std::string mfe_structure;
  double mfe_energy = 0.0;       // kcal/mol, no channel correction
  std::string propensity;        // the per-base pairing-propensity string
  double ensemble_energy = 0.0;  // kcal/mol, no channel correction
  double temp_c = 0.0;
  // Probability of the pair (i, j), 1 <= i < j <= n.
  std::function<double(int i, int j)> probability;
};

// Boltzmann probability of the MFE within the ensemble, clamped to [0, 1].
double mfe_frequency(double mfe_energy, double ensemble_energy, double temp_c);

// The pairs of probability at least `threshold` (descending probability, then i, then j) and,
// when a path is given, the dot-plot file of every pair of probability at least 1e-5.
// std::runtime_error when the file cannot be written.
BasePairProbabilities summarize_pair_probabilities(
    const EnsembleSummary& ensemble, double threshold,
    const std::optional<std::string>& dot_plot_tsv_path);

// Weight of Ca2+ relative to Mg2+ in the forced-pair fold's divalent salt.

}  // namespace coilwork
