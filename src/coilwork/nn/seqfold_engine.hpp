#pragma once
// The "seqfold" engine (nearest-neighbour MFE through the reference folder, SantaLucia DNA
// parameters at their 1 M Na+ reference, no salt and no G-quadruplex model) and the
// constrained-refold enumeration of suboptimal structures: a breadth-first search that
// forbids pairs of structures already found and refolds, keeping every distinct structure
// within an energy band above the MFE. Refolds go through a process-wide least-recently-used
// cache of 512 entries guarded by a mutex, so enumerations may run on several threads.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/nn/nnfold.hpp"

namespace coilwork {

class SeqfoldEngine : public FoldEngine {
 public:
  // std::invalid_argument "nucleic_type must be 'dna' or 'rna'" for another type.
  explicit SeqfoldEngine(std::string nucleic_type = "dna");

  std::string name() const override { return "seqfold"; }
  EngineKind kind() const override { return EngineKind::Seqfold; }
  EngineCapabilities capabilities() const override {
    return {.takes_salt = false, .band_in_fold = true, .band_refold_budget = SEQFOLD_REFOLD_BUDGET};
  }
  const std::string& nucleic_type() const { return nucleic_type_; }

  // The motif options are accepted and ignored (the notes say so); the salt inputs are
  // echoed only. A best structure above 0 kcal/mol is reported as the open chain. Given
  // options.suboptimal_delta_kcal, the band is computed in the fold (suboptimal_folds) and a
  // band structure below the MFE becomes the reported MFE.
  FoldResult fold(const std::string& seq, const Buffer& buffer,
                  const FoldOptions& options = {}) const override;
  // The constrained-refold enumeration with its default budget and depth; the salt plays no
  // part.
  SuboptimalBand enumerate_own_suboptimals(const std::string& sequence, const Buffer& buffer,
                                           double max_delta_kcal, int limit,
                                           const ProgressCallback& on_progress) const override;

 private:
  std::string nucleic_type_;
};

struct SeqfoldSuboptimalSettings {
  double max_delta_kcal = 4.0;              // band width above the MFE, kcal/mol
  int limit = 25;                           // cap on returned structures
  int fold_budget = SEQFOLD_REFOLD_BUDGET;  // cap on folds, the unconstrained MFE fold included
  int max_forbidden = 3;                    // largest number of pairs forbidden at once
  ProgressCallback on_progress;             // (folds done, fold budget)
  // The request's parameter set; absent: chosen by the sequence's letters (energy_map).
  std::optional<nnfold::NNTable> table;
};

// The band of structures within max_delta_kcal of the MFE, lowest energy first (ties by
// structure text), at most `limit`, with the number of distinct in-band structures found
// before the cap. Each is a genuine MFE fold of the model under some forbidden pairs.
std::pair<std::vector<SuboptimalFold>, long long> enumerate_seqfold_suboptimals(
    const std::string& sequence, double temp_c, const SeqfoldSuboptimalSettings& settings = {});

// The parameter set for a sequence: RNA when every letter is one of A, U, C, G, else DNA;
// errors for mixed T and U or unfoldable letters. Case-insensitive.
nnfold::NNTable energy_map(const std::string& sequence);

// One refold: the MFE fold of `sequence` at `kelvin` with `table`, avoiding the 0-based
// `forbidden` pairs, served through the refold cache. The energy is rounded to 0.01 kcal/mol
// and infinite (with an all-"." structure) when no structure is possible. A cache miss folds
// through reference_elements.
struct Refold {
  std::string dot_bracket;
  double dg_kcal_mol = 0.0;
};
Refold cached_refold(const std::string& sequence, double kelvin, nnfold::NNTable table,
                     const nnfold::ForbiddenPairs& forbidden = {});

// The reference fold's elements (as nnfold::fold_kelvin gives them) of `sequence`
// (upper-cased here) at `kelvin` with `table`, avoiding `forbidden`. A sequence short enough
// folds through this thread's refolder for it, made on the first call and kept until a call
// with another sequence, temperature or set: the fold, the band's refolds and the engines'
// repeated folds of one sequence then share one unconstrained fill. Without `labels`, the
// elements' desc may be left empty.
std::vector<nnfold::NNElement> reference_elements(const std::string& sequence, double kelvin,
                                                  nnfold::NNTable table,
                                                  const nnfold::ForbiddenPairs& forbidden = {},
                                                  bool labels = true);

// Counters of the process-wide refold cache (for diagnostics and tests).
struct RefoldCacheStats {
  std::size_t entries = 0;
  long long hits = 0;
  long long misses = 0;
};
RefoldCacheStats refold_cache_stats();
inline constexpr std::size_t REFOLD_CACHE_SIZE = 512;

}  // namespace coilwork
