#pragma once
// The reference nearest-neighbour folder: a Zuker-type minimum-free-energy fold with the
// SantaLucia DNA set (or the RNA set, chosen by the sequence's letters) that reproduces the
// seqfold library (0.10.x) exactly: its V/W recurrences with an unrestricted interior-loop
// search, its multibranch energy over the arrangement of all branches of a loop (with its
// dangling ends), its isolated-pair penalty, its structure elements with their rounded
// energies and labels, and its dot-bracket. Pairs can be forbidden before the fill.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coilwork/nn/nnfold_tables.hpp"

namespace coilwork::nnfold {

// 0-based (i, j) pairs that a fold may not use; order and duplicates do not matter, and
// pairs outside 0 <= i < j < n are ignored.
using ForbiddenPairs = std::vector<std::pair<int, int>>;

// A fold that does not fit in the machine's memory: the message names the sequence length and
// the memory the fold would need.
class FoldMemoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The memory (bytes) a reference fold of an n-nt sequence keeps, about: it grows as n^2 / 2
// cells of about 110 bytes each. A Refolder keeps two such folds.
std::size_t reference_fold_bytes(int n);

// One element of a folded structure: the pair (i, j) that opens it, its share of the free
// energy (kcal/mol, rounded to 0.1 like the library does) and its label ("STACK:GC/CG",
// "HAIRPIN:CA/GA", "BULGE:2", "INTERIOR_LOOP:3/2", "BIFURCATION:7n/3h", ...).
struct NNElement {
  int i = 0;
  int j = 0;
  double e = 0.0;
  std::string desc;

  bool operator==(const NNElement&) const = default;
};

// The parameter set a sequence folds with: the RNA set when every letter is one of A, U, C,
// G (so a sequence of A, C and G only counts as RNA), else the DNA set. Upper-case input
// expected. std::invalid_argument "sequence mixes T and U; provide DNA or RNA, not both" or
// "sequence has unfoldable bases: {letters}".
NNTable choose_table(std::string_view upper_sequence);

// The parameter set of a nucleic type: "dna" or "rna" (any case); std::invalid_argument
// "nucleic_type must be 'dna' or 'rna'" for another.
NNTable table_of_type(std::string_view nucleic_type);

// Folds at temp_c (°C; the library works at temp_c + 273.15 K). The sequence is upper-cased;
// it folds with `table` when given (a request whose nucleic type is known: a DNA sequence
// without T is still DNA), else with the set choose_table picks from its letters. Returns
// the elements 5' to 3' as the traceback meets them; an empty list when no structure is
// possible. std::invalid_argument when a letter is outside the set's alphabet;
// FoldMemoryError when the fold needs more memory than the machine has.
std::vector<NNElement> fold(std::string_view sequence, double temp_c = 37.0,
                            std::optional<NNTable> table = std::nullopt);

// The same fold at a temperature in kelvin with a given set and pairs forbidden before the
// fill. std::invalid_argument when a letter is outside the set's alphabet.
std::vector<NNElement> fold_kelvin(std::string_view sequence, double kelvin, NNTable table,
                                   const ForbiddenPairs& forbidden = {});

// Folds one sequence again and again with different forbidden pairs, as a suboptimal search
// does. A cell's value depends only on the forbidden pairs inside its interval, so the
// unconstrained fill is kept, each fold computes again only the cells whose interval holds
// a forbidden pair, and a cell whose forbidden pairs inside form a set an earlier fold met
// (a fold forbidding p and q sees, outside the cells that hold both, what the folds
// forbidding p alone or q alone saw) is taken from that fold; every result equals
// fold_kelvin's for the same inputs. It keeps the unconstrained fill, a working copy and, for
// sequences up to 300 nt, up to about 48 MB of such cells. Not for use by two threads at once.
class Refolder {
 public:
  Refolder(std::string_view sequence, double kelvin, NNTable table);
  ~Refolder();
  Refolder(const Refolder&) = delete;
  Refolder& operator=(const Refolder&) = delete;

  // Without `labels`, the elements' desc is left empty (their pairs and energies are the same).
  std::vector<NNElement> fold(const ForbiddenPairs& forbidden, bool labels = true);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Dot-bracket of a fold: "(" and ")" at the pair of every element.
std::string dot_bracket(std::string_view sequence, const std::vector<NNElement>& elements);

// Sum of the element energies rounded to 0.01 kcal/mol; +infinity for an empty list (no
// structure). Non-finite when the library's own traceback yields a non-finite element.
double total_energy(const std::vector<NNElement>& elements);

}  // namespace coilwork::nnfold
