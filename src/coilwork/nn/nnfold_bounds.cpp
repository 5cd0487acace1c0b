#include "coilwork/nn/nnfold_bounds.hpp"

#include <algorithm>

namespace coilwork::nnfold::bounds {
namespace {

template <typename Table>
double lowest_or(const Table& table, double start) {
  double low = start;
  for (double x : table)
    if (!std::isnan(x)) low = std::min(low, x);
  return low;
}

}  // namespace

double branch_term_floor(const Terms& t) {
  const double pair_terms = std::min(
      {lowest_or(t.stack, 0.0), lowest_or(t.internal_mm, 0.0), lowest_or(t.terminal_mm, 0.0)});
  const double dangle = lowest_or(t.dangling_end, 0.0);
  return std::min({0.0, pair_terms + dangle, dangle});
}

LoopFloors loop_floors_by_size(const Terms& t, double stack_floor, int n) {
  // A stack (0), a bulge, a 1x1 loop (2) or a larger interior loop, whose asymmetry penalty
  // is never negative.
  const double mismatch = lowest_or(t.terminal_mm, 0.0);
  LoopFloors f;
  f.of.assign(static_cast<std::size_t>(n) + 1, INF);
  f.of[0] = stack_floor;
  for (int size = 1; size <= n; ++size) {
    const auto k = static_cast<std::size_t>(size);
    double low = t.bulge_loop[k] + (size == 1 ? stack_floor : 0.0);
    if (size == 2) low = std::min(low, 2.0 * stack_floor);
    if (size >= 3) low = std::min(low, t.internal_loop[k] + 2.0 * mismatch);
    f.of[k] = std::isnan(low) ? NEG_INF : low;
  }
  f.from = f.of;
  for (int size = n - 1; size >= 0; --size)
    f.from[static_cast<std::size_t>(size)] = std::min(f.from[static_cast<std::size_t>(size)],
                                                      f.from[static_cast<std::size_t>(size) + 1]);
  return f;
}

bool pair_terms_complete(const Terms& t) {
  // A loop between the pairs (x, x') and (y, y') with the bases a, b inside (x') next to
  // each: two pairs in a row stack; a bulge of one reads the stack of the two pairs; an
  // interior loop (never next to a stack) reads the terminal mismatch on both sides and, as
  // a 1x1 loop, the inner side's mismatch stack.
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      const auto both =
          static_cast<std::size_t>(key_index(x, y, complement_code(x), complement_code(y)));
      if (std::isnan(t.stack[both])) return false;
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          const auto outer = static_cast<std::size_t>(key_index(x, a, complement_code(x), b));
          if (std::isnan(t.stack[outer]) && std::isnan(t.terminal_mm[outer])) return false;
          const auto inner = static_cast<std::size_t>(key_index(a, y, b, complement_code(y)));
          if (std::isnan(t.stack[inner]) &&
              (std::isnan(t.terminal_mm[inner]) || std::isnan(t.internal_mm[inner])))
            return false;
        }
      }
    }
  }
  return true;
}

}  // namespace coilwork::nnfold::bounds
