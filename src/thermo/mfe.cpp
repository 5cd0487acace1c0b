// Minimum free energy by dynamic programming over the loop decomposition (Zuker-style
// recursions with the double-dangle model), and the backtracking that recovers the
// structure, breaking ties in the same order as ViennaRNA.
#include <algorithm>
#include <stdexcept>

#include "thermo/fold_compound.hpp"
#include "thermo/gquad_enclosed.hpp"
#include "thermo/gquad_patterns.hpp"
#include "thermo/loops/energies.hpp"
#include "thermo/sequence.hpp"

namespace thermo {

namespace {

constexpr int BAND = GQUAD_MAX_BOX + 1;

// Sums that involve an impossible part stay far above any real energy (which never reaches
// INF / 2, even for thousands of nucleotides) but may dip below INF; they are impossible too.
inline int clamp_inf(int e) { return e >= INF / 2 ? INF : e; }

// min over k of a[k] + b[k]: the innermost loop of the multibranch decomposition. Built for
// several instruction sets where the toolchain can pick one at run time (not under
// ThreadSanitizer: the run-time choice is made before its runtime starts).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "sse4.1", "default")))
#endif
int min_of_sums(const int* a, const int* b, int count) {
  int best = INF;
  for (int k = 0; k < count; ++k) best = std::min(best, a[k] + b[k]);
  return best;
}

}  // namespace

// Which pairs may form: canonical pairs that constraints permit, plus forced pairs of any
// bases (scored as non-canonical), never closing a hairpin below the minimum. Without hard
// constraints the sequence alone decides, and no matrix is kept.
void FoldCompound::prepare_pair_types() {
  jindx_.assign(n_ + 2, 0);
  for (int j = 1; j <= n_ + 1; ++j) jindx_[j] = static_cast<std::size_t>(j) * (j - 1) / 2;
  ptype_.clear();
  ptype_.shrink_to_fit();
  if (!constraints_.has_hard()) return;
  const std::size_t cells = jindx_[n_] + n_ + 1;
  ptype_.assign(cells, 0);
  for (int j = 1; j <= n_; ++j)
    for (int i = std::max(1, j - n_); i + MIN_HAIRPIN < j; ++i)
      ptype_[index(i, j)] = static_cast<std::int8_t>(pair_type(s_[i], s_[j]));
  constraints_.for_each_excluded_pair([&](int i, int j) { ptype_[index(i, j)] = 0; });
  for (const auto& [i, j] : constraints_.forced_pairs())
    ptype_[index(i, j)] =
        constraints_.pair_forced(i, j) ? static_cast<std::int8_t>(type_of(i, j)) : 0;
}

// Energies of the best quadruplex for every span; G-quadruplexes ignore hard constraints.
void FoldCompound::prepare_gquads() {
  gq_.clear();
  if (!params_->model.gquad) return;
  gq_.assign(static_cast<std::size_t>(n_ + 2) * BAND, INF);
  g_run_ = gquads::g_runs(s_, n_);
  const ScaledParameters& p = *params_;
  gquads::for_each_quadruplex(g_run_, n_, [&](int i, int j, int layers, int linkers) {
    int& cell = gq_[static_cast<std::size_t>(i) * BAND + (j - i)];
    cell = std::min(cell, loops::gquad(p, layers, linkers));
  });
}

// Interior loops, bulges and stacks closed by (i, j). The enclosed pair (k, l) runs over
// columns l of the matrices, contiguous in k. Loops with up to three unpaired nucleotides
// on the 5' side, or fewer than two on the 3' side, go through the general loop function;
// the remaining ones are generic loops, evaluated here as loops::interior evaluates them
// (its tabulated length term plus the two mismatches) with the outer mismatch added once.
template <bool Soft, bool Matrix>
int FoldCompound::interior_loops_impl(int i, int j) const {
  const ScaledParameters& p = *params_;
  const int type = allowed_type(i, j);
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
    const std::int8_t* types = Matrix ? ptype_.data() + jindx_[l] : nullptr;
    const int* column = c_.data() + jindx_[l];
    const int sl = s_[l];
    const int sq = s_[l + 1];
    // type of the enclosed pair read from l to k (0 where it may not form)
    auto inner_type = [&](int k) {
      if constexpr (Matrix)
        return reverse_type(types[k]);
      else
        return pair_type(sl, s_[k]);
    };
    const int soft3 = Soft ? constraints_.unpaired_energy(l + 1, j - 1) : 0;
    int k = i + 1;
    const int k_small = u2 >= 2 ? std::min(k_last, i + 4) : k_last;
    for (; k <= k_small; ++k) {
      const int t2 = inner_type(k);
      if (!t2 || column[k] >= INF) continue;
      int e = column[k] + loops::interior(p, k - i - 1, u2, type, t2, si, sj, s_[k - 1], sq);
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
      const int t2 = inner_type(k);
      if constexpr (Soft)
        if (!t2 || column[k] >= INF) continue;
      int e = column[k] + cost[k - i - 1] + p.mismatch_interior[t2][sq][s_[k - 1]];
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
  if (ptype_.empty())
    return soft ? interior_loops_impl<true, false>(i, j) : interior_loops_impl<false, false>(i, j);
  return soft ? interior_loops_impl<true, true>(i, j) : interior_loops_impl<false, true>(i, j);
}

int FoldCompound::gquad_band(int a, int b) const {
  return (gq_.empty() || b < a || b - a >= BAND)
             ? INF
             : gq_[static_cast<std::size_t>(a) * BAND + (b - a)];
}

// A quadruplex enclosed by (i, j) as the loop's only component.
int FoldCompound::gquad_interior_loops(int i, int j) const {
  const ScaledParameters& p = *params_;
  const int closing = loops::gquad_interior_closing(p, type_of(i, j), s_[i + 1], s_[j - 1]);
  int best = INF;
  for_each_enclosed_gquad(s_, i, j, [&](int a, int b, int unpaired) {
    const int g = gquad_band(a, b);
    if (g < INF) best = std::min(best, closing + loops::interior_length(p, unpaired) + g);
    return false;
  });
  return best;
}

int FoldCompound::fill_pair(int i, int j, const int* dml_next) {
  int e = INF;
  if (constraints_.stretch_unpaired_permitted(i + 1, j - 1)) e = hairpin_energy(i, j);
  if (dml_next[j - 1] < INF) e = std::min(e, dml_next[j - 1] + multibranch_closing_energy(i, j));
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
  const int gquad_branch = loops::multibranch_stem(p, 0, -1, -1);

  // rows i and i + 1 of the two-branch multibranch parts, and row i of fml
  std::vector<int> dml_cur(n_ + 2, INF), dml_next(n_ + 2, INF), fmi(n_ + 2, INF);
  for (int i = n_ - 1; i >= 1; --i) {
    std::fill(dml_cur.begin(), dml_cur.end(), INF);
    std::fill(fmi.begin(), fmi.end(), INF);
    for (int j = i + 1; j <= n_; ++j) {
      const std::size_t ij = index(i, j);
      if (allowed_type(i, j)) c_[ij] = fill_pair(i, j, dml_next.data());

      // multibranch part with at least one branch
      int e = INF;
      if (c_[ij] < INF) {
        const int s5 = s_[i - 1];  // wraps at the ends, as the reference does
        const int s3 = s_[j + 1];
        e = c_[ij] + loops::multibranch_stem(p, type_of(i, j), s5, s3);
      }
      const int g = gquad_band(i, j);
      if (g < INF) e = std::min(e, g + gquad_branch);
      if (constraints_.unpaired_permitted(j) && fml_[index(i, j - 1)] < INF)
        e = std::min(e, fml_[index(i, j - 1)] + p.ml_base + constraints_.unpaired_energy(j, j));
      if (constraints_.unpaired_permitted(i) && fml_[index(i + 1, j)] < INF)
        e = std::min(e, fml_[index(i + 1, j)] + p.ml_base + constraints_.unpaired_energy(i, i));
      // two or more branches: fml(i, k) + fml(k + 1, j)
      const int* column = fml_.data() + jindx_[j];
      const int decomp = j - 2 >= i + 1
                             ? clamp_inf(min_of_sums(fmi.data() + i + 1, column + i + 2, j - 2 - i))
                             : INF;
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
      const int g = gquad_band(i, j);
      if (g < INF) e = std::min(e, f5_[i - 1] + g);
    }
    f5_[j] = clamp_inf(e);
  }
}

// ---------------------------------------------------------------- backtracking
//
// Each segment is resolved by the first decomposition that reproduces its energy, tried in
// the order RNAlib tries them, so that ties are broken the same way.

namespace {

[[noreturn]] void backtrack_failed(const char* where) {
  throw std::runtime_error(std::string("backtracking failed in ") + where);
}

}  // namespace

void FoldCompound::backtrack_exterior(int j, Backtrack& bt) const {
  if (j < 1) return;
  // strip unpaired 3' nucleotides
  int fij = 0;
  int fi = 0;
  do {
    fij = f5_[j];
    fi = INF;
    if (constraints_.unpaired_permitted(j)) fi = f5_[j - 1] + constraints_.unpaired_energy(j, j);
    if (--j == 0) break;
  } while (fij == fi);
  ++j;
  if (j < 2) return;
  const int s3 = j < n_ ? s_[j + 1] : -1;
  for (int u = j - 1; u >= 1; --u) {
    const int g = gquad_band(u, j);
    if (g < INF && fij == f5_[u - 1] + g) {
      bt.stack.push_back({1, u - 1, Backtrack::Exterior});
      bt.stack.push_back({u, j, Backtrack::Quad});
      return;
    }
    const std::size_t uj = index(u, j);
    if (!allowed_type(u, j) || c_[uj] >= INF) continue;
    const int s5 = u > 1 ? s_[u - 1] : -1;
    if (fij == loops::exterior_stem(*params_, type_of(u, j), s5, s3) + c_[uj] + f5_[u - 1]) {
      bt.stack.push_back({1, u - 1, Backtrack::Exterior});
      bt.stack.push_back({u, j, Backtrack::Pair});
      return;
    }
  }
  backtrack_failed("the exterior loop");
}

void FoldCompound::backtrack_multi(int i, int j, Backtrack& bt) const {
  const ScaledParameters& p = *params_;
  auto fml = [&](int a, int b) { return b < a ? INF : fml_[index(a, b)]; };
  // strip unpaired nucleotides, 3' side first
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
  if (j <= i) backtrack_failed("a multibranch loop");
  // a single branch: quadruplex, then pair
  const int g = gquad_band(i, j);
  if (g < INF && fij == g + loops::multibranch_stem(p, 0, -1, -1)) {
    bt.stack.push_back({i, j, Backtrack::Quad});
    return;
  }
  const std::size_t ij = index(i, j);
  if (allowed_type(i, j) && c_[ij] < INF &&
      fij == c_[ij] + loops::multibranch_stem(p, type_of(i, j), s_[i - 1], s_[j + 1])) {
    bt.stack.push_back({i, j, Backtrack::Pair});
    return;
  }
  // two parts
  for (int u = i + 1; u <= j - 2; ++u) {
    if (fij == fml(i, u) + fml(u + 1, j)) {
      bt.stack.push_back({i, u, Backtrack::Multi});
      bt.stack.push_back({u + 1, j, Backtrack::Multi});
      return;
    }
  }
  backtrack_failed("a multibranch loop");
}

void FoldCompound::backtrack_pair(int i, int j, Backtrack& bt) const {
  bt.structure[i - 1] = '(';
  bt.structure[j - 1] = ')';
  const int cij = c_[index(i, j)];
  // hairpin
  if (constraints_.stretch_unpaired_permitted(i + 1, j - 1) && hairpin_energy(i, j) == cij) return;
  // interior loop: 5' unpaired side growing, 3' side growing for each
  const int up5 = constraints_.unpaired_run(i + 1);
  for (int k = i + 1; k <= std::min(j - 2, i + MAXLOOP + 1); ++k) {
    if (k - i - 1 > up5) break;
    int min_l = k + 1;
    if (k + 1 + MAXLOOP + 2 + i < j + k) min_l = k + j - i - MAXLOOP - 2;
    for (int l = j - 1; l >= min_l; --l) {
      if (constraints_.unpaired_run(l + 1) < j - l - 1) break;
      const std::size_t kl = index(k, l);
      if (!allowed_type(k, l) || c_[kl] >= INF) continue;
      if (c_[kl] + interior_energy(i, j, k, l) == cij) {
        bt.stack.push_back({k, l, Backtrack::Pair});
        return;
      }
    }
  }
  // a quadruplex alone inside
  const ScaledParameters& p = *params_;
  const int closing = loops::gquad_interior_closing(p, type_of(i, j), s_[i + 1], s_[j - 1]);
  auto matches = [&](int a, int b, int unpaired) {
    const int g = gquad_band(a, b);
    if (g >= INF || closing + loops::interior_length(p, unpaired) + g != cij) return false;
    bt.stack.push_back({a, b, Backtrack::Quad});
    return true;
  };
  const bool quad = !gq_.empty() && for_each_enclosed_gquad(s_, i, j, matches);
  if (quad) return;
  // multibranch loop
  auto fml = [&](int a, int b) { return b < a ? INF : fml_[index(a, b)]; };
  const int rest = cij - multibranch_closing_energy(i, j);
  for (int r = i + 2; r < j - 2; ++r) {
    if (rest == fml(i + 1, r) + fml(r + 1, j - 1)) {
      bt.stack.push_back({i + 1, r, Backtrack::Multi});
      bt.stack.push_back({r + 1, j - 1, Backtrack::Multi});
      return;
    }
  }
  backtrack_failed("a pair");
}

std::string FoldCompound::backtrack(std::vector<GQuad>& quads) const {
  Backtrack bt;
  bt.structure.assign(n_, '.');
  bt.stack.push_back({1, n_, Backtrack::Exterior});
  while (!bt.stack.empty()) {
    const Backtrack::Item item = bt.stack.back();
    bt.stack.pop_back();
    switch (item.kind) {
      case Backtrack::Exterior:
        backtrack_exterior(item.j, bt);
        break;
      case Backtrack::Multi:
        backtrack_multi(item.i, item.j, bt);
        break;
      case Backtrack::Pair:
        backtrack_pair(item.i, item.j, bt);
        break;
      case Backtrack::Quad: {
        GQuad q;
        if (gquad_pattern(item.i, item.j, q) >= INF) backtrack_failed("a G-quadruplex");
        quads.push_back(q);
        break;
      }
    }
  }
  return std::move(bt.structure);
}

MfeResult FoldCompound::mfe() {
  fill();
  return mfe_structure_of_matrices();
}

MfeResult FoldCompound::mfe_structure_of_matrices() const {
  if (f5_.size() != static_cast<std::size_t>(n_) + 1)
    throw std::logic_error("the minimum free energy matrices have not been filled");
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
