#pragma once
// Where a G-quadruplex may sit alone inside a base pair: the one geometry the minimum free
// energy fold, its backtracking, the suboptimal enumeration and the partition function share.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "thermo/constants.hpp"

namespace thermo {

// Calls visit(a, b, unpaired) for every span [a, b], guanines at both ends, that may hold a
// quadruplex alone inside the pair (i, j) of the 1-based codes `s`, in RNAlib's search order:
// at least one unpaired nucleotide on each side of the span, or three on the only side that
// has any, and at most MAXLOOP unpaired in all. `unpaired` counts both sides. A visit that
// returns bool stops the search by returning true; the function then returns true.
template <class Visit>
bool for_each_enclosed_gquad(const std::vector<std::int8_t>& s, int i, int j, Visit&& visit) {
  auto call = [&visit](int a, int b, int unpaired) -> bool {
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, int, int, int>, bool>)
      return visit(a, b, unpaired);
    else {
      visit(a, b, unpaired);
      return false;
    }
  };
  if (i + GQUAD_MIN_BOX >= j) return false;
  // right after i, three or more unpaired before j
  int a = i + 1;
  if (s[a] == NUC_G && a + GQUAD_MIN_BOX < j) {
    int minq = a + GQUAD_MIN_BOX - 1;
    if (minq + 1 + MAXLOOP < j) minq = j - MAXLOOP - 1;
    int maxq = a + GQUAD_MAX_BOX + 1;
    if (maxq + 3 > j) maxq = j - 3;
    for (int b = minq; b < maxq; ++b)
      if (s[b] == NUC_G && call(a, b, j - b - 1)) return true;
  }
  // unpaired on both sides
  for (a = i + 2; a + GQUAD_MIN_BOX < j; ++a) {
    const int l1 = a - i - 1;
    if (l1 > MAXLOOP) break;
    if (s[a] != NUC_G) continue;
    int minq = a + GQUAD_MIN_BOX - 1;
    if (minq + 1 + MAXLOOP - l1 < j) minq = j - MAXLOOP + l1 - 1;
    int maxq = a + GQUAD_MAX_BOX + 1;
    if (maxq >= j) maxq = j - 1;
    for (int b = minq; b < maxq; ++b)
      if (s[b] == NUC_G && call(a, b, l1 + j - b - 1)) return true;
  }
  // right before j, three or more unpaired after i
  const int b = j - 1;
  if (s[b] == NUC_G) {
    for (a = (i + 4 + GQUAD_MAX_BOX - 1 < b) ? b - GQUAD_MAX_BOX + 1 : i + 4;
         a + GQUAD_MIN_BOX - 1 < j; ++a) {
      const int l1 = a - i - 1;
      if (l1 > MAXLOOP) break;
      if (s[a] == NUC_G && call(a, b, l1)) return true;
    }
  }
  return false;
}

}  // namespace thermo
