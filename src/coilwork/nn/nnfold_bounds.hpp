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

// Whether every entry a loop between two Watson-Crick pairs reads exists. Then such a loop
// never raises a missing entry, and candidates can be passed over by their energy alone.
bool pair_terms_complete(const Terms& t);

// What a split of a multibranch loop needs of a W cell's branches without walking them: the
// first two and last two branches, the W energies of all branches plus the dangling-end
// terms of the branches in between (both their neighbours lie in the same cell, so these do
// not depend on the split), and the unpaired bases to the right of those.
struct BranchSummary {
  std::int32_t count = 0;
  bool walk = false;  // splits with this cell are evaluated by walking the branches
  float known = 0.0f;
  std::int32_t unpaired_middle = 0;
  std::pair<std::int32_t, std::int32_t> first{};
  std::pair<std::int32_t, std::int32_t> second{};
  std::pair<std::int32_t, std::int32_t> before_last{};
  std::pair<std::int32_t, std::int32_t> last{};

  std::pair<int, int> at(int t) const {
    if (t == 0) return first;
    if (t == count - 1) return last;
    if (t == 1) return second;
    return before_last;  // t == count - 2
  }
};

// The part of a split's lower bound that one W cell contributes. +inf: no multibranch with
// this cell; -inf: no bound. As the left cell of a split the first branch's term is known
// exactly; as the right cell of an exterior split the last branch adds no term.
struct SplitFloor {
  float as_left = std::numeric_limits<float>::infinity();
  float as_right = std::numeric_limits<float>::infinity();
  float as_right_of_helix = std::numeric_limits<float>::infinity();
  std::int32_t count = 0;
  std::int32_t unpaired = 0;       // at least, from the middle branches
  std::int32_t unpaired_left = 0;  // at least, as the left cell
};

}  // namespace coilwork::nnfold::bounds
