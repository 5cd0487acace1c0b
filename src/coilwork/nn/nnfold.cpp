#include "coilwork/nn/nnfold.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "coilwork/cancel.hpp"
#include "coilwork/nn/nn_energy.hpp"
#include "coilwork/rounding.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork::nnfold {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
// How far a multibranch estimate may stray from the exact energy (rounding only, which stays
// below 1e-10 kcal/mol for any fold of realistic size).
constexpr double ESTIMATE_MARGIN = 1e-6;
// What a matrix cell holds. The library compares cells by energy and pair list only; the
// kind and the multibranch counts serve the traceback and the labels.
enum class Kind : std::uint8_t { None, Hairpin, Pair, Bifurcation };

struct Cell {
  double e = NEG_INF;
  Kind kind = Kind::None;
  std::int32_t pairs = 0;  // length of the cell's pair list
  std::int32_t a = 0;      // pairs == 1: the inner pair (a, b); pairs > 1: offset in the pool
  std::int32_t b = 0;
  std::int32_t unpaired = 0;  // multibranch label: unpaired bases and branch count
  std::int32_t branches = 0;

  bool defined() const { return e != INF && e != NEG_INF; }
};

// The "not computed" cell (energy -inf) and the "no structure" cell (energy +inf).
constexpr Cell UNSET{};
constexpr Cell NO_STRUCTURE{INF};

using PairList = std::vector<std::pair<int, int>>;

// The lowest value a branch's dangling-end term can take: a stack or mismatch term, possibly
// with a dangling end added, a dangling end alone, or nothing.
double branch_term_floor(const Terms& t) {
  const auto lowest_of = [](const auto& table) {
    double low = 0.0;
    for (double x : table)
      if (!std::isnan(x)) low = std::min(low, x);
    return low;
  };
  const double pair_terms =
      std::min({lowest_of(t.stack), lowest_of(t.internal_mm), lowest_of(t.terminal_mm)});
  const double dangle = lowest_of(t.dangling_end);
  return std::min({0.0, pair_terms + dangle, dangle});
}

// The lowest value of a loop between two pairs (stack, bulge or interior loop), given the
// lowest stack term `stack_floor` (see branch_term_floor).
double pair_loop_floor(const Terms& t, double stack_floor) {
  const auto lowest_of = [](const auto& table) {
    double low = INF;
    for (double x : table)
      if (!std::isnan(x)) low = std::min(low, x);
    return low;
  };
  double mismatch = 0.0;
  for (double x : t.terminal_mm)
    if (!std::isnan(x)) mismatch = std::min(mismatch, x);
  return std::min({stack_floor, lowest_of(t.bulge_loop) + stack_floor,
                   lowest_of(t.internal_loop) + 2.0 * mismatch, 2.0 * stack_floor});
}

// The lowest value of a loop between two pairs with `size` unpaired bases in all (0 to n),
// given the lowest stack term: a stack (0), a bulge, a 1x1 loop (2) or a larger interior
// loop (whose asymmetry penalty is never negative).
std::vector<double> loop_floors_by_size(const Terms& t, double stack_floor, int n) {
  double mismatch = 0.0;
  for (double x : t.terminal_mm)
    if (!std::isnan(x)) mismatch = std::min(mismatch, x);
  std::vector<double> out(static_cast<std::size_t>(n) + 1, INF);
  out[0] = stack_floor;
  for (int size = 1; size <= n; ++size) {
    const auto k = static_cast<std::size_t>(size);
    double low = t.bulge_loop[k] + (size == 1 ? stack_floor : 0.0);
    if (size == 2) low = std::min(low, 2.0 * stack_floor);
    if (size >= 3) low = std::min(low, t.internal_loop[k] + 2.0 * mismatch);
    out[k] = std::isnan(low) ? NEG_INF : low;
  }
  return out;
}

// Whether every entry a loop between two Watson-Crick pairs reads exists: stacks of two
// pairs, and the mismatch terms next to a pair. Then such a loop never raises a missing
// entry, and candidates can be passed over by their energy alone.
bool pair_terms_complete(const Terms& t) {
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          // pair (x, complement x) outside, (y, complement y) or a mismatch inside
          const auto k = static_cast<std::size_t>(key_index(x, a, complement_code(x), b));
          if (std::isnan(t.terminal_mm[k])) return false;
          if (std::isnan(t.stack[k]) && std::isnan(t.internal_mm[k])) return false;
          const auto both =
              static_cast<std::size_t>(key_index(x, y, complement_code(x), complement_code(y)));
          if (std::isnan(t.stack[both])) return false;
          const auto inner = static_cast<std::size_t>(key_index(a, y, b, complement_code(y)));
          if (std::isnan(t.terminal_mm[inner])) return false;
          if (std::isnan(t.stack[inner]) && std::isnan(t.internal_mm[inner])) return false;
        }
      }
    }
  }
  return true;
}

// Base codes of an upper-case sequence in a set's alphabet.
std::vector<int> encode(const std::string& upper, NNTable table) {
  std::vector<int> codes;
  codes.reserve(upper.size());
  for (char c : upper) {
    const int code = base_code(c, table);
    if (code < 0) throw std::invalid_argument(fmt::format("sequence has unfoldable bases: {}", c));
    codes.push_back(code);
  }
  return codes;
}

// One fold: the V and W matrices of the library, filled by increasing span, and their
// traceback into structure elements.
class ReferenceFold {
 public:
  ReferenceFold(const std::string& upper, double kelvin, NNTable table,
                const ForbiddenPairs& forbidden)
      : text_(upper),
        n_(static_cast<int>(upper.size())),
        params_(&nn_params(table)),
        energy_(*params_, kelvin, encode(upper, table), MissingEntry::Throw) {
    const auto nn = static_cast<std::size_t>(n_);
    v_.assign(nn * nn, UNSET);
    w_.assign(nn * nn, UNSET);
    summary_.assign(nn * nn, BranchSummary{});
    floor_by_start_.assign(nn * nn, SplitFloor{});
    v_energy_.assign(nn * nn, NEG_INF);
    next_.assign(4 * (nn + 1), n_);
    for (int p = n_ - 1; p >= 0; --p)
      for (int c = 0; c < 4; ++c)
        next_[static_cast<std::size_t>(c * (n_ + 1) + p)] =
            energy_.code(p) == c ? p : next_[static_cast<std::size_t>(c * (n_ + 1) + p + 1)];
    floor_by_end_.assign(nn * nn, SplitFloor{});
    de_floor_ = branch_term_floor(energy_.terms());
    pair_loop_floor_ = pair_loop_floor(energy_.terms(), de_floor_);
    pair_loop_exact_ = pair_terms_complete(energy_.terms());
    loop_floor_of_ = loop_floors_by_size(energy_.terms(), de_floor_, n_);
    loop_floor_from_ = loop_floor_of_;
    for (int size = n_ - 1; size >= 0; --size)
      loop_floor_from_[static_cast<std::size_t>(size)] =
          std::min(loop_floor_from_[static_cast<std::size_t>(size)],
                   loop_floor_from_[static_cast<std::size_t>(size) + 1]);
    v_row_min_.assign(nn * nn, INF);
    left_min_.assign(nn * nn, INF);
    right_min_.assign(nn * nn, INF);
    helix_right_min_.assign(nn * nn, INF);
    const auto& mb = params_->multibranch;
    if (mb[1] >= 0.0 && mb[2] >= 0.0) {  // loop terms grow with branches and unpaired bases
      exterior_loop_min_ = loop_floor(2, 0);
      helix_loop_min_ = loop_floor(3, 0) + de_floor_;
    }
    forbidden_.assign(nn * nn, 0);
    for (const auto& [i, j] : forbidden)
      if (i >= 0 && i < j && j < n_) forbidden_[idx(i, j)] = 1;
  }

  std::vector<NNElement> run() {
    if (n_ == 0) return {};
    fill();
    return elements();
  }

  // The unconstrained fill, kept for refolds.
  void fill_all() {
    if (n_ > 0) fill();
  }

  // Forbids `forbidden` in a copy of an unconstrained fill and computes again just the cells
  // whose interval [i, j] holds a forbidden pair, in fill order.
  std::vector<NNElement> refold(const ForbiddenPairs& forbidden) {
    if (n_ == 0) return {};
    // first_dirty[i]: the smallest j such that [i, j] holds a forbidden pair.
    std::vector<int> first_dirty(static_cast<std::size_t>(n_) + 1, n_);
    for (const auto& [i, j] : forbidden) {
      if (i < 0 || i >= j || j >= n_) continue;
      forbidden_[idx(i, j)] = 1;
      first_dirty[static_cast<std::size_t>(i)] =
          std::min(first_dirty[static_cast<std::size_t>(i)], j);
    }
    for (int i = n_ - 1; i >= 0; --i)
      first_dirty[static_cast<std::size_t>(i)] = std::min(
          first_dirty[static_cast<std::size_t>(i)], first_dirty[static_cast<std::size_t>(i) + 1]);
    dirty_from_ = first_dirty;
    for (int d = 4; d < n_; ++d) {
      throw_if_stop_requested();
      for (int i = 0; i + d < n_; ++i) {
        const int j = i + d;
        if (j < first_dirty[static_cast<std::size_t>(i)]) continue;
        fill_cell(i, j);
      }
    }
    return elements();
  }

  // Undoes the last refold: the cells it computed again, its forbidden pairs and its pool
  // entries take their values in `base`, the unconstrained fill this fold was copied from.
  void restore(const ReferenceFold& base) {
    for (int i = 0; i < static_cast<int>(dirty_from_.size()) - 1; ++i) {
      for (int j = dirty_from_[static_cast<std::size_t>(i)]; j < n_; ++j) {
        const std::size_t c = idx(i, j);
        v_[c] = base.v_[c];
        w_[c] = base.w_[c];
        v_energy_[c] = base.v_energy_[c];
        summary_[c] = base.summary_[c];
        floor_by_start_[c] = base.floor_by_start_[c];
        floor_by_end_[idx(j, i)] = base.floor_by_end_[idx(j, i)];
        forbidden_[c] = base.forbidden_[c];
        left_min_[c] = base.left_min_[c];
        v_row_min_[c] = base.v_row_min_[c];
        right_min_[c] = base.right_min_[c];
        helix_right_min_[c] = base.helix_right_min_[c];
      }
    }
    dirty_from_.clear();
    pool_.resize(base.pool_.size());
  }

 private:
  std::vector<NNElement> elements() const {
    const Cell& top = w(0, n_ - 1);
    if (!top.defined()) return {};  // no structure at all
    std::vector<Out> out = traceback(0, n_ - 1);
    std::vector<NNElement> result;
    result.reserve(out.size());
    for (Out& o : out) result.push_back({o.i, o.j, o.e, std::move(o.desc)});
    return result;
  }

  struct Out {
    double e;
    std::string desc;
    int i;
    int j;
  };

  std::size_t idx(int i, int j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(j);
  }
  const Cell& v(int i, int j) const { return v_[idx(i, j)]; }
  const Cell& w(int i, int j) const { return w_[idx(i, j)]; }
  // Out-of-range reads see an unset cell, which equals no computed cell.
  const Cell& w_or_unset(int i, int j) const {
    if (i < 0 || j < 0 || i >= n_ || j >= n_) return UNSET;
    return w(i, j);
  }
  bool pairs_with(int i, int j) const {
    return complement_code(energy_.code(i)) == energy_.code(j);
  }
  std::string key_text(int i, int i1, int j, int j1) const {
    const auto ch = [this](int k) { return k < 0 ? '.' : text_[static_cast<std::size_t>(k)]; };
    return fmt::format("{}{}/{}{}", ch(i), ch(i1), ch(j), ch(j1));
  }

  // The pair list of a cell, read from the cell itself or from the pool.
  std::pair<int, int> pair_at(const Cell& c, int k) const {
    if (c.pairs == 1) return {c.a, c.b};
    return pool_[static_cast<std::size_t>(c.a + k)];
  }
  bool same(const Cell& x, const Cell& y) const {
    if (!(x.e == y.e) || x.pairs != y.pairs) return false;
    for (int k = 0; k < x.pairs; ++k)
      if (pair_at(x, k) != pair_at(y, k)) return false;
    return true;
  }

  // ---- energy terms ----

  double stack_e(int i, int i1, int j, int j1) const { return energy_.stack(i, i1, j, j1); }

  int next_base(int base, int from) const {
    return next_[static_cast<std::size_t>(base * (n_ + 1) + from)];
  }

  // ---- multibranch loops ----

  // Collects the branches a cell stands for: its single pair, or, for a cell with several
  // pairs, the branches of the W cells at those pairs.
  void add_branch(const Cell& c, PairList& out) const {
    if (!c.defined() || c.pairs == 0) return;
    if (c.pairs == 1) {
      out.emplace_back(c.a, c.b);
      return;
    }
    for (int k = 0; k < c.pairs; ++k) {
      const auto [i1, j1] = pool_[static_cast<std::size_t>(c.a + k)];
      add_branch(w(i1, j1), out);
    }
  }

  // The dangling-end term of branch (i2, j2) of a multibranch loop and the unpaired bases to
  // its right, given the end j1 of the branch before it and the branch (i3, j3) after it
  // (cyclically); (i, j) is the closing pair of a helix loop. The exterior loop's last
  // branch has nothing to its right.
  struct BranchTerm {
    double de = 0.0;
    int unpaired_right = 0;
  };
  BranchTerm branch_term(int i, int j, bool exterior_last, int i2, int j2, int j1, int i3,
                         int j3) const {
    BranchTerm t;
    if (exterior_last) return t;
    // The unpaired bases on each side, the one-sided dangling end and, for a single unpaired
    // base, the alternative term; the closing pair and the branch before it see the loop
    // from the other side.
    int unpaired_left;
    std::array<int, 4> lone;
    std::array<int, 4> single;
    if (i3 == i && j3 == j) {  // the branch just before the closing pair
      unpaired_left = i2 - j1 - 1;
      t.unpaired_right = j3 - j2 - 1;
      lone = {-1, i2, j2 + 1, j2};
      single = {i3, -1, j3, j3 - 1};
    } else if (i2 == i && j2 == j) {  // the closing pair itself
      unpaired_left = j2 - j1 - 1;
      t.unpaired_right = i3 - i2 - 1;
      lone = {i2, i2 + 1, j2, -1};
      single = {i3 - 1, i3, -1, j3};
    } else {
      unpaired_left = i2 - j1 - 1;
      t.unpaired_right = i3 - j2 - 1;
      lone = {-1, i2, j2 + 1, j2};
      single = {i2 - 1, i2, j2 + 1, j2};
    }
    if (unpaired_left != 0 && t.unpaired_right != 0) {
      t.de = stack_e(i2 - 1, i2, j2 + 1, j2);
    } else if (t.unpaired_right != 0) {
      t.de = stack_e(lone[0], lone[1], lone[2], lone[3]);
      if (t.unpaired_right == 1)
        t.de = std::min(stack_e(single[0], single[1], single[2], single[3]), t.de);
    }
    return t;
  }

  // What a split needs of a W cell's branches without walking them: the first two and last
  // two branches, the sum of the branches' W energies, and the dangling-end terms and
  // unpaired bases of the branches in between (both their neighbours lie in the same cell,
  // so these do not depend on the split).
  struct BranchSummary {
    std::int32_t count = 0;
    bool walk = false;  // splits with this cell are evaluated by walking the branches
    std::pair<int, int> first{};
    std::pair<int, int> second{};
    std::pair<int, int> before_last{};
    std::pair<int, int> last{};
    double w_sum = 0.0;
    double de_middle = 0.0;
    long long unpaired_middle = 0;

    std::pair<int, int> at(int t) const {
      if (t == 0) return first;
      if (t == count - 1) return last;
      if (t == 1) return second;
      return before_last;  // t == count - 2
    }
  };

  // The part of a split's lower bound that each W cell contributes, by rows (cells (i, k))
  // and by columns (cells (k, j) at [j][k]), so a split scan reads both in memory order.
  // +inf: no multibranch with this cell; -inf: no bound. As the left cell of a split the
  // first branch's term is known exactly; as the right cell of an exterior split the last
  // branch adds no term.
  struct SplitFloor {
    double as_left = INF;
    double as_right = INF;
    double as_right_of_helix = INF;
    std::int32_t count = 0;
    std::int32_t unpaired = 0;       // at least, from the middle branches
    std::int32_t unpaired_left = 0;  // at least, as the left cell
  };

  BranchSummary summarize(const Cell& c) {
    BranchSummary s;
    scratch_.clear();
    add_branch(c, scratch_);
    const PairList& b = scratch_;
    s.count = static_cast<std::int32_t>(b.size());
    if (b.empty()) return s;
    s.first = b.front();
    s.second = b[std::min<std::size_t>(1, b.size() - 1)];
    s.before_last = b[b.size() >= 2 ? b.size() - 2 : 0];
    s.last = b.back();
    for (const auto& [i2, j2] : b) s.w_sum += w(i2, j2).e;
    try {
      for (std::size_t t = 1; t + 1 < b.size(); ++t) {
        const BranchTerm term = branch_term(-1, -1, false, b[t].first, b[t].second, b[t - 1].second,
                                            b[t + 1].first, b[t + 1].second);
        if (term.unpaired_right < 0) s.walk = true;
        s.de_middle += term.de;
        s.unpaired_middle += term.unpaired_right;
      }
    } catch (const std::runtime_error&) {
      s.walk = true;  // a missing entry: the walk raises it where the fold meets it
    }
    return s;
  }

  // An estimate of multibranch(i, k, j, helix).e from the summaries of its two W cells, equal
  // to it up to rounding (the same terms, added in another order); NaN where the split has
  // to be walked, +infinity where it forms no multibranch loop.
  double multibranch_estimate(int i, int k, int j, bool helix) const {
    const int l0 = helix ? i + 1 : i;
    const int r1 = helix ? j - 1 : j;
    const Cell& left = w(l0, k);
    const Cell& right = w(k + 1, r1);
    if (!left.defined() || !right.defined()) return INF;
    const BranchSummary& ls = summary_[idx(l0, k)];
    const BranchSummary& rs = summary_[idx(k + 1, r1)];
    const int ml = ls.count;
    const int mr = rs.count;
    if (ml + mr < 2) return INF;
    if (ls.walk || rs.walk) return NAN_VALUE;
    const int count = ml + mr + (helix ? 1 : 0);
    const auto at = [&](int t) -> std::pair<int, int> {
      if (helix && t == count - 1) return {i, j};
      return t < ml ? ls.at(t) : rs.at(t - ml);
    };
    double de = ls.de_middle + rs.de_middle;
    long long unpaired = ls.unpaired_middle + rs.unpaired_middle;
    std::array<int, 5> explicit_at{};
    int explicit_count = 0;
    const auto add_index = [&](int t) {
      for (int q = 0; q < explicit_count; ++q)
        if (explicit_at[static_cast<std::size_t>(q)] == t) return;
      explicit_at[static_cast<std::size_t>(explicit_count++)] = t;
    };
    if (ml > 0) {
      add_index(0);
      add_index(ml - 1);
    }
    if (mr > 0) {
      add_index(ml);
      add_index(ml + mr - 1);
    }
    if (helix) add_index(count - 1);
    try {
      for (int q = 0; q < explicit_count; ++q) {
        const int t = explicit_at[static_cast<std::size_t>(q)];
        const auto [i2, j2] = at(t);
        const int j1 = at((t + count - 1) % count).second;
        const auto [i3, j3] = at((t + 1) % count);
        const BranchTerm term = branch_term(i, j, t == count - 1 && !helix, i2, j2, j1, i3, j3);
        if (term.unpaired_right < 0) return NAN_VALUE;
        de += term.de;
        unpaired += term.unpaired_right;
      }
    } catch (const std::runtime_error&) {
      return NAN_VALUE;
    }
    const auto& mb = params_->multibranch;
    double e_loop =
        mb[0] + mb[1] * static_cast<double>(count) + mb[2] * static_cast<double>(unpaired);
    if (unpaired == 0) e_loop = mb[0] + mb[3];
    return e_loop + (de + (ls.w_sum + rs.w_sum));
  }

  // Whether a split, estimated at `estimate`, may still beat `bound`: estimates and exact
  // energies differ by rounding only, far less than MARGIN.
  static bool may_beat(double estimate, double bound) {
    return std::isnan(estimate) || estimate - ESTIMATE_MARGIN < bound;
  }

  // A multibranch candidate split at k: closed by (i, j) when `helix`, else an exterior
  // split of W(i, j). The energy depends on the arrangement of all its branches, with
  // dangling ends chosen per branch from its unpaired neighbours. On success, `branches`
  // holds the loop's branches (the closing pair excluded).
  Cell multibranch(int i, int k, int j, bool helix, PairList& branches) const {
    const Cell& left = helix ? w(i + 1, k) : w(i, k);
    const Cell& right = helix ? w(k + 1, j - 1) : w(k + 1, j);
    if (!left.defined() || !right.defined()) return NO_STRUCTURE;
    branches.clear();
    add_branch(left, branches);
    add_branch(right, branches);
    if (branches.size() < 2) return NO_STRUCTURE;
    if (helix) branches.emplace_back(i, j);

    const int count = static_cast<int>(branches.size());
    long long unpaired = 0;
    double e_sum = 0.0;
    for (int index = 0; index < count; ++index) {
      const auto [i2, j2] = branches[static_cast<std::size_t>(index)];
      const int j1 = branches[static_cast<std::size_t>((index + count - 1) % count)].second;
      const auto [i3, j3] = branches[static_cast<std::size_t>((index + 1) % count)];
      const BranchTerm t = branch_term(i, j, index == count - 1 && !helix, i2, j2, j1, i3, j3);
      e_sum += t.de;
      unpaired += t.unpaired_right;
      if (t.unpaired_right < 0)
        throw std::runtime_error("multibranch loop with overlapping branches");
      if (!(i2 == i && j2 == j)) e_sum += w(i2, j2).e;
    }

    const auto& mb = params_->multibranch;
    double e_loop =
        mb[0] + mb[1] * static_cast<double>(count) + mb[2] * static_cast<double>(unpaired);
    if (unpaired == 0) e_loop = mb[0] + mb[3];
    if (helix) branches.pop_back();

    Cell c;
    c.e = e_loop + e_sum;
    c.kind = Kind::Bifurcation;
    c.pairs = static_cast<std::int32_t>(branches.size());
    c.unpaired = static_cast<std::int32_t>(unpaired);
    c.branches = count;
    return c;
  }

  // Stores a multibranch cell's branches in the pool and points the cell at them.
  Cell commit(Cell c, const PairList& branches) {
    c.a = static_cast<std::int32_t>(pool_.size());
    pool_.insert(pool_.end(), branches.begin(), branches.end());
    return c;
  }

  // ---- fill ----

  Cell compute_v(int i, int j) {
    if (!pairs_with(i, j) || forbidden_[idx(i, j)]) return NO_STRUCTURE;

    bool isolated_outer = true;
    if (i != 0 && j < n_ - 1) isolated_outer = !pairs_with(i - 1, j + 1);
    const bool isolated_inner = !pairs_with(i + 1, j - 1);
    if (isolated_outer && isolated_inner) return Cell{ISOLATED_PAIR};

    Cell e1{energy_.hairpin(i, j), Kind::Hairpin};
    if (j - i == 4) return e1;

    // Every inner pair, the loop between classified as stack, bulge or interior loop.
    Cell e2 = NO_STRUCTURE;
    {
      double best = INF;
      int bi = -1;
      int bj = -1;
      const bool stack_outer = energy_.has_stack(i, i + 1, j, j - 1);
      const double outer_mismatch = energy_.outer_mismatch(i, j);
      for (int i1 = i + 1; i1 < j - 4; ++i1) {
        const int left = i1 - i - 1;
        int first_j1 = i1 + 4;
        if (pair_loop_exact_) {
          // A candidate needs V(i1, j1) + the lowest loop of its size below `best`; V is at
          // least the row's lowest, and loops of more unpaired bases are no lower than the
          // lowest of all sizes from theirs on, so the row starts where that can still hold.
          const double row_low = v_row_min_[idx(i1, j - 1)];
          int right = j - 1 - first_j1;
          while (right >= 0 &&
                 !(row_low + loop_floor_from_[static_cast<std::size_t>(left + right)] -
                       ESTIMATE_MARGIN <
                   best))
            --right;
          if (right < 0) continue;
          first_j1 = std::max(first_j1, j - 1 - right);
        }
        const int partner = complement_code(energy_.code(i1));
        const double* inner_row = &v_energy_[idx(i1, 0)];
        for (int j1 = next_base(partner, first_j1); j1 < j; j1 = next_base(partner, j1 + 1)) {
          const double inner = inner_row[j1];
          if (inner == INF) continue;  // the candidate could not win
          // No loop of this size is below loop_floor_of_: such a candidate cannot win.
          if (pair_loop_exact_ &&
              !(inner + loop_floor_of_[static_cast<std::size_t>(left + j - j1 - 1)] -
                    ESTIMATE_MARGIN <
                best))
            continue;
          const double loop = energy_.two_pair_loop(i, i1, j, j1, stack_outer, outer_mismatch);
          if (std::isnan(loop)) continue;  // a combination the model leaves out
          const double e = loop + inner;
          if (e != NEG_INF && e < best) {
            best = e;
            bi = i1;
            bj = j1;
          }
        }
      }
      if (bi >= 0) e2 = Cell{best, Kind::Pair, 1, bi, bj};
    }

    // Multibranch loops closed by (i, j).
    Cell e3 = NO_STRUCTURE;
    if (!isolated_outer || i == 0 || j == n_ - 1) {
      // Only a split below the hairpin and the inner pairs can matter.
      const double others = lowest({&e1, &e2}).e;
      const SplitFloor* left = &floor_by_start_[idx(i + 1, 0)];
      const SplitFloor* right = &floor_by_end_[idx(j - 1, 0)];
      // The lowest left and right cells of any split, and the smallest loop, first.
      const bool any_split = i + 1 < j - 1 && left_min_[idx(i + 1, j)] +
                                                      helix_right_min_[idx(i, j - 1)] +
                                                      helix_loop_min_ - ESTIMATE_MARGIN <
                                                  others;
      for (int k = i + 1; any_split && k < j - 1; ++k) {
        const double bound = std::min(others, e3.e);
        if (!floor_may_beat(left[k], right[k + 1], true, bound)) continue;
        if (!may_beat(multibranch_estimate(i, k, j, true), bound)) continue;
        const Cell c = multibranch(i, k, j, true, scratch_);
        if (c.defined() && c.e < e3.e) {
          e3 = c;
          best_branches_.swap(scratch_);
        }
      }
      if (e3.kind == Kind::Bifurcation) e3 = commit(e3, best_branches_);
    }
    return lowest({&e1, &e2, &e3});
  }

  Cell compute_w(int i, int j, const Cell& vij) {
    // Only a split below the cell's other candidates can matter.
    const double others = lowest({&w(i + 1, j), &w(i, j - 1), &vij}).e;
    Cell w4 = NO_STRUCTURE;
    const SplitFloor* left = &floor_by_start_[idx(i, 0)];
    const SplitFloor* right = &floor_by_end_[idx(j, 0)];
    // The lowest left and right cells of any split, and the smallest loop, first.
    const bool any_split =
        left_min_[idx(i, j)] + right_min_[idx(i, j)] + exterior_loop_min_ - ESTIMATE_MARGIN <
        others;
    for (int k = i + 1; any_split && k < j - 1; ++k) {
      const double bound = std::min(others, w4.e);
      if (!floor_may_beat(left[k], right[k + 1], false, bound)) continue;
      if (!may_beat(multibranch_estimate(i, k, j, false), bound)) continue;
      const Cell c = multibranch(i, k, j, false, scratch_);
      if (c.defined() && c.e < w4.e) {
        w4 = c;
        best_branches_.swap(scratch_);
      }
    }
    if (w4.kind == Kind::Bifurcation) w4 = commit(w4, best_branches_);
    return lowest({&w(i + 1, j), &w(i, j - 1), &vij, &w4});
  }

  // The first candidate of lowest energy that is not -inf; "no structure" when none is
  // below +inf.
  static Cell lowest(std::initializer_list<const Cell*> candidates) {
    Cell best = NO_STRUCTURE;
    for (const Cell* c : candidates)
      if (c->e != NEG_INF && c->e < best.e) best = *c;
    return best;
  }

  void fill_cell(int i, int j) {
    // Lowest floors of the cells (i, k) for k in [i + 1, j - 2] and (k, j) for k in
    // [i + 2, j - 1], from the cells one shorter.
    const std::size_t c = idx(i, j);
    left_min_[c] = std::min(left_min_[idx(i, j - 1)], floor_by_start_[idx(i, j - 2)].as_left);
    right_min_[c] = std::min(right_min_[idx(i + 1, j)], floor_by_start_[idx(i + 2, j)].as_right);
    helix_right_min_[c] =
        std::min(helix_right_min_[idx(i + 1, j)], floor_by_start_[idx(i + 2, j)].as_right_of_helix);
    v_[idx(i, j)] = compute_v(i, j);
    v_energy_[idx(i, j)] = v_[idx(i, j)].e;
    v_row_min_[c] = j - i == 4 ? v_energy_[c] : std::min(v_row_min_[idx(i, j - 1)], v_energy_[c]);
    w_[idx(i, j)] = compute_w(i, j, v_[idx(i, j)]);
    const BranchSummary& b = summary_[idx(i, j)] = summarize(w_[idx(i, j)]);
    SplitFloor f;
    if (w_[idx(i, j)].defined()) {
      const double known = b.w_sum + b.de_middle;
      f.count = b.count;
      f.unpaired = static_cast<std::int32_t>(std::min<long long>(b.unpaired_middle, 1 << 30));
      f.unpaired_left = f.unpaired;
      f.as_left = known + de_floor_ * static_cast<double>(std::min(b.count, 2));
      f.as_right = known + (b.count >= 2 ? de_floor_ : 0.0);
      f.as_right_of_helix = known + de_floor_ * static_cast<double>(std::min(b.count, 2));
      if (b.count >= 2 && !b.walk) {
        // The first branch of the left cell follows the loop's last branch or the closing
        // pair (never adjacent) and precedes the cell's second branch.
        try {
          const BranchTerm first = branch_term(-1, -1, false, b.first.first, b.first.second,
                                               b.last.second, b.second.first, b.second.second);
          if (first.unpaired_right >= 0) {
            f.as_left = known + first.de + de_floor_;
            f.unpaired_left = static_cast<std::int32_t>(
                std::min<long long>(b.unpaired_middle + first.unpaired_right, 1 << 30));
          }
        } catch (const std::runtime_error&) {
          // left at the plain bound; the walk raises the error where the fold meets it
        }
      }
      if (b.walk) f.as_left = f.as_right = f.as_right_of_helix = NEG_INF;
    }
    floor_by_start_[idx(i, j)] = f;
    floor_by_end_[idx(j, i)] = f;
  }

  // Lower bound of the loop term of a multibranch loop of `count` branches and at least
  // `unpaired` unpaired bases.
  double loop_floor(int count, long long unpaired) const {
    const auto& mb = params_->multibranch;
    if (mb[2] < 0.0) return NEG_INF;
    double f = mb[0] + mb[1] * static_cast<double>(count) +
               mb[2] * static_cast<double>(std::max<long long>(unpaired, 1));
    if (unpaired == 0) f = std::min(f, mb[0] + mb[3]);
    return f;
  }

  // Whether the split of the cells l and r (closed by a helix or not) may beat `bound`.
  bool floor_may_beat(const SplitFloor& l, const SplitFloor& r, bool helix, double bound) const {
    const double f = l.as_left + (helix ? r.as_right_of_helix + de_floor_ : r.as_right) +
                     loop_floor(l.count + r.count + (helix ? 1 : 0),
                                static_cast<long long>(l.unpaired_left) + r.unpaired);
    return f - ESTIMATE_MARGIN < bound;
  }

  void fill() {
    for (int d = 0; d < 4 && d < n_; ++d)
      for (int i = 0; i + d < n_; ++i) w_[idx(i, i + d)] = NO_STRUCTURE;
    for (int d = 4; d < n_; ++d) {
      throw_if_stop_requested();
      for (int i = 0; i + d < n_; ++i) fill_cell(i, i + d);
    }
  }

  // ---- traceback ----

  std::string pair_label(int i, int i1, int j, int j1) const { return key_text(i, i1, j, j1); }

  std::string label(const Cell& c, int i, int j) const {
    switch (c.kind) {
      case Kind::None:
        return "";
      case Kind::Hairpin:
        return "HAIRPIN:" + pair_label(i, i + 1, j, j - 1);
      case Kind::Bifurcation:
        return fmt::format("BIFURCATION:{}n/{}h", c.unpaired, c.branches);
      case Kind::Pair:
        break;
    }
    const int i1 = c.a;
    const int j1 = c.b;
    if (i1 == i + 1 && j1 == j - 1) {
      const bool dangling = (i > 0 && j == n_ - 1) || (i == 0 && j < n_ - 1);
      return (dangling ? "STACK_DE:" : "STACK:") + pair_label(i, i1, j, j1);
    }
    if (i1 > i + 1 && j1 == j - 1) return fmt::format("BULGE:{}", i1 - i);
    if (i1 == i + 1 && j1 < j - 1) return fmt::format("BULGE:{}", j - j1);
    if (i1 - i == 2 && j - j1 == 2) {
      // a 1x1 loop, labelled as the mismatch stack it is
      const std::string left = text_.substr(static_cast<std::size_t>(i), 3);
      std::string right = text_.substr(static_cast<std::size_t>(j1), 3);
      std::reverse(right.begin(), right.end());
      return "STACK:" + left + "/" + right;
    }
    return fmt::format("INTERIOR_LOOP:{}/{}", i1 - i, j - j1);
  }

  // Each element's energy becomes its difference to the next element's (rounded to 0.1).
  static void to_increments(std::vector<Out>& chain) {
    for (std::size_t k = 0; k < chain.size(); ++k) {
      const double next = k + 1 == chain.size() ? 0.0 : chain[k + 1].e;
      chain[k].e = round_decimals_half_even(chain[k].e - next, 1);
    }
  }

  std::vector<Out> traceback(int i, int j) const {
    const Cell s_w = w(i, j);
    if (s_w.kind != Kind::Hairpin) {
      // Move to the smallest interval that holds the same structure.
      while (same(w_or_unset(i + 1, j), s_w)) ++i;
      while (same(w_or_unset(i, j - 1), s_w)) --j;
    }
    std::vector<Out> chain;
    while (true) {
      Cell s_v = v(i, j);
      if (s_w.pairs > 1) s_v = s_w;  // multibranch structures live only in W
      chain.push_back({s_v.e, label(s_v, i, j), i, j});

      if (s_v.pairs > 1) {
        // The chain so far becomes increments; the loop's own share is then its energy
        // less what the W cells of its branches hold.
        to_increments(chain);
        double e_sum = 0.0;
        std::vector<Out> inner;
        for (int k = 0; k < s_v.pairs; ++k) {
          const auto [i1, j1] = pair_at(s_v, k);
          std::vector<Out> branch = traceback(i1, j1);
          if (!branch.empty()) {
            e_sum += w(branch.front().i, branch.front().j).e;
            for (Out& o : branch) inner.push_back(std::move(o));
          }
        }
        chain.back().e = round_decimals_half_even(chain.back().e - e_sum, 1);
        for (Out& o : inner) chain.push_back(std::move(o));
        return chain;
      }
      if (s_v.pairs == 1) {
        i = s_v.a;
        j = s_v.b;
        continue;
      }
      to_increments(chain);
      return chain;
    }
  }

  std::string text_;
  int n_;
  const NNParams* params_;  // a pointer, so a fold can be assigned over another
  Energy energy_;
  std::vector<Cell> v_;
  std::vector<Cell> w_;
  std::vector<BranchSummary> summary_;  // of each W cell's branches
  std::vector<double> left_min_;        // see fill_cell
  std::vector<double> right_min_;
  std::vector<double> helix_right_min_;
  double exterior_loop_min_ = NEG_INF;  // no loop term of an exterior split is lower
  double helix_loop_min_ = NEG_INF;     // ... of a helix split, with its closing pair's term
  std::vector<int> dirty_from_;         // of the last refold: cells (i, j >= dirty_from_[i])
  std::vector<double> v_energy_;        // V energies alone, for the inner-pair scan
  std::vector<int> next_;         // next_[c * (n + 1) + p]: first position >= p of base c, or n
  double pair_loop_floor_ = 0.0;  // no stack, bulge or interior loop is lower
  // By the unpaired bases of a loop between two pairs: no such loop is lower, and no loop
  // of that many or more is lower.
  std::vector<double> loop_floor_of_;
  std::vector<double> loop_floor_from_;
  std::vector<double> v_row_min_;  // v_row_min_[i][j]: the lowest V(i, k), k in [i + 4, j]
  bool pair_loop_exact_ = false;   // whether the set has every entry those loops read
  std::vector<SplitFloor> floor_by_start_;
  std::vector<SplitFloor> floor_by_end_;
  double de_floor_ = 0.0;  // no dangling-end term of a branch is lower
  std::vector<std::uint8_t> forbidden_;
  PairList pool_;
  PairList scratch_;
  PairList best_branches_;
};

std::string upper_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

NNTable choose_table(std::string_view upper_sequence) {
  const std::set<char> letters(upper_sequence.begin(), upper_sequence.end());
  if (letters.count('T') && letters.count('U'))
    throw std::invalid_argument("sequence mixes T and U; provide DNA or RNA, not both");
  const auto in = [](char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
  };
  if (std::all_of(letters.begin(), letters.end(), [&](char c) { return in(c, "AUCG"); }))
    return NNTable::RNA;
  std::string bad;
  for (char c : letters) {  // std::set iterates in code-point order
    if (in(c, "ATUGC")) continue;
    if (!bad.empty()) bad += ", ";
    // A control character would print as nothing: show its code.
    const auto code = static_cast<unsigned char>(c);
    bad += code < 0x20 || code == 0x7F ? fmt::format("\\x{:02x}", code) : std::string(1, c);
  }
  if (!bad.empty()) throw std::invalid_argument("sequence has unfoldable bases: " + bad);
  return NNTable::DNA;
}

NNTable table_of_type(std::string_view nucleic_type) {
  const std::string type = upper_case(nucleic_type);
  if (type == "DNA") return NNTable::DNA;
  if (type == "RNA") return NNTable::RNA;
  throw std::invalid_argument("nucleic_type must be 'dna' or 'rna'");
}

std::vector<NNElement> fold(std::string_view sequence, double temp_c,
                            std::optional<NNTable> table) {
  const std::string upper = upper_case(sequence);
  return fold_kelvin(upper, temp_c + thermo::KELVIN_OFFSET, table ? *table : choose_table(upper));
}

std::vector<NNElement> fold_kelvin(std::string_view sequence, double kelvin, NNTable table,
                                   const ForbiddenPairs& forbidden) {
  ReferenceFold f(upper_case(sequence), kelvin, table, forbidden);
  return f.run();
}

struct Refolder::State {
  ReferenceFold base;
  ReferenceFold work;  // a copy of base; each refold's cells are put back before the next
  bool copied = false;
};

Refolder::Refolder(std::string_view sequence, double kelvin, NNTable table)
    : state_(std::make_unique<State>(State{ReferenceFold(upper_case(sequence), kelvin, table, {}),
                                           ReferenceFold(std::string(), kelvin, table, {})})) {
  state_->base.fill_all();
}

Refolder::~Refolder() = default;

std::vector<NNElement> Refolder::fold(const ForbiddenPairs& forbidden) {
  if (state_->copied) {
    state_->work.restore(state_->base);
  } else {
    state_->work = state_->base;
    state_->copied = true;
  }
  return state_->work.refold(forbidden);
}

std::string dot_bracket(std::string_view sequence, const std::vector<NNElement>& elements) {
  std::string out(sequence.size(), '.');
  for (const NNElement& e : elements) {
    if (e.i >= 0 && static_cast<std::size_t>(e.i) < out.size())
      out[static_cast<std::size_t>(e.i)] = '(';
    if (e.j >= 0 && static_cast<std::size_t>(e.j) < out.size())
      out[static_cast<std::size_t>(e.j)] = ')';
  }
  return out;
}

double total_energy(const std::vector<NNElement>& elements) {
  if (elements.empty()) return INF;
  double sum = 0.0;
  for (const NNElement& e : elements) sum += e.e;
  return round_decimals_half_even(sum, 2);
}

}  // namespace coilwork::nnfold
