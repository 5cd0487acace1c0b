#pragma once
// G-quadruplex patterns of a sequence: every way four runs of stacked guanines and three
// linkers fill a span exactly. The one enumeration that the minimum free energy fold (best
// quadruplex per span), the fold compound (best pattern of one span), the suboptimal
// enumeration (every pattern written out) and the partition function (their sum) share.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "thermo/constants.hpp"

namespace thermo::gquads {

// Number of consecutive guanines starting at each position (1-based, size n + 2).
inline std::vector<int> g_runs(const std::vector<std::int8_t>& codes, int n) {
  std::vector<int> run(n + 2, 0);
  for (int k = n; k >= 1; --k) run[k] = codes[k] == NUC_G ? run[k + 1] + 1 : 0;
  return run;
}

// Calls visit(layers, l0, l1, l2) for every quadruplex spanning exactly [i, j], the most
// tetrads first and then the shortest first and second linkers. `run[k]` is the number of
// consecutive guanines from k (as g_runs gives it), for every k in [i, j].
template <class Runs, class Visit>
void for_each_pattern(const Runs& run, int i, int j, Visit&& visit) {
  const int span = j - i + 1;
  if (span < GQUAD_MIN_BOX || span > GQUAD_MAX_BOX) return;
  for (int layers = std::min(run[i], GQUAD_MAX_STACK); layers >= GQUAD_MIN_STACK; --layers) {
    if (run[j - layers + 1] < layers) continue;
    const int linkers = span - 4 * layers;
    if (linkers < 3 * GQUAD_MIN_LINKER || linkers > 3 * GQUAD_MAX_LINKER) continue;
    const int max_l0 = std::min(GQUAD_MAX_LINKER, linkers - 2 * GQUAD_MIN_LINKER);
    for (int l0 = GQUAD_MIN_LINKER; l0 <= max_l0; ++l0) {
      if (run[i + layers + l0] < layers) continue;
      const int max_l1 = std::min(GQUAD_MAX_LINKER, linkers - l0 - GQUAD_MIN_LINKER);
      for (int l1 = GQUAD_MIN_LINKER; l1 <= max_l1; ++l1) {
        if (run[i + 2 * layers + l0 + l1] < layers) continue;
        const int l2 = linkers - l0 - l1;
        if (l2 > GQUAD_MAX_LINKER) continue;
        visit(layers, l0, l1, l2);
      }
    }
  }
}

// Calls visit(i, j, layers, linker_total) for every quadruplex of a sequence of n
// nucleotides (any order of spans).
template <class Visit>
void for_each_quadruplex(const std::vector<int>& run, int n, Visit&& visit) {
  for (int i = 1; i <= n; ++i) {
    for (int layers = std::min(run[i], GQUAD_MAX_STACK); layers >= GQUAD_MIN_STACK; --layers) {
      for (int l0 = GQUAD_MIN_LINKER; l0 <= GQUAD_MAX_LINKER; ++l0) {
        const int b = i + layers + l0;
        if (b > n) break;
        if (run[b] < layers) continue;
        for (int l1 = GQUAD_MIN_LINKER; l1 <= GQUAD_MAX_LINKER; ++l1) {
          const int c = b + layers + l1;
          if (c > n) break;
          if (run[c] < layers) continue;
          for (int l2 = GQUAD_MIN_LINKER; l2 <= GQUAD_MAX_LINKER; ++l2) {
            const int d = c + layers + l2;
            if (d + layers - 1 > n) break;
            if (run[d] < layers) continue;
            visit(i, d + layers - 1, layers, l0 + l1 + l2);
          }
        }
      }
    }
  }
}

}  // namespace thermo::gquads
