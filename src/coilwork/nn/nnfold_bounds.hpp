#pragma once
// The pruning layer of the reference folder: lower bounds on the energy of a candidate, so
// that the fill passes over candidates that cannot be the lowest of their cell without
// computing them. Every bound lies at or below the energy it stands for, and a candidate is
// passed over only when its bound is not below the best found so far, so the pruned fill
// picks exactly the candidate the plain recurrences pick. Bounds kept per cell are floats
// rounded towards -infinity: smaller, and still bounds.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "coilwork/nn/nn_energy.hpp"

namespace coilwork::nnfold::bounds {

inline constexpr double INF = std::numeric_limits<double>::infinity();
inline constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// How far a bound built from the same terms added in another order (or rounded to a float)
// may stray above the exact energy: rounding only, far below any energy step.
inline constexpr double MARGIN = 1e-6;

// Whether a candidate whose energy is at least `floor` may still beat `best`.
inline bool may_beat(double floor, double best) { return floor - MARGIN < best; }

// `x` as a float no greater than `x` (infinities and NaN carried over).
inline float float_below(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

// The lowest value a branch's dangling-end term can take: a stack or mismatch term, possibly
// with a dangling end added, a dangling end alone, or nothing.
double branch_term_floor(const Terms& t);

// By the number of unpaired bases of a loop between two pairs (0 to n): no stack, bulge or
// interior loop of that size is lower (`of`), and none of that size or more (`from`), given
// the lowest stack term.
struct LoopFloors {
  std::vector<double> of;
  std::vector<double> from;
};
LoopFloors loop_floors_by_size(const Terms& t, double stack_floor, int n);

// Whether every entry a stack, bulge or interior loop between two Watson-Crick pairs reads
// exists. Then such a loop never raises a missing entry, and candidates can be passed over
// by their energy alone.
bool pair_terms_complete(const Terms& t);

// What a split of a multibranch loop needs of a W cell's branches without walking them: the
// first two and last two branches, the W energies of all branches plus the dangling-end
// terms of the branches in between (both their neighbours lie in the same cell, so these do
// not depend on the split), and the unpaired bases to the right of those.
// A branch's pair as a summary keeps it: plain data, so that summaries copy as bytes.
struct BranchPair {
  std::int32_t first = 0;
  std::int32_t second = 0;

  BranchPair& operator=(const std::pair<int, int>& p) {
    first = p.first;
    second = p.second;
    return *this;
  }
  std::pair<int, int> pair() const { return {first, second}; }
};

struct BranchSummary {
  std::int32_t count = 0;
  bool walk = false;  // splits with this cell are evaluated by walking the branches
  float known = 0.0f;
  std::int32_t unpaired_middle = 0;
  BranchPair first{};
  BranchPair second{};
  BranchPair before_last{};
  BranchPair last{};

  std::pair<int, int> at(int t) const {
    if (t == 0) return first.pair();
    if (t == count - 1) return last.pair();
    if (t == 1) return second.pair();
    return before_last.pair();  // t == count - 2
  }
};
static_assert(std::is_trivially_copyable_v<BranchSummary>);

// The part of a split's lower bound that one W cell contributes: its branches' W energies
// and dangling-end terms, with the loop penalty's terms for its branches and its unpaired
// bases (`left`, `right`, `right_of_helix`), and the same without those terms where the
// cell may leave no base unpaired (`*_zero`, else +inf), for the loop penalty a + d. +inf:
// no multibranch with this cell; -inf: no bound. As the left cell of a split the first
// branch's term is known exactly; as the right cell of an exterior split the last branch
// adds no term.
struct SplitFloor {
  static constexpr float NONE = std::numeric_limits<float>::infinity();
  float left = NONE;
  float left_zero = NONE;
  float right = NONE;
  float right_zero = NONE;
  float right_of_helix = NONE;
  float right_of_helix_zero = NONE;
};

// The two halves of split floors the split scans read, kept apart so that a scan reads
// contiguous pairs of floats: by row, the floors of the cells as the left cell; by column,
// as the right cell (of an exterior or of a helix split).
struct LeftFloor {
  float with_unpaired = SplitFloor::NONE;
  float none_unpaired = SplitFloor::NONE;
};
struct RightFloor {
  float with_unpaired = SplitFloor::NONE;
  float none_unpaired = SplitFloor::NONE;
};

}  // namespace coilwork::nnfold::bounds
