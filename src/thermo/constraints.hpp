#pragma once
// Hard and soft constraints of a fold, and the one place where they are applied.
//
// Hard constraints: positions that must stay unpaired ("x" in a constraint string), and
// forced pairs that hold in every loop context and are enforced: their ends may not stay
// unpaired, and pairs that share an end with a forced pair or cross one are excluded.
// Forced pairs are applied from the 5' end on, as ViennaRNA applies them, so a forced pair
// excluded by one applied after it (sharing an end or crossing it) is excluded too; a
// forced pair overrides "x" at its ends.
// G-quadruplexes are not subject to hard constraints, as in ViennaRNA.
//
// Soft constraints: a free-energy contribution per unpaired position, and a generic
// callback asked for a bonus per hairpin, interior-loop (stacks included) and
// multibranch-loop decomposition of a pair.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thermo {

// Decomposition kinds handed to the generic soft-constraint callback; the values are those
// of ViennaRNA's VRNA_DECOMP_PAIR_HP, _IL and _ML.
enum class Decomposition : int { Hairpin = 1, Interior = 2, Multibranch = 3 };

// (i, j, k, l, kind) -> bonus in 0.01 kcal/mol. i, j: the closing pair (1-based); for an
// interior loop k, l is the enclosed pair, for a hairpin k = i and l = j, for a multibranch
// loop k = i + 1 and l = j - 1.
using LoopCallback = std::function<int(int i, int j, int k, int l, Decomposition kind)>;

class Constraints {
 public:
  Constraints() = default;
  explicit Constraints(int length);

  // Hard constraints. Positions are 1-based.
  void forbid_pairing(int i);
  // Caller has checked the range and the minimal hairpin.
  void force_pair(int i, int j);
  bool has_hard() const { return has_hard_; }
  const std::vector<std::pair<int, int>>& forced_pairs() const { return forced_; }

  // Whether (i, j), i < j, may form, hard constraints only (the caller checks that the
  // bases can pair at all; forced pairs may be non-canonical).
  bool pair_permitted(int i, int j) const;
  // Whether (i, j) is a forced pair still permitted after all forced pairs are applied.
  bool pair_forced(int i, int j) const;
  // Calls visit(i, j) for every pair (i, j), 1 <= i < j <= n, that hard constraints exclude.
  void for_each_excluded_pair(const std::function<void(int, int)>& visit) const;

  bool unpaired_permitted(int i) const { return unpaired_run_[i] > 0; }
  // Number of consecutive positions from i on that may stay unpaired.
  int unpaired_run(int i) const { return unpaired_run_[i]; }
  // Whether all positions i..j may stay unpaired (true for an empty range).
  bool stretch_unpaired_permitted(int i, int j) const {
    return j < i || unpaired_run_[i] >= j - i + 1;
  }

  // Soft constraints.
  void add_unpaired_energy(int i, int dcal);
  bool has_unpaired_energies() const { return has_up_; }
  // Sum of the unpaired energies of positions i..j (0 for an empty range).
  int unpaired_energy(int i, int j) const {
    return (!has_up_ || j < i) ? 0 : up_prefix_[j] - up_prefix_[i - 1];
  }
  void set_callback(LoopCallback callback) { callback_ = std::move(callback); }
  bool has_callback() const { return static_cast<bool>(callback_); }
  int callback(int i, int j, int k, int l, Decomposition kind) const {
    return callback_ ? callback_(i, j, k, l, kind) : 0;
  }

 private:
  void update_runs();

  int n_ = 0;
  bool has_hard_ = false;
  bool has_up_ = false;
  std::vector<char> no_pair_;                // "x" positions
  std::vector<std::vector<int>> partners_;   // forced partners of each position
  std::vector<int> unpaired_run_;            // size n + 2
  std::vector<std::pair<int, int>> forced_;  // in the order given
  std::vector<std::pair<int, int>> active_;  // forced pairs that survive the others
  std::vector<int> up_energy_;               // per position
  std::vector<int> up_prefix_;               // prefix sums of up_energy_
  LoopCallback callback_;
};

}  // namespace thermo
