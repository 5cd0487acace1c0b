// Minimum free energy by dynamic programming over the loop decomposition (Zuker-style
// recursions with the double-dangle model), and the backtracking that recovers the
// structure, breaking ties in the same order as ViennaRNA.
#include <algorithm>
#include <stdexcept>

#include "thermo/fold_compound.hpp"
#include "thermo/loops/energies.hpp"
#include "thermo/sequence.hpp"

namespace thermo {

namespace {

constexpr int BAND = GQUAD_MAX_BOX + 1;

// Sums that involve an impossible part stay far above any real energy (which never reaches
// INF / 2, even for thousands of nucleotides) but may dip below INF; they are impossible too.
inline int clamp_inf(int e) { return e >= INF / 2 ? INF : e; }

// min over k of a[k] + b[k]: the innermost loop of the multibranch decomposition. Built for
// several instruction sets where the toolchain can pick one at run time.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "sse4.1", "default")))
#endif
int min_of_sums(const int* a, const int* b, int count) {
  int best = INF;
  for (int k = 0; k < count; ++k) best = std::min(best, a[k] + b[k]);
  return best;
}

}  // namespace

// Which pairs may form: canonical pairs that constraints permit, plus forced pairs of any
// bases (scored as non-canonical), never closing a hairpin below the minimum.
void FoldCompound::prepare_pair_types() {
  jindx_.assign(n_ + 2, 0);
  for (int j = 1; j <= n_ + 1; ++j) jindx_[j] = static_cast<std::size_t>(j) * (j - 1) / 2;
  const std::size_t cells = jindx_[n_] + n_ + 1;
  ptype_.assign(cells, 0);
  for (int j = 1; j <= n_; ++j)
    for (int i = std::max(1, j - n_); i + MIN_HAIRPIN < j; ++i)
      ptype_[index(i, j)] = static_cast<std::int8_t>(pair_type(s_[i], s_[j]));
  if (constraints_.has_hard()) {
    constraints_.for_each_excluded_pair([&](int i, int j) { ptype_[index(i, j)] = 0; });
    for (const auto& [i, j] : constraints_.forced_pairs())
      ptype_[index(i, j)] =
          constraints_.pair_forced(i, j) ? static_cast<std::int8_t>(type_of(i, j)) : 0;
  }
}

// Energies of the best quadruplex for every span; G-quadruplexes ignore hard constraints.
void FoldCompound::prepare_gquads() {
  gq_.clear();
  if (!params_->model.gquad) return;
  gq_.assign(static_cast<std::size_t>(n_ + 2) * BAND, INF);
  g_run_.assign(n_ + 2, 0);
  for (int k = n_; k >= 1; --k) g_run_[k] = s_[k] == NUC_G ? g_run_[k + 1] + 1 : 0;
  const ScaledParameters& p = *params_;
  for (int i = 1; i <= n_; ++i) {
    for (int layers = std::min(g_run_[i], GQUAD_MAX_STACK); layers >= GQUAD_MIN_STACK;
         --layers) {
      for (int l0 = GQUAD_MIN_LINKER; l0 <= GQUAD_MAX_LINKER; ++l0) {
        const int b = i + layers + l0;
        if (b > n_) break;
        if (g_run_[b] < layers) continue;
        for (int l1 = GQUAD_MIN_LINKER; l1 <= GQUAD_MAX_LINKER; ++l1) {
          const int c = b + layers + l1;
          if (c > n_) break;
          if (g_run_[c] < layers) continue;
          for (int l2 = GQUAD_MIN_LINKER; l2 <= GQUAD_MAX_LINKER; ++l2) {
            const int d = c + layers + l2;
            if (d + layers - 1 > n_) break;
            if (g_run_[d] < layers) continue;
            const int j = d + layers - 1;
            int& cell = gq_[static_cast<std::size_t>(i) * BAND + (j - i)];
            cell = std::min(cell, loops::gquad(p, layers, l0 + l1 + l2));
          }
        }
      }
    }
  }
}

// Interior loops, bulges and stacks closed by (i, j). The enclosed pair (k, l) runs over
// columns l of the matrices, contiguous in k. Loops with up to three unpaired nucleotides
// on the 5' side, or fewer than two on the 3' side, go through the general loop function;
// the remaining generic loops add precomputed length terms and the two mismatches.
template <bool Soft>
int FoldCompound::interior_loops_impl(int i, int j) const {
  const ScaledParameters& p = *params_;
  const int type = ptype_[index(i, j)];
  const int si = s_[i + 1];
  const int sj = s_[j - 1];
  const int up5 = constraints_.unpaired_run(i + 1);
  const int mismatch_outer = p.mismatch_interior[type][si][sj];
  int best = INF;
  int best_generic = INF;  // generic loops without the outer mismatch
  for (int u2 = 0; u2 <= MAXLOOP; ++u2) {
    const int l = j - 1 - u2;
    if (l < i + 1 + MIN_HAIRPIN + 1) break;
    if (u2 > 0 && constraints_.unpaired_run(l + 1) < u2) break;
    const int k_last = std::min({i + 1 + MAXLOOP - u2, i + 1 + up5, l - MIN_HAIRPIN - 1});
    const std::int8_t* types = ptype_.data() + jindx_[l];
    const int* column = c_.data() + jindx_[l];
    const int sq = s_[l + 1];
    const int soft3 = Soft ? constraints_.unpaired_energy(l + 1, j - 1) : 0;
    int k = i + 1;
    const int k_small = u2 >= 2 ? std::min(k_last, i + 4) : k_last;
    for (; k <= k_small; ++k) {
      const int t2 = types[k];
      if (!t2 || column[k] >= INF) continue;
      int e = column[k] + loops::interior(p, k - i - 1, u2, type, reverse_type(t2), si, sj,
                                          s_[k - 1], sq);
      if constexpr (Soft)
        e += constraints_.unpaired_energy(i + 1, k - 1) + soft3 +
             constraints_.callback(i, j, k, l, Decomposition::Interior);
      best = std::min(best, e);
    }
    if (k > k_last) continue;
    const int* cost = p.interior_generic_cost[u2];
    // Without a pair at (k, l) the matrix holds INF and the type 0 row of the mismatch table
    // is zero, so the sum stays far above any real energy and needs no branch.
    for (; k <= k_last; ++k) {
      if constexpr (Soft)
        if (!types[k] || column[k] >= INF) continue;
      int e = column[k] + cost[k - i - 1] +
              p.mismatch_interior[reverse_type(types[k])][sq][s_[k - 1]];
      if constexpr (Soft)
        e += constraints_.unpaired_energy(i + 1, k - 1) + soft3 +
             constraints_.callback(i, j, k, l, Decomposition::Interior);
      best_generic = std::min(best_generic, e);
    }
  }
  if (best_generic < INF / 2) best = std::min(best, best_generic + mismatch_outer);
  return best;
}

int FoldCompound::interior_loops(int i, int j) const {
  const bool soft = constraints_.has_unpaired_energies() || constraints_.has_callback();
  return soft ? interior_loops_impl<true>(i, j) : interior_loops_impl<false>(i, j);
}

// A quadruplex enclosed by (i, j) as the loop's only component. At least one unpaired
// nucleotide on each side, or three on the side that has any, as the reference requires.
int FoldCompound::gquad_interior_loops(int i, int j) const {
  int best = INF;
  if (i + GQUAD_MIN_BOX >= j) return best;
  const ScaledParameters& p = *params_;
  const int type = type_of(i, j);
  const int base = loops::gquad_interior_closing(p, type, s_[i + 1], s_[j - 1]);
  auto gq = [&](int a, int b) {
    return (b - a < BAND && b >= a) ? gq_[static_cast<std::size_t>(a) * BAND + (b - a)] : INF;
  };
  auto consider = [&](int a, int b, int unpaired) {
    const int g = gq(a, b);
    if (g < INF) best = std::min(best, base + loops::interior_length(p, unpaired) + g);
  };
  // quadruplex right after i: three or more unpaired before j
  int a = i + 1;
  if (s_[a] == NUC_G && a + GQUAD_MIN_BOX < j) {
    int minq = a + GQUAD_MIN_BOX - 1;
    if (minq + 1 + MAXLOOP < j) minq = j - MAXLOOP - 1;
    int maxq = a + GQUAD_MAX_BOX + 1;
    if (maxq + 3 > j) maxq = j - 3;
    for (int b = minq; b < maxq; ++b)
      if (s_[b] == NUC_G) consider(a, b, j - b - 1);
  }
  // unpaired on both sides
  for (a = i + 2; a + GQUAD_MIN_BOX < j; ++a) {
    const int l1 = a - i - 1;
    if (l1 > MAXLOOP) break;
    if (s_[a] != NUC_G) continue;
    int minq = a + GQUAD_MIN_BOX - 1;
    if (minq + 1 + MAXLOOP - l1 < j) minq = j - MAXLOOP + l1 - 1;
    int maxq = a + GQUAD_MAX_BOX + 1;
    if (maxq >= j) maxq = j - 1;
    for (int b = minq; b < maxq; ++b)
      if (s_[b] == NUC_G) consider(a, b, l1 + j - b - 1);
  }
  // quadruplex right before j: three or more unpaired after i
  const int b = j - 1;
  if (s_[b] == NUC_G) {
    for (a = (i + 4 + GQUAD_MAX_BOX - 1 < b) ? b - GQUAD_MAX_BOX + 1 : i + 4;
         a + GQUAD_MIN_BOX - 1 < j; ++a) {
      const int l1 = a - i - 1;
      if (l1 > MAXLOOP) break;
      if (s_[a] == NUC_G) consider(a, b, l1);
    }
  }
  return best;
}

int FoldCompound::fill_pair(int i, int j, const int* dml_next) {
  int e = INF;
  if (constraints_.stretch_unpaired_permitted(i + 1, j - 1)) e = hairpin_energy(i, j);
  if (dml_next[j - 1] < INF)
    e = std::min(e, dml_next[j - 1] + multibranch_closing_energy(i, j));
  e = std::min(e, interior_loops(i, j));
  if (!gq_.empty()) e = std::min(e, gquad_interior_loops(i, j));
  return clamp_inf(e);
}

void FoldCompound::prepare() {
  prepare_pair_types();
  prepare_gquads();
}

void FoldCompound::fill() {
  const ScaledParameters& p = *params_;
  prepare();
  const std::size_t cells = jindx_[n_] + n_ + 1;
  c_.assign(cells, INF);
  fml_.assign(cells, INF);
  f5_.assign(n_ + 1, INF);
  auto gq = [&](int a, int b) {
    return (gq_.empty() || b - a >= BAND) ? INF : gq_[static_cast<std::size_t>(a) * BAND + (b - a)];
  };
  const int gquad_branch = loops::multibranch_stem(p, 0, -1, -1);

  // rows i and i + 1 of the two-branch multibranch parts, and row i of fml
  std::vector<int> dml_cur(n_ + 2, INF), dml_next(n_ + 2, INF), fmi(n_ + 2, INF);
  for (int i = n_ - 1; i >= 1; --i) {
    std::fill(dml_cur.begin(), dml_cur.end(), INF);
    std::fill(fmi.begin(), fmi.end(), INF);
    for (int j = i + 1; j <= n_; ++j) {
      const std::size_t ij = index(i, j);
      if (ptype_[ij]) c_[ij] = fill_pair(i, j, dml_next.data());

      // multibranch part with at least one branch
      int e = INF;
      if (c_[ij] < INF) {
        const int s5 = s_[i - 1];  // wraps at the ends, as the reference does
        const int s3 = s_[j + 1];
        e = c_[ij] + loops::multibranch_stem(p, type_of(i, j), s5, s3);
      }
      const int g = gq(i, j);
      if (g < INF) e = std::min(e, g + gquad_branch);
      if (constraints_.unpaired_permitted(j) && fml_[index(i, j - 1)] < INF)
        e = std::min(e, fml_[index(i, j - 1)] + p.ml_base + constraints_.unpaired_energy(j, j));
      if (constraints_.unpaired_permitted(i) && fml_[index(i + 1, j)] < INF)
        e = std::min(e, fml_[index(i + 1, j)] + p.ml_base + constraints_.unpaired_energy(i, i));
      // two or more branches: fml(i, k) + fml(k + 1, j)
      const int* column = fml_.data() + jindx_[j];
      const int decomp =
          j - 2 >= i + 1 ? clamp_inf(min_of_sums(fmi.data() + i + 1, column + i + 2, j - 2 - i)) : INF;
      dml_cur[j] = decomp;
      e = clamp_inf(std::min(e, decomp));
      fml_[ij] = e;
      fmi[j] = e;
    }
    std::swap(dml_cur, dml_next);
  }

  // exterior loop
  f5_[0] = 0;
  for (int j = 1; j <= n_; ++j) {
    int e = INF;
    if (constraints_.unpaired_permitted(j) && f5_[j - 1] < INF)
      e = f5_[j - 1] + constraints_.unpaired_energy(j, j);
    for (int i = j - 1; i >= 1; --i) {
      const std::size_t ij = index(i, j);
      if (f5_[i - 1] >= INF) continue;
      if (c_[ij] < INF) e = std::min(e, f5_[i - 1] + c_[ij] + exterior_stem_energy(i, j));
      const int g = gq(i, j);
      if (g < INF) e = std::min(e, f5_[i - 1] + g);
    }
    f5_[j] = clamp_inf(e);
  }
}

// ---------------------------------------------------------------- backtracking

namespace {

enum class Segment { Exterior, Multi, Pair, Quad };

struct Item {
  int i;
  int j;
  Segment kind;
};

}  // namespace

std::string FoldCompound::backtrack(std::vector<GQuad>& quads) const {
  const ScaledParameters& p = *params_;
  std::string structure(n_, '.');
  auto gq = [&](int a, int b) {
    return (gq_.empty() || b < a || b - a >= BAND) ? INF
                                                   : gq_[static_cast<std::size_t>(a) * BAND + (b - a)];
  };
  auto fml = [&](int a, int b) { return b < a ? INF : fml_[index(a, b)]; };
  auto fail = [](const char* where) {
    throw std::runtime_error(std::string("backtracking failed in ") + where);
  };

  std::vector<Item> stack{{1, n_, Segment::Exterior}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    int i = item.i;
    int j = item.j;
    switch (item.kind) {
      case Segment::Exterior: {
        if (j < 1) break;
        // strip unpaired 3' nucleotides
        int fij = 0;
        int fi = 0;
        do {
          fij = f5_[j];
          fi = INF;
          if (constraints_.unpaired_permitted(j))
            fi = f5_[j - 1] + constraints_.unpaired_energy(j, j);
          if (--j == 0) break;
        } while (fij == fi);
        ++j;
        if (j < 2) break;
        bool found = false;
        const int s3 = j < n_ ? s_[j + 1] : -1;
        for (int u = j - 1; u >= 1 && !found; --u) {
          const int g = gq(u, j);
          if (g < INF && fij == f5_[u - 1] + g) {
            stack.push_back({1, u - 1, Segment::Exterior});
            stack.push_back({u, j, Segment::Quad});
            found = true;
            break;
          }
          const std::size_t uj = index(u, j);
          if (!ptype_[uj] || c_[uj] >= INF) continue;
          const int s5 = u > 1 ? s_[u - 1] : -1;
          const int e = loops::exterior_stem(p, type_of(u, j), s5, s3) + c_[uj] + f5_[u - 1];
          if (fij == e) {
            stack.push_back({1, u - 1, Segment::Exterior});
            stack.push_back({u, j, Segment::Pair});
            found = true;
          }
        }
        if (!found) fail("the exterior loop");
        break;
      }
      case Segment::Multi: {
        int fij = 0;
        int fi = 0;
        do {
          fij = fml(i, j);
          fi = INF;
          if (constraints_.unpaired_permitted(j))
            fi = p.ml_base + fml(i, j - 1) + constraints_.unpaired_energy(j, j);
          if (--j == 0) break;
        } while (fij == fi);
        ++j;
        do {
          fij = fml(i, j);
          fi = INF;
          if (constraints_.unpaired_permitted(i))
            fi = p.ml_base + fml(i + 1, j) + constraints_.unpaired_energy(i, i);
          if (++i == j) break;
        } while (fij == fi);
        --i;
        if (j <= i) fail("a multibranch loop");
        const int g = gq(i, j);
        if (g < INF && fij == g + loops::multibranch_stem(p, 0, -1, -1)) {
          stack.push_back({i, j, Segment::Quad});
          break;
        }
        const std::size_t ij = index(i, j);
        if (ptype_[ij] && c_[ij] < INF &&
            fij == c_[ij] + loops::multibranch_stem(p, type_of(i, j), s_[i - 1], s_[j + 1])) {
          stack.push_back({i, j, Segment::Pair});
          break;
        }
        bool found = false;
        for (int u = i + 1; u <= j - 2; ++u) {
          if (fij == fml(i, u) + fml(u + 1, j)) {
            stack.push_back({i, u, Segment::Multi});
            stack.push_back({u + 1, j, Segment::Multi});
            found = true;
            break;
          }
        }
        if (!found) fail("a multibranch loop");
        break;
      }
      case Segment::Quad: {
        GQuad q;
        if (gquad_pattern(i, j, q) >= INF) fail("a G-quadruplex");
        quads.push_back(q);
        break;
      }
      case Segment::Pair: {
        structure[i - 1] = '(';
        structure[j - 1] = ')';
        const int cij = c_[index(i, j)];
        // hairpin
        if (constraints_.stretch_unpaired_permitted(i + 1, j - 1) && hairpin_energy(i, j) == cij)
          break;
        // interior loops
        bool found = false;
        const int up5 = constraints_.unpaired_run(i + 1);
        for (int k = i + 1; k <= std::min(j - 2, i + MAXLOOP + 1) && !found; ++k) {
          if (k - i - 1 > up5) break;
          int min_l = k + 1;
          if (k + 1 + MAXLOOP + 2 + i < j + k) min_l = k + j - i - MAXLOOP - 2;
          for (int l = j - 1; l >= min_l; --l) {
            if (constraints_.unpaired_run(l + 1) < j - l - 1) break;
            const std::size_t kl = index(k, l);
            if (!ptype_[kl] || c_[kl] >= INF) continue;
            if (c_[kl] + interior_energy(i, j, k, l) == cij) {
              stack.push_back({k, l, Segment::Pair});
              found = true;
              break;
            }
          }
        }
        if (found) break;
        if (!gq_.empty()) {
          // a quadruplex alone inside (i, j), in the reference's search order
          const int type = type_of(i, j);
          const int base = loops::gquad_interior_closing(p, type, s_[i + 1], s_[j - 1]);
          auto hit = [&](int a, int b, int unpaired) {
            const int g = gq(a, b);
            return g < INF && base + loops::interior_length(p, unpaired) + g == cij;
          };
          int a = i + 1;
          if (s_[a] == NUC_G && a + GQUAD_MIN_BOX < j) {
            int minq = a + GQUAD_MIN_BOX - 1;
            if (minq + 1 + MAXLOOP < j) minq = j - MAXLOOP - 1;
            int maxq = a + GQUAD_MAX_BOX + 1;
            if (maxq + 3 >= j) maxq = j - 3;
            for (int b = minq; b < maxq && !found; ++b)
              if (s_[b] == NUC_G && hit(a, b, j - b - 1)) {
                stack.push_back({a, b, Segment::Quad});
                found = true;
              }
          }
          for (a = i + 2; !found && a + GQUAD_MIN_BOX < j; ++a) {
            const int l1 = a - i - 1;
            if (l1 > MAXLOOP) break;
            if (s_[a] != NUC_G) continue;
            int minq = a + GQUAD_MIN_BOX - 1;
            if (minq + 1 + MAXLOOP - l1 < j) minq = j - MAXLOOP + l1 - 1;
            int maxq = a + GQUAD_MAX_BOX + 1;
            if (maxq >= j) maxq = j - 1;
            for (int b = minq; b < maxq && !found; ++b)
              if (s_[b] == NUC_G && hit(a, b, l1 + j - b - 1)) {
                stack.push_back({a, b, Segment::Quad});
                found = true;
              }
          }
          const int b = j - 1;
          if (!found && s_[b] == NUC_G) {
            for (a = i + 4; a + GQUAD_MIN_BOX - 1 < j && !found; ++a) {
              const int l1 = a - i - 1;
              if (l1 > MAXLOOP) break;
              if (s_[a] == NUC_G && hit(a, b, l1)) {
                stack.push_back({a, b, Segment::Quad});
                found = true;
              }
            }
          }
          if (found) break;
        }
        // multibranch loop
        const int rest = cij - multibranch_closing_energy(i, j);
        for (int r = i + 2; r < j - 2; ++r) {
          if (rest == fml(i + 1, r) + fml(r + 1, j - 1)) {
            stack.push_back({i + 1, r, Segment::Multi});
            stack.push_back({r + 1, j - 1, Segment::Multi});
            found = true;
            break;
          }
        }
        if (!found) fail("a pair");
        break;
      }
    }
  }
  return structure;
}

MfeResult FoldCompound::mfe() {
  fill();
  MfeResult result;
  result.energy_dcal = f5_[n_];
  result.feasible = f5_[n_] < INF;
  if (!result.feasible) {
    result.structure.assign(n_, '.');
    result.energy_dcal = INF;
    return result;
  }
  std::vector<GQuad> quads;
  result.structure = backtrack(quads);
  for (const GQuad& q : quads) write_gquad(result.structure, q);
  return result;
}

}  // namespace thermo
