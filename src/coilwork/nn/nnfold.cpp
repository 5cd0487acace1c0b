#include "coilwork/nn/nnfold.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "coilwork/cancel.hpp"
#include "coilwork/nn/nn_energy.hpp"
#include "coilwork/nn/nnfold_bounds.hpp"
#include "coilwork/rounding.hpp"
#include "thermo/physical_constants.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace coilwork::nnfold {
namespace {

using bounds::BranchSummary;
using bounds::LeftFloor;
using bounds::RightFloor;
using bounds::SplitFloor;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
// Loops between two pairs up to this size are scanned before the multibranch term, the
// larger ones after it, bounded by the lowest of the cell's candidates.
constexpr int SMALL_LOOP = MAX_TABLE_LOOP;

// What a matrix cell holds. The library compares cells by energy and pair list only; the
// kind serves the traceback and the labels.
enum class Kind : std::uint8_t { None, Hairpin, Pair, Bifurcation };

struct Cell {
  double e = NEG_INF;
  Kind kind = Kind::None;
  std::int32_t pairs = 0;  // length of the cell's pair list
  std::int32_t a = 0;      // pairs == 1: the inner pair (a, b); pairs > 1: its entry in the pool
  std::int32_t b = 0;

  bool defined() const { return e != INF && e != NEG_INF; }
};

// The "not computed" cell (energy -inf) and the "no structure" cell (energy +inf).
constexpr Cell UNSET{};
constexpr Cell NO_STRUCTURE{INF};

// A cell without its energy, as stored: energies live in arrays of their own, which the
// inner-pair scan reads.
struct Link {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::uint32_t pairs_kind = 0;  // pairs << 2 | kind

  static Link of(const Cell& c) {
    return {c.a, c.b,
            static_cast<std::uint32_t>(c.pairs) << 2 | static_cast<std::uint32_t>(c.kind)};
  }
  Cell with(double e) const {
    return {e, static_cast<Kind>(pairs_kind & 3u), static_cast<std::int32_t>(pairs_kind >> 2), a,
            b};
  }
};

using PairList = std::vector<std::pair<int, int>>;

// The cells (i, j), 0 <= i <= j < n, of an upper-triangular matrix, row by row.
class Triangle {
 public:
  explicit Triangle(int n) : n_(n), row_(static_cast<std::size_t>(n) + 1) {
    std::size_t at = 0;
    for (int i = 0; i <= n; ++i) {
      row_[static_cast<std::size_t>(i)] = at - static_cast<std::size_t>(i);
      at += static_cast<std::size_t>(n - i);
    }
  }
  static std::size_t cells(int n) {
    return static_cast<std::size_t>(n) * (static_cast<std::size_t>(n) + 1) / 2;
  }
  std::size_t cells() const { return cells(n_); }
  std::size_t operator()(int i, int j) const {
    return row_[static_cast<std::size_t>(i)] + static_cast<std::size_t>(j);
  }
  // Offset such that row_base(i) + j == (*this)(i, j).
  std::size_t row_base(int i) const { return row_[static_cast<std::size_t>(i)]; }

 private:
  int n_;
  std::vector<std::size_t> row_;
};

// Bytes a fold keeps per matrix cell: V and W energies and links, the branch summary and
// split floor of the pruning layer, and the forbidden flag.
constexpr std::size_t BYTES_PER_CELL = 2 * (sizeof(double) + sizeof(Link)) + sizeof(BranchSummary) +
                                       sizeof(LeftFloor) + 2 * sizeof(RightFloor) + 1;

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

// The machine's physical memory, or 0 when unknown.
std::size_t physical_memory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
#endif
  return 0;
}

[[noreturn]] void throw_out_of_memory(int n, std::size_t available) {
  const double need_mb = static_cast<double>(reference_fold_bytes(n)) / (1024.0 * 1024.0);
  throw FoldMemoryError(
      available > 0
          ? fmt::format("the reference fold of a {}-nt sequence needs about {:.0f} MB of memory; "
                        "this machine has {:.0f} MB",
                        n, need_mb, static_cast<double>(available) / (1024.0 * 1024.0))
          : fmt::format("the reference fold of a {}-nt sequence needs about {:.0f} MB of memory, "
                        "more than is available",
                        n, need_mb));
}

// A cell as a refold keeps it for later refolds: both matrices' energies and links and the
// pruning layer's summary and floors.
struct CellRecord {
  double v_e = NEG_INF;
  Link v_link;
  double w_e = NEG_INF;
  Link w_link;
  BranchSummary summary;
  LeftFloor left_floor;
  RightFloor right_floor;
  RightFloor helix_right_floor;
};

// The cells refolds computed for one set S of forbidden pairs: a cell's value depends only
// on the forbidden pairs inside its interval, so every refold whose forbidden pairs inside
// (i, j) are exactly S has the same cell (i, j). The cells that hold all of S form the
// rectangle of rows 0..last_row (the lowest i of S) and columns first_column (the highest j
// of S) to n - 1; `slot` gives each the index of its record in the memo's store, or -1
// while no refold has computed it.
struct SubsetCells {
  int first_column = 0;
  int columns = 0;
  std::vector<std::int32_t> slot;

  SubsetCells(int last_row, int first, int n)
      : first_column(first),
        columns(n - first),
        slot(static_cast<std::size_t>(last_row + 1) * static_cast<std::size_t>(n - first), -1) {}
  std::int32_t& at(int i, int j) {
    return slot[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) +
                static_cast<std::size_t>(j - first_column)];
  }
  std::size_t bytes() const { return slot.size() * sizeof(std::int32_t); }
};

// The subsets a refolder has met, by their sorted pairs, the records of their cells and the
// memory they hold.
struct RefoldMemo {
  std::map<ForbiddenPairs, SubsetCells> subsets;
  std::vector<CellRecord> records;
  std::size_t bytes = 0;

  std::size_t total_bytes() const { return bytes + records.size() * sizeof(CellRecord); }
};

// Refolds with more forbidden pairs than this compute every cell that holds one of them
// (their subsets would be too many to look up).
constexpr std::size_t MEMO_MAX_PAIRS = 6;
// The memory a refolder's subsets and their multibranch lists may hold before they are
// dropped (they are made again as refolds need them).
constexpr std::size_t MEMO_BUDGET_BYTES = std::size_t{48} << 20;
// Sequences up to this length keep refolds' cells; longer ones compute each refold's cells.
constexpr int MEMO_MAX_LENGTH = 300;

// One fold: the V and W matrices of the library, filled column by column (each cell after
// the cells it reads), and their traceback into structure elements.
//
//   V(i, j) = min(E1, E2, E3) for a pair (i, j):
//     E1  the hairpin closed by (i, j)
//     E2  min over inner pairs (i1, j1) of the stack, bulge or interior loop + V(i1, j1)
//     E3  min over splits k of the multibranch loop closed by (i, j) over W(i+1, k) and
//         W(k+1, j-1)
//   W(i, j) = min(W(i+1, j), W(i, j-1), V(i, j), W4), W4 the lowest multibranch of the
//         exterior splits W(i, k), W(k+1, j).
//
// The multibranch term sees every branch of its two W cells: its energy is the loop penalty
// plus each branch's W energy and dangling-end term. A cell's candidates are compared in
// that order, the first of lowest energy winning; -inf stands for a cell not yet computed.
// The pruning layer (the `bounds` members, see nnfold_bounds.hpp) only passes over
// candidates that cannot win.
class ReferenceFold {
 public:
  ReferenceFold(const std::string& upper, double kelvin, NNTable table,
                const ForbiddenPairs& forbidden)
      : text_(upper),
        n_(static_cast<int>(upper.size())),
        params_(&nn_params(table)),
        energy_(*params_, kelvin, encode(upper, table), MissingEntry::Throw),
        cell_(n_) {
    const std::size_t available = physical_memory();
    if (available > 0 && reference_fold_bytes(n_) > available) throw_out_of_memory(n_, available);
    try {
      const std::size_t cells = cell_.cells();
      v_e_.assign(cells, NEG_INF);
      v_link_.assign(cells, Link{});
      w_e_.assign(cells, NEG_INF);
      w_link_.assign(cells, Link{});
      forbidden_.assign(cells, 0);
      summary_.assign(cells, BranchSummary{});
      left_floor_.assign(cells, LeftFloor{});
      right_floor_.assign(cells, RightFloor{});
      helix_right_floor_.assign(cells, RightFloor{});
    } catch (const std::bad_alloc&) {
      throw_out_of_memory(n_, available);
    }
    const auto nn = static_cast<std::size_t>(n_);
    next_.assign(4 * (nn + 1), n_);
    for (int p = n_ - 1; p >= 0; --p)
      for (int c = 0; c < 4; ++c)
        next_[static_cast<std::size_t>(c * (n_ + 1) + p)] =
            energy_.code(p) == c ? p : next_[static_cast<std::size_t>(c * (n_ + 1) + p + 1)];
    for (const auto& [i, j] : forbidden)
      if (i >= 0 && i < j && j < n_) forbidden_[cell_(i, j)] = 1;
    init_bounds();
  }

  std::vector<NNElement> run() {
    if (n_ == 0) return {};
    fill();
    return elements();
  }

  // The unconstrained fill, kept for refolds.
  void fill_all() {
    if (n_ == 0) return;
    fill();
    make_prefix_lows();
  }

  int size() const { return n_; }

  // Whether the elements carry their labels (without, their desc is empty).
  void set_labels(bool labels) { labels_ = labels; }

  // The fold's structure elements (an unconstrained fill: the fold itself).
  std::vector<NNElement> result() const {
    if (n_ == 0) return {};
    return elements();
  }

  // Forbids `forbidden` in a copy of an unconstrained fill and computes again just the cells
  // whose interval [i, j] holds a forbidden pair, in fill order. With `memo`, a cell whose
  // forbidden pairs inside its interval form a set an earlier refold met is taken from it,
  // and the cells computed are kept for later refolds.
  std::vector<NNElement> refold(const ForbiddenPairs& forbidden, RefoldMemo* memo) {
    if (n_ == 0) return {};
    ForbiddenPairs pairs;
    for (const auto& [i, j] : forbidden)
      if (i >= 0 && i < j && j < n_) pairs.emplace_back(i, j);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    // first_dirty[i]: the smallest j such that [i, j] holds a forbidden pair.
    std::vector<int> first_dirty(static_cast<std::size_t>(n_) + 1, n_);
    for (const auto& [i, j] : pairs) {
      forbidden_[cell_(i, j)] = 1;
      first_dirty[static_cast<std::size_t>(i)] =
          std::min(first_dirty[static_cast<std::size_t>(i)], j);
    }
    for (int i = n_ - 1; i >= 0; --i)
      first_dirty[static_cast<std::size_t>(i)] = std::min(
          first_dirty[static_cast<std::size_t>(i)], first_dirty[static_cast<std::size_t>(i) + 1]);
    dirty_from_ = first_dirty;
    if (pairs.empty()) return elements();

    // The subsets of the forbidden pairs by bit mask (bit k: pairs[k]); none without a memo.
    std::vector<SubsetCells*> subsets;
    if (memo != nullptr && pairs.size() <= MEMO_MAX_PAIRS) {
      subsets.assign(std::size_t{1} << pairs.size(), nullptr);
      for (std::size_t mask = 1; mask < subsets.size(); ++mask) {
        ForbiddenPairs subset;
        int last_row = n_;
        int first_column = 0;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
          if (!(mask >> k & 1u)) continue;
          subset.push_back(pairs[k]);
          last_row = std::min(last_row, pairs[k].first);
          first_column = std::max(first_column, pairs[k].second);
        }
        auto it = memo->subsets.find(subset);
        if (it == memo->subsets.end()) {
          SubsetCells cells(last_row, first_column, n_);
          if (cells.bytes() > MEMO_BUDGET_BYTES / 4) continue;  // computed, not kept
          memo->bytes += cells.bytes();
          it = memo->subsets.emplace(std::move(subset), std::move(cells)).first;
        }
        subsets[mask] = &it->second;
      }
    }
    std::vector<CellRecord> no_records;
    refill(first_dirty, pairs, subsets, memo != nullptr ? memo->records : no_records);
    return elements();
  }

  // Undoes the last refold: the cells it computed again and its forbidden pairs take their
  // values in `base`, the unconstrained fill this fold was copied from. The multibranch
  // lists it added stay (a memo's cells may point at them) until drop_pool.
  void restore(const ReferenceFold& base) {
    for (int i = 0; i < static_cast<int>(dirty_from_.size()) - 1; ++i) {
      const int from = std::max(i, dirty_from_[static_cast<std::size_t>(i)]);
      if (from >= n_) continue;
      const std::size_t first = cell_(i, from);
      const std::size_t last = cell_(i, n_ - 1) + 1;
      const auto put_back = [first, last](auto& to, const auto& from_base) {
        std::copy(from_base.begin() + static_cast<std::ptrdiff_t>(first),
                  from_base.begin() + static_cast<std::ptrdiff_t>(last),
                  to.begin() + static_cast<std::ptrdiff_t>(first));
      };
      put_back(v_e_, base.v_e_);
      put_back(v_link_, base.v_link_);
      put_back(w_e_, base.w_e_);
      put_back(w_link_, base.w_link_);
      put_back(summary_, base.summary_);
      put_back(left_floor_, base.left_floor_);
      put_back(forbidden_, base.forbidden_);
    }
    // The right floors are kept by column: the cells of column j a refold computed are its
    // rows 0 to the last row dirty at j.
    int top = -1;
    for (int j = 0; j < n_ && dirty_from_.size() == static_cast<std::size_t>(n_) + 1; ++j) {
      top = last_dirty_row(dirty_from_, j, top);
      if (top < 0) continue;
      const std::size_t first = column_cell(0, j);
      const std::size_t last = column_cell(top, j) + 1;
      std::copy(base.right_floor_.begin() + static_cast<std::ptrdiff_t>(first),
                base.right_floor_.begin() + static_cast<std::ptrdiff_t>(last),
                right_floor_.begin() + static_cast<std::ptrdiff_t>(first));
      std::copy(base.helix_right_floor_.begin() + static_cast<std::ptrdiff_t>(first),
                base.helix_right_floor_.begin() + static_cast<std::ptrdiff_t>(last),
                helix_right_floor_.begin() + static_cast<std::ptrdiff_t>(first));
    }
    dirty_from_.clear();
  }

  // Drops the multibranch lists refolds added beyond those of `base`.
  void drop_pool(const ReferenceFold& base) { pool_.resize(base.pool_.size()); }
  std::size_t pool_bytes_beyond(const ReferenceFold& base) const {
    return (pool_.size() - base.pool_.size()) * sizeof(pool_.front());
  }

 private:
  struct Out {
    double e;
    std::string desc;
    int i;
    int j;
  };

  // A multibranch candidate: its cell, the loop's unpaired bases and branch count (closing
  // pair included) for the label.
  struct Multibranch {
    Cell cell = NO_STRUCTURE;
    std::int32_t unpaired = 0;
    std::int32_t branches = 0;
  };

  // ---- cells ----

  Cell v(int i, int j) const {
    const std::size_t c = cell_(i, j);
    return v_link_[c].with(v_e_[c]);
  }
  Cell w(int i, int j) const {
    const std::size_t c = cell_(i, j);
    return w_link_[c].with(w_e_[c]);
  }
  double w_energy(int i, int j) const { return w_e_[cell_(i, j)]; }
  // Index of cell (i, j), i <= j, in the arrays kept by column: column j holds rows 0 to j.
  static std::size_t column_cell(int i, int j) {
    return static_cast<std::size_t>(j) * (static_cast<std::size_t>(j) + 1) / 2 +
           static_cast<std::size_t>(i);
  }
  // Reads outside the matrix see an unset cell, which equals no computed cell.
  Cell w_or_unset(int i, int j) const {
    if (i < 0 || j < 0 || i >= n_ || j >= n_ || i > j) return UNSET;
    return w(i, j);
  }
  bool pairs_with(int i, int j) const {
    return complement_code(energy_.code(i)) == energy_.code(j);
  }
  int next_base(int base, int from) const {
    return next_[static_cast<std::size_t>(base * (n_ + 1) + from)];
  }

  // The pair list of a cell, read from the cell itself or from the pool. A multibranch
  // cell's entry in the pool starts with its label's (unpaired, branches), then its pairs.
  std::pair<int, int> pair_at(const Cell& c, int k) const {
    if (c.pairs == 1) return {c.a, c.b};
    return pool_[static_cast<std::size_t>(c.a + 1 + k)];
  }
  bool same(const Cell& x, const Cell& y) const {
    if (!(x.e == y.e) || x.pairs != y.pairs) return false;
    for (int k = 0; k < x.pairs; ++k)
      if (pair_at(x, k) != pair_at(y, k)) return false;
    return true;
  }

  // Stores a multibranch candidate's branches in the pool and points its cell at them.
  Cell commit(const Multibranch& m, const PairList& branches) {
    Cell c = m.cell;
    c.a = static_cast<std::int32_t>(pool_.size());
    pool_.emplace_back(m.unpaired, m.branches);
    pool_.insert(pool_.end(), branches.begin(), branches.end());
    return c;
  }

  // ---- the multibranch term ----

  // Collects the branches a cell stands for: its single pair, or, for a cell with several
  // pairs, the branches of the W cells at those pairs.
  void add_branch(const Cell& c, PairList& out) const {
    if (!c.defined() || c.pairs == 0) return;
    if (c.pairs == 1) {
      out.emplace_back(c.a, c.b);
      return;
    }
    for (int k = 0; k < c.pairs; ++k) {
      const auto [i1, j1] = pair_at(c, k);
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
  // Inlined: the split scans call it for every branch they estimate or walk.
  [[gnu::always_inline]] BranchTerm branch_term(int i, int j, bool exterior_last, int i2, int j2,
                                                int j1, int i3, int j3) const {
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
      t.de = mismatch_term(i2, j2);
    } else if (t.unpaired_right != 0) {
      t.de =
          lone[0] == -1 ? dangle_term(i2, j2) : energy_.stack(lone[0], lone[1], lone[2], lone[3]);
      if (t.unpaired_right == 1) {
        const double alone = single[0] == i2 - 1 && single[1] == i2 && single[2] == j2 + 1
                                 ? mismatch_term(i2, j2)
                                 : energy_.stack(single[0], single[1], single[2], single[3]);
        t.de = std::min(alone, t.de);
      }
    }
    return t;
  }

  // The terms of branch (i2, j2) that depend on it alone, from the tables where they hold a
  // number (NaN: a missing entry, which the energy function raises or passes on as it will).
  double mismatch_term(int i2, int j2) const {
    if (!mismatch_.empty()) {
      const double e = mismatch_[cell_(i2, j2)];
      if (!std::isnan(e)) return e;
    }
    return energy_.stack(i2 - 1, i2, j2 + 1, j2);
  }
  double dangle_term(int i2, int j2) const {
    if (!dangle_.empty()) {
      const double e = dangle_[cell_(i2, j2)];
      if (!std::isnan(e)) return e;
    }
    return energy_.stack(-1, i2, j2 + 1, j2);
  }

  // Fills the tables of mismatch_term and dangle_term for the pairs that can close a helix.
  void make_branch_tables() {
    mismatch_.clear();
    dangle_.clear();
    if (n_ > MEMO_MAX_LENGTH) return;  // longer folds ask the energy function each time
    mismatch_.assign(cell_.cells(), NAN_VALUE);
    dangle_.assign(cell_.cells(), NAN_VALUE);
    const auto term = [this](int i, int i1, int j, int j1) {
      try {
        return energy_.stack(i, i1, j, j1);
      } catch (const std::runtime_error&) {
        return NAN_VALUE;  // asked again when needed, so that it raises there
      }
    };
    for (int i2 = 0; i2 < n_; ++i2)
      for (int j2 = i2 + 1; j2 < n_; ++j2) {
        if (!pairs_with(i2, j2)) continue;
        const std::size_t c = cell_(i2, j2);
        mismatch_[c] = term(i2 - 1, i2, j2 + 1, j2);
        dangle_[c] = term(-1, i2, j2 + 1, j2);
      }
  }

  // The loop penalty: a + b per branch + c per unpaired base, or a + d with none unpaired.
  double multibranch_loop(int count, long long unpaired) const {
    const auto& mb = params_->multibranch;
    if (unpaired == 0) return mb[0] + mb[3];
    return mb[0] + mb[1] * static_cast<double>(count) + mb[2] * static_cast<double>(unpaired);
  }

  // The multibranch loop of the split at k: closed by (i, j) when `helix` (over W(i+1, k)
  // and W(k+1, j-1)), else an exterior split of W(i, j) (over W(i, k) and W(k+1, j)). On
  // success, `branches` holds the loop's branches (the closing pair excluded).
  Multibranch multibranch(int i, int k, int j, bool helix, PairList& branches) const {
    const Cell left = helix ? w(i + 1, k) : w(i, k);
    const Cell right = helix ? w(k + 1, j - 1) : w(k + 1, j);
    if (!left.defined() || !right.defined()) return {};
    branches.clear();
    add_branch(left, branches);
    add_branch(right, branches);
    if (branches.size() < 2) return {};
    if (helix) branches.emplace_back(i, j);

    const int count = static_cast<int>(branches.size());
    long long unpaired = 0;
    double e_sum = 0.0;
    for (int index = 0; index < count; ++index) {
      const auto [i2, j2] = branches[static_cast<std::size_t>(index)];
      const int j1 = branches[static_cast<std::size_t>(index == 0 ? count - 1 : index - 1)].second;
      const auto [i3, j3] = branches[static_cast<std::size_t>(index + 1 == count ? 0 : index + 1)];
      const BranchTerm t = branch_term(i, j, index == count - 1 && !helix, i2, j2, j1, i3, j3);
      e_sum += t.de;
      unpaired += t.unpaired_right;
      if (t.unpaired_right < 0)
        throw std::runtime_error("multibranch loop with overlapping branches");
      if (!(i2 == i && j2 == j)) e_sum += w_energy(i2, j2);
    }
    if (helix) branches.pop_back();

    Multibranch m;
    m.cell.e = multibranch_loop(count, unpaired) + e_sum;
    m.cell.kind = Kind::Bifurcation;
    m.cell.pairs = static_cast<std::int32_t>(branches.size());
    m.unpaired = static_cast<std::int32_t>(unpaired);
    m.branches = count;
    return m;
  }

  // The lowest multibranch over the splits of (i, j) (E3 when `helix`, else W4); its
  // branches are left in best_branches_. `others` is the lowest of the cell's other
  // candidates, which a split must beat to matter.
  Multibranch lowest_multibranch(int i, int j, bool helix, double others) {
    Multibranch best;
    if (!any_split_may_beat(i, j, helix, others)) return best;
    const int l0 = helix ? i + 1 : i;
    const LeftFloor* left = left_floor_.data() + cell_.row_base(l0);
    const RightFloor* right = helix ? helix_right_floor_.data() + column_cell(0, j - 1)
                                    : right_floor_.data() + column_cell(0, j);
    const int count = splits_below(left, right, helix, i + 1, j - 1, others);
    for (int c = 0; c < count; ++c) {
      const int k = split_candidates_[static_cast<std::size_t>(c)];
      const double bound = std::min(others, best.cell.e);
      if (!split_may_beat(left[k], right[k + 1], helix, bound)) continue;
      if (!estimate_may_beat(multibranch_estimate(i, k, j, helix), bound)) continue;
      const Multibranch m = multibranch(i, k, j, helix, scratch_);
      if (m.cell.defined() && m.cell.e < best.cell.e) {
        best = m;
        best_branches_.swap(scratch_);
      }
    }
    return best;
  }

  // ---- V: pairs (i, j) ----

  // E1: the hairpin closed by (i, j).
  Cell hairpin(int i, int j) const { return {energy_.hairpin(i, j), Kind::Hairpin}; }

  // An inner pair of E2 with its energy; of equal energies the first in (i1, j1) order wins.
  struct InnerPair {
    double e = INF;
    int i1 = -1;
    int j1 = -1;

    bool beaten_by(double e2, int a, int b) const {
      return e2 < e || (e2 == e && (a < i1 || (a == i1 && b < j1)));
    }
    Cell cell() const { return i1 < 0 ? NO_STRUCTURE : Cell{e, Kind::Pair, 1, i1, j1}; }
  };

  // E2 over the inner pairs (i1, j1) of (i, j) whose loop (stack, bulge or interior loop)
  // has between min_size and max_size unpaired bases; only candidates that may reach
  // `bound` matter.
  void two_pair_loops(int i, int j, int min_size, int max_size, double bound,
                      InnerPair& best) const {
    const bool stack_outer = energy_.has_stack(i, i + 1, j, j - 1);
    const double outer_mismatch = energy_.outer_mismatch(i, j);
    int last_i1 = std::min(j - MIN_PAIR_SPAN - 1, i + 1 + max_size);
    // Every V inside (i, j) is at least W(i + 1, j - 1), so rows whose loops are larger than
    // the largest that may reach the bound with it hold no candidate (the rows' own lows
    // would pass them over one by one).
    if (pair_loop_exact_)
      last_i1 = std::min(last_i1, i + 1 + largest_inner_loop(i, j, std::min(bound, best.e)));
    for (int i1 = i + 1; i1 <= last_i1; ++i1) {
      const int left = i1 - i - 1;
      const int last_j1 = j - 1 - std::max(0, min_size - left);
      const int first_j1 = std::max({i1 + MIN_PAIR_SPAN, j - 1 - (max_size - left),
                                     first_inner_end(i1, left, j, std::min(bound, best.e))});
      if (first_j1 > last_j1) continue;
      const int partner = complement_code(energy_.code(i1));
      const double* inner_row = v_e_.data() + cell_.row_base(i1);
      for (int j1 = next_base(partner, first_j1); j1 <= last_j1; j1 = next_base(partner, j1 + 1)) {
        const double inner = inner_row[j1];
        if (!inner_may_reach(inner, left + j - j1 - 1, std::min(bound, best.e))) continue;
        const double loop = energy_.two_pair_loop(i, i1, j, j1, stack_outer, outer_mismatch);
        if (std::isnan(loop)) continue;  // a combination the model leaves out
        const double e = loop + inner;
        if (e != NEG_INF && best.beaten_by(e, i1, j1)) best = {e, i1, j1};
      }
    }
  }

  Cell compute_v(int i, int j) {
    if (!pairs_with(i, j) || forbidden_[cell_(i, j)]) return NO_STRUCTURE;

    bool isolated_outer = true;
    if (i != 0 && j < n_ - 1) isolated_outer = !pairs_with(i - 1, j + 1);
    const bool isolated_inner = !pairs_with(i + 1, j - 1);
    if (isolated_outer && isolated_inner) return Cell{ISOLATED_PAIR};

    const Cell e1 = hairpin(i, j);
    if (j - i == 4) return e1;
    // E2 in two passes when the loops can be bounded: the small loops, then, once E3 is
    // known, the large loops that may still reach the lowest of E1, E2 and E3.
    InnerPair e2;
    if (pair_loop_exact_) seed_with_stack(i, j, e2);
    two_pair_loops(i, j, 0, pair_loop_exact_ ? SMALL_LOOP : n_, INF, e2);
    Multibranch e3;
    if (!isolated_outer || i == 0 || j == n_ - 1)
      e3 = lowest_multibranch(i, j, true, std::min(e1.e, e2.e));
    if (pair_loop_exact_) {
      const double bound = std::min({e1.e, e2.e, e3.cell.e});
      two_pair_loops(i, j, SMALL_LOOP + 1, largest_inner_loop(i, j, bound), bound, e2);
    }
    const Cell e2_cell = e2.cell();
    const auto [best, which] = lowest({&e1, &e2_cell, &e3.cell});
    return which == 2 ? commit(e3, best_branches_) : best;
  }

  // ---- W: intervals [i, j] ----

  // W(i, j) and which candidate it is (0: W(i + 1, j), 1: W(i, j - 1), 2: V, 3: W4).
  std::pair<Cell, int> compute_w(int i, int j, const Cell& vij) {
    const Cell w1 = w(i + 1, j);
    const Cell w2 = w(i, j - 1);
    const Multibranch w4 = lowest_multibranch(i, j, false, lowest({&w1, &w2, &vij}).first.e);
    const auto [best, which] = lowest({&w1, &w2, &vij, &w4.cell});
    return {which == 3 ? commit(w4, best_branches_) : best, which};
  }

  // The first candidate of lowest energy that is not -inf, with its position; "no
  // structure" (position -1) when none is below +inf.
  static std::pair<Cell, int> lowest(std::initializer_list<const Cell*> candidates) {
    std::pair<Cell, int> best{NO_STRUCTURE, -1};
    int at = 0;
    for (const Cell* c : candidates) {
      if (c->e != NEG_INF && c->e < best.first.e) best = {*c, at};
      ++at;
    }
    return best;
  }

  // ---- fill ----

  // Every cell by increasing j and, within a column, decreasing i.
  void fill() {
    start_fill();
    for (int j = 0; j < n_; ++j) {
      throw_if_stop_requested();
      start_column(j);
      for (int i = j; i >= 0; --i) {
        enter_cell(i, j);
        if (j - i < MIN_PAIR_SPAN) {
          w_e_[cell_(i, j)] = INF;  // no structure
        } else {
          compute_cell(i, j);
        }
      }
    }
  }

  // V(i, j) and W(i, j) with the pruning layer's record of the W cell.
  void compute_cell(int i, int j) {
    const std::size_t c = cell_(i, j);
    const Cell vij = compute_v(i, j);
    v_e_[c] = vij.e;
    v_link_[c] = Link::of(vij);
    const auto [wij, which] = compute_w(i, j, vij);
    w_e_[c] = wij.e;
    w_link_[c] = Link::of(wij);
    if (which == 0 || which == 1) {
      if (which == 0) {
        copy_bounds(i + 1, j, i, j);
      } else {
        copy_bounds(i, j - 1, i, j);
      }
    } else {
      record_w(i, j, wij);
    }
  }

  void save_cell(int i, int j, CellRecord& r) const {
    const std::size_t c = cell_(i, j);
    const std::size_t by_column = column_cell(i, j);
    r = {v_e_[c],
         v_link_[c],
         w_e_[c],
         w_link_[c],
         summary_[c],
         left_floor_[c],
         right_floor_[by_column],
         helix_right_floor_[by_column]};
  }
  void load_cell(const CellRecord& r, int i, int j) {
    const std::size_t c = cell_(i, j);
    const std::size_t by_column = column_cell(i, j);
    v_e_[c] = r.v_e;
    v_link_[c] = r.v_link;
    w_e_[c] = r.w_e;
    w_link_[c] = r.w_link;
    summary_[c] = r.summary;
    left_floor_[c] = r.left_floor;
    right_floor_[by_column] = r.right_floor;
    helix_right_floor_[by_column] = r.helix_right_floor;
  }

  // A refold's fill: only the cells (i, j >= first_dirty[i]) can differ from the
  // unconstrained fill. The columns before the first of them are passed over (the running
  // minima take in their cells at once); from there on every cell feeds the pruning layer,
  // and each dirty one is taken from the memo subset of the forbidden pairs inside it
  // (`subsets` by bit mask over `pairs`, empty: no memo) or computed and kept there.
  void refill(const std::vector<int>& first_dirty, const ForbiddenPairs& pairs,
              const std::vector<SubsetCells*>& subsets, std::vector<CellRecord>& records) {
    int first_column = n_;
    for (const auto& p : pairs) first_column = std::min(first_column, p.second);
    start_fill();
    pass_columns(first_column);
    // The forbidden pairs inside (i, j) by bit mask: those ending at or before j (by column)
    // and starting at or after i (by row).
    std::vector<std::size_t> row_mask;
    std::size_t column_mask = 0;
    if (!subsets.empty()) {
      row_mask.assign(static_cast<std::size_t>(n_) + 1, 0);
      for (std::size_t k = 0; k < pairs.size(); ++k)
        row_mask[static_cast<std::size_t>(pairs[k].first)] |= std::size_t{1} << k;
      for (int i = n_ - 1; i >= 0; --i)
        row_mask[static_cast<std::size_t>(i)] |= row_mask[static_cast<std::size_t>(i) + 1];
    }
    int top = -1;
    for (int j = first_column; j < n_; ++j) {
      throw_if_stop_requested();
      start_column(j);
      for (std::size_t k = 0; k < pairs.size(); ++k)
        if (pairs[k].second == j) column_mask |= std::size_t{1} << k;
      // Rows below the last dirty one keep the unconstrained fill's cells; the running
      // minima take in their floors at once, and their left floors when they are read.
      top = last_dirty_row(first_dirty, j, top);
      pass_clean_rows(top, j);
      if (top + 1 <= j - 2) catch_up_left(top + 1, j - 2);
      for (int i = top; i >= 0; --i) {
        enter_cell(i, j);
        if (j - i >= MIN_PAIR_SPAN) {
          SubsetCells* kept = nullptr;
          if (!subsets.empty()) {
            kept = subsets[column_mask & row_mask[static_cast<std::size_t>(i)]];
          }
          std::int32_t* slot = kept != nullptr ? &kept->at(i, j) : nullptr;
          if (slot != nullptr && *slot >= 0) {
            load_cell(records[static_cast<std::size_t>(*slot)], i, j);
          } else {
            compute_cell(i, j);
            if (slot != nullptr) {
              *slot = static_cast<std::int32_t>(records.size());
              save_cell(i, j, records.emplace_back());
            }
          }
        }
      }
    }
  }

  // The last row i <= j whose cell (i, j) a refold with dirty rows `first_dirty` computes
  // (-1: none), given that of column j - 1 (the rows only grow with the column).
  static int last_dirty_row(const std::vector<int>& first_dirty, int j, int previous) {
    int top = std::max(previous, -1);
    while (top + 1 <= j && first_dirty[static_cast<std::size_t>(top) + 1] <= j) ++top;
    return top;
  }

  // The pruning layer's running state as the fill leaves it after columns 0..columns - 1,
  // from the cells already in place: row minima of V and of the left floors, and the last
  // column's W energies, summaries and right floors.
  void pass_columns(int columns) {
    if (columns <= 0) return;
    if (!v_prefix_.empty()) {
      // The unconstrained fill's row lows, read from its tables: the cells of these columns
      // are the fill's.
      for (int i = 0; i < columns; ++i) {
        const auto row = static_cast<std::size_t>(i);
        if (columns - 2 >= i) v_row_min_[row] = v_prefix_[cell_(i, columns - 2)];
        if (columns - 3 >= i) left_min_[row] = left_prefix_[cell_(i, columns - 3)];
        left_done_[row] = std::max(i - 1, columns - 3);
      }
      return;
    }
    const double with_extra = std::min(0.0, params_->multibranch[1]);
    const double none_extra = params_->multibranch[3];
    for (int i = 0; i < columns; ++i) {
      const std::size_t base = cell_.row_base(i);
      double& v_min = v_row_min_[static_cast<std::size_t>(i)];
      for (int k = i + MIN_PAIR_SPAN; k <= columns - 2; ++k)
        v_min = std::min(v_min, v_e_[base + k]);
      double& left = left_min_[static_cast<std::size_t>(i)];
      for (int k = i; k <= columns - 3; ++k) {
        const LeftFloor& f = left_floor_[base + k];
        left = std::min({left, static_cast<double>(f.with_unpaired) + with_extra,
                         static_cast<double>(f.none_unpaired) + none_extra});
      }
      left_done_[static_cast<std::size_t>(i)] = std::max(i - 1, columns - 3);
    }
  }

  // The tables pass_columns reads, made after the unconstrained fill (sequences up to the
  // memo's length only): by cell (i, m), the lowest V(i, k) and the lowest left floor of row
  // i (with its loop terms) over k <= m, taken in the order pass_columns takes them.
  void make_prefix_lows() {
    v_prefix_.clear();
    left_prefix_.clear();
    if (n_ > MEMO_MAX_LENGTH) return;
    v_prefix_.assign(cell_.cells(), INF);
    left_prefix_.assign(cell_.cells(), INF);
    const double with_extra = std::min(0.0, params_->multibranch[1]);
    const double none_extra = params_->multibranch[3];
    for (int i = 0; i < n_; ++i) {
      const std::size_t base = cell_.row_base(i);
      double v_min = INF;
      double left = INF;
      for (int k = i; k < n_; ++k) {
        if (k >= i + MIN_PAIR_SPAN) v_min = std::min(v_min, v_e_[base + k]);
        const LeftFloor& f = left_floor_[base + k];
        left = std::min({left, static_cast<double>(f.with_unpaired) + with_extra,
                         static_cast<double>(f.none_unpaired) + none_extra});
        v_prefix_[base + k] = v_min;
        left_prefix_[base + k] = left;
      }
    }
  }

  // ---- traceback ----

  std::vector<NNElement> elements() const {
    if (!w(0, n_ - 1).defined()) return {};  // no structure at all
    std::vector<Out> out = traceback(0, n_ - 1);
    std::vector<NNElement> result;
    result.reserve(out.size());
    for (Out& o : out) result.push_back({o.i, o.j, o.e, std::move(o.desc)});
    return result;
  }

  std::string pair_label(int i, int i1, int j, int j1) const {
    const auto ch = [this](int k) { return k < 0 ? '.' : text_[static_cast<std::size_t>(k)]; };
    return fmt::format("{}{}/{}{}", ch(i), ch(i1), ch(j), ch(j1));
  }

  std::string label(const Cell& c, int i, int j) const {
    switch (c.kind) {
      case Kind::None:
        return "";
      case Kind::Hairpin:
        return "HAIRPIN:" + pair_label(i, i + 1, j, j - 1);
      case Kind::Bifurcation: {
        const auto [unpaired, branches] = pool_[static_cast<std::size_t>(c.a)];
        return fmt::format("BIFURCATION:{}n/{}h", unpaired, branches);
      }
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
      chain.push_back({s_v.e, labels_ ? label(s_v, i, j) : std::string(), i, j});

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
            e_sum += w_energy(branch.front().i, branch.front().j);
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

  // ---- pruning layer ----
  //
  // Inner pairs: V(i1, j1) is at least the lowest V of its row so far, and a loop of s
  // unpaired bases at least loops_.of[s]; a scan of a row starts where a candidate can
  // still go below the best. Splits: a split is at least the floors of its two W cells plus
  // the lowest loop penalty of its branch and unpaired counts (SplitFloor); before that, the
  // lowest floors of any split of the cell, kept as running minima by row and column; and
  // when a split passes the floors, its estimate from the two cells' branch summaries,
  // which equals its energy up to rounding.

  void init_bounds() {
    de_floor_ = bounds::branch_term_floor(energy_.terms());
    pair_loop_exact_ = bounds::pair_terms_complete(energy_.terms());
    loops_ = bounds::loop_floors_by_size(energy_.terms(), de_floor_, n_);
    make_size_table();
    make_branch_tables();
  }

  void start_fill() {
    const auto nn = static_cast<std::size_t>(n_);
    v_row_min_.assign(nn, INF);
    left_min_.assign(nn, INF);
    left_done_.resize(nn + 1);
    for (std::size_t i = 0; i <= nn; ++i) left_done_[i] = static_cast<int>(i) - 1;
    split_candidates_.assign(nn + 1, 0);
  }

  // Column j starts: rows take V(i, j - 1) into their minima, and the column of floors
  // just finished becomes the previous one.
  void start_column(int j) {
    for (int i = 0; i + MIN_PAIR_SPAN <= j - 1; ++i) {
      double& m = v_row_min_[static_cast<std::size_t>(i)];
      m = std::min(m, v_e_[cell_(i, j - 1)]);
    }
    right_min_ = INF;
    helix_right_min_ = INF;
  }

  // Before cell (i, j): the running minima take in the floors the cell's scans may use.
  void enter_cell(int i, int j) {
    if (j - 2 >= i) catch_up_left(i, j - 2);
    if (i + 2 <= j) take_right(right_min_, right_floor_[column_cell(i + 2, j)]);
    if (i + 2 <= j - 1) take_right(helix_right_min_, helix_right_floor_[column_cell(i + 2, j - 1)]);
  }

  static void take_right(double& m, const RightFloor& f) {
    m = std::min({m, static_cast<double>(f.with_unpaired), static_cast<double>(f.none_unpaired)});
  }

  // Row i's lowest left floor takes in the cells (i, k) up to k = `through`.
  void catch_up_left(int i, int through) {
    int& done = left_done_[static_cast<std::size_t>(i)];
    if (done >= through) return;
    const double with_extra = std::min(0.0, params_->multibranch[1]);
    const double none_extra = params_->multibranch[3];
    const LeftFloor* row = left_floor_.data() + cell_.row_base(i);
    double& m = left_min_[static_cast<std::size_t>(i)];
    for (int k = done + 1; k <= through; ++k)
      m = std::min({m, static_cast<double>(row[k].with_unpaired) + with_extra,
                    static_cast<double>(row[k].none_unpaired) + none_extra});
    done = through;
  }

  // Column j's running minima of right floors take in the rows above `top` that the fill
  // passes over: rows top + 3 to j of column j, and to j - 1 of column j - 1 for helices (the
  // cells from row `top` down add the rest as they are entered).
  void pass_clean_rows(int top, int j) {
    for (int r = j; r >= top + 3; --r) take_right(right_min_, right_floor_[column_cell(r, j)]);
    for (int r = j - 1; r >= top + 3; --r)
      take_right(helix_right_min_, helix_right_floor_[column_cell(r, j - 1)]);
  }

  // The first j1 of row i1 worth scanning for the inner pairs of (i, j): V(i1, j1) is at
  // least the row's lowest so far, and loops of more unpaired bases are no lower than the
  // lowest of all sizes from theirs on.
  int first_inner_end(int i1, int left, int j, double bound) const {
    if (!pair_loop_exact_) return i1 + MIN_PAIR_SPAN;
    const double inner_low = v_row_min_[static_cast<std::size_t>(i1)];
    // A row whose loops, all of `left` unpaired bases or more, are above the budget holds no
    // candidate: told at once, before the size is looked up.
    if (loops_.from[static_cast<std::size_t>(left)] > bound + bounds::MARGIN - inner_low) return j;
    const int size = largest_loop_size(inner_low, bound);
    return size < left ? j : j - 1 - (size - left);
  }

  // Starts E2 at the stack on (i + 1, j - 1), often its lowest candidate, so that the scan
  // is bounded from its first row; the scan meets the stack again and keeps it on a tie.
  void seed_with_stack(int i, int j, InnerPair& best) const {
    if (!pairs_with(i + 1, j - 1)) return;
    const double inner = v_e_[cell_(i + 1, j - 1)];
    if (inner == INF || inner == NEG_INF) return;
    const double e = energy_.stack(i, i + 1, j, j - 1) + inner;
    if (e != NEG_INF && best.beaten_by(e, i + 1, j - 1)) best = {e, i + 1, j - 1};
  }

  // The largest loop between two pairs that may reach `bound` with an inner pair of energy
  // at least `inner_low` (-1: none). Between the lowest and the highest floor it is
  // read from a table at the upper end of the bucket of the budget: a size no smaller than
  // the exact one, so that the scans it bounds still meet every candidate that may win.
  int largest_loop_size(double inner_low, double bound) const {
    if (inner_low == INF) return -1;
    const double budget = bound + bounds::MARGIN - inner_low;
    if (budget < size_table_low_) return -1;  // below every floor
    if (budget < size_table_high_) {
      // One bucket past the one the budget falls in, so that rounding never picks a bucket
      // whose upper end lies below it.
      const auto bucket =
          static_cast<std::size_t>((budget - size_table_low_) / size_table_step_) + 1;
      if (bucket < size_by_budget_.size()) return size_by_budget_[bucket];
    }
    return exact_loop_size(budget);
  }

  // The largest size whose floor from there on is at most `budget`, by search.
  int exact_loop_size(double budget) const {
    const auto& from = loops_.from;
    const auto past = std::upper_bound(from.begin(), from.end(), budget);
    return static_cast<int>(past - from.begin()) - 1;
  }

  // The table of largest_loop_size: the sizes at the upper ends of buckets between the lowest
  // and the highest floor (no table when a floor is not finite: every budget is searched).
  void make_size_table() {
    size_by_budget_.clear();
    const auto& from = loops_.from;
    double low = INF;
    double high = NEG_INF;
    bool finite = true;
    for (double f : from) {
      finite = finite && std::isfinite(f);
      low = std::min(low, f);
      high = std::max(high, f);
    }
    if (!finite || !(low < high)) {
      size_table_low_ = NEG_INF;  // every budget takes the search
      size_table_high_ = NEG_INF;
      return;
    }
    constexpr int BUCKETS = 2048;
    size_table_low_ = low;
    size_table_high_ = high;
    size_table_step_ = (high - low) / BUCKETS;
    size_by_budget_.resize(BUCKETS + 1);
    for (int b = 0; b <= BUCKETS; ++b)
      size_by_budget_[static_cast<std::size_t>(b)] =
          exact_loop_size(b == BUCKETS ? high : low + size_table_step_ * b);
  }

  // The largest loop of an inner pair of (i, j) that may reach `bound`: every V inside
  // (i, j) is at least W(i + 1, j - 1), since W only falls as its interval grows.
  int largest_inner_loop(int i, int j, double bound) const {
    return largest_loop_size(w_energy(i + 1, j - 1), bound);
  }

  // Whether an inner pair of energy `inner`, with `size` unpaired bases between, may reach
  // `bound` (ties included: a tie may win by its position).
  bool inner_may_reach(double inner, int size, double bound) const {
    if (inner == INF) return false;
    return !pair_loop_exact_ ||
           inner + loops_.of[static_cast<std::size_t>(size)] - bounds::MARGIN <= bound;
  }

  // Whether any split of (i, j) may beat `bound`: the lowest left and right floors.
  bool any_split_may_beat(int i, int j, bool helix, double bound) const {
    const double a = params_->multibranch[0];
    if (helix)
      return i + 1 < j - 1 && bounds::may_beat(left_min_[static_cast<std::size_t>(i) + 1] +
                                                   helix_right_min_ + a + de_floor_,
                                               bound);
    return bounds::may_beat(left_min_[static_cast<std::size_t>(i)] + right_min_ + a, bound);
  }

  // Collects into split_candidates_, in order, the splits k in [from, to) whose floors may
  // beat `bound`; returns how many. First the lowest floor sum of all splits (in floats,
  // lowered by their rounding, two splits at a time), then, if that may beat the bound, every
  // split; both loops are free of branches, so the scan over all k stays cheap.
  int splits_below(const LeftFloor* left, const RightFloor* right, bool helix, int from, int to,
                   double bound) {
    const auto& mb = params_->multibranch;
    const double with_unpaired = mb[0] + (helix ? mb[1] + de_floor_ : 0.0) - bounds::MARGIN;
    const double none_unpaired = mb[0] + mb[3] + (helix ? de_floor_ : 0.0) - bounds::MARGIN;
    // Both floors of a split side by side: four floats hold two splits, added and taken into
    // the running minima four at a time (the same float sums as one at a time, and a minimum
    // does not depend on the order it is taken in).
    using Four = float __attribute__((vector_size(16)));
    constexpr float NONE = SplitFloor::NONE;
    Four low{NONE, NONE, NONE, NONE};
    static_assert(sizeof(LeftFloor) == 2 * sizeof(float) &&
                  sizeof(RightFloor) == 2 * sizeof(float));
    int k = from;
    for (; k + 2 <= to; k += 2) {
      Four l;
      Four r;
      std::memcpy(&l, left + k, sizeof l);
      std::memcpy(&r, right + k + 1, sizeof r);
      const Four sum = l + r;
      low = sum < low ? sum : low;
    }
    float low_with = std::min(low[0], low[2]);
    float low_none = std::min(low[1], low[3]);
    for (; k < to; ++k) {
      const float a = left[k].with_unpaired + right[k + 1].with_unpaired;
      const float b = left[k].none_unpaired + right[k + 1].none_unpaired;
      low_with = a < low_with ? a : low_with;
      low_none = b < low_none ? b : low_none;
    }
    const auto lowered = [](float x) {  // below the exact sum of any two floats near x
      return static_cast<double>(x) - std::abs(static_cast<double>(x)) * 0x1p-22;
    };
    if (!(lowered(low_with) + with_unpaired < bound) &&
        !(lowered(low_none) + none_unpaired < bound))
      return 0;
    int* out = split_candidates_.data();
    int count = 0;
    // Every split whose floors in doubles pass is kept by comparing its float sums with
    // thresholds a little above the bound less the loop terms (past any rounding of the
    // sums); the few more it may keep are passed over by split_may_beat.
    const float with_above = float_threshold_above(bound, with_unpaired);
    const float none_above = float_threshold_above(bound, none_unpaired);
    const Four threshold{with_above, none_above, with_above, none_above};
    k = from;
    for (; k + 2 <= to; k += 2) {
      Four l;
      Four r;
      std::memcpy(&l, left + k, sizeof l);
      std::memcpy(&r, right + k + 1, sizeof r);
      // The comparison's lanes by split: each 64-bit half holds one split's two results.
      using Halves = std::uint64_t __attribute__((vector_size(16)));
      const auto below = reinterpret_cast<Halves>((l + r) < threshold);
      out[count] = k;
      count += static_cast<int>(below[0] != 0);
      out[count] = k + 1;
      count += static_cast<int>(below[1] != 0);
    }
    for (; k < to; ++k) {
      const float a = left[k].with_unpaired + right[k + 1].with_unpaired;
      const float b = left[k].none_unpaired + right[k + 1].none_unpaired;
      out[count] = k;
      count += static_cast<int>((a < with_above) | (b < none_above));
    }
    return count;
  }

  // A float t such that a sum s of two floats, rounded to a float, is below t whenever
  // s + `terms` < `bound` in doubles: the difference raised by far more than the rounding
  // of either sum (infinite or NaN differences as they are, which compare as they did).
  static float float_threshold_above(double bound, double terms) {
    const double x = bound - terms;
    if (!std::isfinite(x)) return static_cast<float>(x);
    const double t = x + (std::abs(x) + std::abs(bound) + std::abs(terms) + 1.0) * 0x1p-20;
    float f = static_cast<float>(t);
    if (static_cast<double>(f) < t) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
  }

  // Whether the split of the cells l and r may beat `bound`: the loop penalty a + b per
  // branch + c per unpaired base, or a + d when no base is unpaired; the closing pair of a
  // helix split adds a branch and its term.
  bool split_may_beat(const LeftFloor& l, const RightFloor& r, bool helix, double bound) const {
    const auto& mb = params_->multibranch;
    const double with_unpaired = static_cast<double>(l.with_unpaired) +
                                 static_cast<double>(r.with_unpaired) + mb[0] +
                                 (helix ? mb[1] + de_floor_ : 0.0);
    const double none_unpaired = static_cast<double>(l.none_unpaired) +
                                 static_cast<double>(r.none_unpaired) + (mb[0] + mb[3]) +
                                 (helix ? de_floor_ : 0.0);
    return bounds::may_beat(with_unpaired, bound) || bounds::may_beat(none_unpaired, bound);
  }

  // Whether a split, estimated at `estimate` (NaN: no estimate), may still beat `bound`.
  static bool estimate_may_beat(double estimate, double bound) {
    return std::isnan(estimate) || bounds::may_beat(estimate, bound);
  }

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
    double known = 0.0;
    long long unpaired = 0;
    for (const auto& [i2, j2] : b) known += w_energy(i2, j2);
    try {
      for (std::size_t t = 1; t + 1 < b.size(); ++t) {
        const BranchTerm term = branch_term(-1, -1, false, b[t].first, b[t].second, b[t - 1].second,
                                            b[t + 1].first, b[t + 1].second);
        if (term.unpaired_right < 0) s.walk = true;
        known += term.de;
        unpaired += term.unpaired_right;
      }
    } catch (const std::runtime_error&) {
      s.walk = true;  // a missing entry: the walk raises it where the fold meets it
    }
    s.known = bounds::float_below(known);
    s.unpaired_middle = static_cast<std::int32_t>(std::clamp<long long>(unpaired, 0, 1 << 30));
    return s;
  }

  // A W cell that copies another has its branches, so its summary and floors.
  void copy_bounds(int fi, int fj, int i, int j) {
    const std::size_t from = cell_(fi, fj);
    const std::size_t to = cell_(i, j);
    summary_[to] = summary_[from];
    left_floor_[to] = left_floor_[from];
    right_floor_[column_cell(i, j)] = right_floor_[column_cell(fi, fj)];
    helix_right_floor_[column_cell(i, j)] = helix_right_floor_[column_cell(fi, fj)];
  }

  // The branch summary and split floor of the W cell (i, j) just computed.
  void record_w(int i, int j, const Cell& wij) {
    const std::size_t c = cell_(i, j);
    const BranchSummary& b = summary_[c] = summarize(wij);
    SplitFloor f;
    if (wij.defined()) {
      const double known = b.known;
      const long long unpaired = b.unpaired_middle;
      long long unpaired_left = unpaired;
      double as_left = known + de_floor_ * static_cast<double>(std::min(b.count, 2));
      const double as_right = known + (b.count >= 2 ? de_floor_ : 0.0);
      const double as_right_of_helix =
          known + de_floor_ * static_cast<double>(std::min(b.count, 2));
      if (b.count >= 2 && !b.walk) {
        // The first branch of the left cell follows the loop's last branch or the closing
        // pair (never adjacent) and precedes the cell's second branch.
        try {
          const BranchTerm first = branch_term(-1, -1, false, b.first.first, b.first.second,
                                               b.last.second, b.second.first, b.second.second);
          if (first.unpaired_right >= 0) {
            as_left = known + first.de + de_floor_;
            unpaired_left += first.unpaired_right;
          }
        } catch (const std::runtime_error&) {
          // left at the plain bound; the walk raises the error where the fold meets it
        }
      }
      const auto& mb = params_->multibranch;
      const auto terms = [&](double base, long long u) {
        return bounds::float_below(base + mb[1] * static_cast<double>(b.count) +
                                   mb[2] * static_cast<double>(u));
      };
      const auto zero = [](double base, long long u) {
        return u == 0 ? bounds::float_below(base) : SplitFloor::NONE;
      };
      f = {terms(as_left, unpaired_left),      zero(as_left, unpaired_left),
           terms(as_right, unpaired),          zero(as_right, unpaired),
           terms(as_right_of_helix, unpaired), zero(as_right_of_helix, unpaired)};
      if (b.walk || mb[2] < 0.0) {  // no bound
        constexpr float LOW = -SplitFloor::NONE;
        f = {LOW, LOW, LOW, LOW, LOW, LOW};
      }
    }
    left_floor_[c] = {f.left, f.left_zero};
    right_floor_[column_cell(i, j)] = {f.right, f.right_zero};
    helix_right_floor_[column_cell(i, j)] = {f.right_of_helix, f.right_of_helix_zero};
  }

  // An estimate of multibranch(i, k, j, helix) from the summaries of its two W cells, equal
  // to it up to rounding (the same terms, added in another order) and never above it by
  // more than that; NaN where the split has to be walked, +infinity where it forms no
  // multibranch loop.
  double multibranch_estimate(int i, int k, int j, bool helix) const {
    const int l0 = helix ? i + 1 : i;
    const int r1 = helix ? j - 1 : j;
    // The right cell W(k + 1, r1) lies in the column being filled or the one before.
    const auto row = static_cast<std::size_t>(k) + 1;
    const std::size_t right_cell = cell_(static_cast<int>(row), r1);
    const double right_w = w_e_[right_cell];
    if (!(w_energy(l0, k) != INF && w_energy(l0, k) != NEG_INF) ||
        !(right_w != INF && right_w != NEG_INF))
      return INF;
    const BranchSummary& ls = summary_[cell_(l0, k)];
    const BranchSummary& rs = summary_[right_cell];
    const int ml = ls.count;
    const int mr = rs.count;
    if (ml + mr < 2) return INF;
    if (ls.walk || rs.walk) return NAN_VALUE;
    const int count = ml + mr + (helix ? 1 : 0);
    const auto at = [&](int t) -> std::pair<int, int> {
      if (helix && t == count - 1) return {i, j};
      return t < ml ? ls.at(t) : rs.at(t - ml);
    };
    // The branches whose neighbours lie in the other cell or are the closing pair.
    double de = 0.0;
    long long unpaired = static_cast<long long>(ls.unpaired_middle) + rs.unpaired_middle;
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
        const int j1 = at(t == 0 ? count - 1 : t - 1).second;
        const auto [i3, j3] = at(t + 1 == count ? 0 : t + 1);
        const BranchTerm term = branch_term(i, j, t == count - 1 && !helix, i2, j2, j1, i3, j3);
        if (term.unpaired_right < 0) return NAN_VALUE;
        de += term.de;
        unpaired += term.unpaired_right;
      }
    } catch (const std::runtime_error&) {
      return NAN_VALUE;
    }
    return multibranch_loop(count, unpaired) +
           (de + (static_cast<double>(ls.known) + static_cast<double>(rs.known)));
  }

  std::string text_;
  int n_;
  const NNParams* params_;  // a pointer, so a fold can be assigned over another
  Energy energy_;
  Triangle cell_;  // index of cell (i, j) in the arrays below
  std::vector<double> v_e_;
  std::vector<Link> v_link_;
  std::vector<double> w_e_;
  std::vector<Link> w_link_;
  std::vector<std::uint8_t> forbidden_;
  std::vector<int> next_;  // next_[c * (n + 1) + p]: first position >= p of base c, or n
  // By cell (i2, j2) of a pair: its mismatch term stack(i2 - 1, i2, j2 + 1, j2) and its
  // 3' dangling-end term stack(-1, i2, j2 + 1, j2) in a multibranch loop (empty: not kept).
  std::vector<double> mismatch_;
  std::vector<double> dangle_;
  PairList pool_;  // the branch lists of multibranch cells
  PairList scratch_;
  PairList best_branches_;
  std::vector<int> split_candidates_;  // see splits_below
  std::vector<int> dirty_from_;        // of the last refold: cells (i, j >= dirty_from_[i])
  bool labels_ = true;                 // see set_labels
  std::vector<double> v_prefix_;       // see make_prefix_lows (empty: not kept)
  std::vector<double> left_prefix_;

  // pruning layer
  std::vector<BranchSummary> summary_;  // of each W cell's branches
  std::vector<LeftFloor> left_floor_;   // of each W cell, see SplitFloor
  // Kept by column (see column_cell), so that a split scan reads a column's rows in a row.
  std::vector<RightFloor> right_floor_;
  std::vector<RightFloor> helix_right_floor_;
  double de_floor_ = 0.0;         // no dangling-end term of a branch is lower
  bool pair_loop_exact_ = false;  // whether the set has every entry those loops read
  bounds::LoopFloors loops_;
  std::vector<int> size_by_budget_;  // see largest_loop_size
  double size_table_low_ = NEG_INF;
  double size_table_high_ = NEG_INF;
  double size_table_step_ = 1.0;
  std::vector<double> v_row_min_;  // by row i: the lowest V(i, k), k < the current column
  std::vector<double> left_min_;   // by row i: the lowest left floor of W(i, k), k <= j - 2
  double right_min_ = INF;         // the lowest right floor of W(k, j), k >= i + 2
  double helix_right_min_ = INF;   // ... right-of-helix floor of W(k, j - 1)
  std::vector<int> left_done_;     // by row i: the last k that left_min_ takes in
};

std::string upper_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::size_t reference_fold_bytes(int n) {
  if (n <= 0) return 0;
  return Triangle::cells(n) * BYTES_PER_CELL +
         static_cast<std::size_t>(n) *
             (4 * sizeof(int) + 3 * sizeof(RightFloor) + 2 * sizeof(BranchSummary) + 64);
}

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
  RefoldMemo memo;
};

Refolder::Refolder(std::string_view sequence, double kelvin, NNTable table)
    : state_(std::make_unique<State>(State{ReferenceFold(upper_case(sequence), kelvin, table, {}),
                                           ReferenceFold(std::string(), kelvin, table, {}), false,
                                           RefoldMemo{}})) {
  state_->base.fill_all();
}

Refolder::~Refolder() = default;

std::vector<NNElement> Refolder::fold(const ForbiddenPairs& forbidden, bool labels) {
  State& s = *state_;
  s.base.set_labels(labels);
  const bool constrained = std::any_of(forbidden.begin(), forbidden.end(), [](const auto& p) {
    return p.first >= 0 && p.first < p.second;
  });
  if (!constrained) return s.base.result();
  if (s.copied) {
    s.work.restore(s.base);
  } else {
    s.work = s.base;
    s.copied = true;
  }
  s.work.set_labels(labels);
  if (s.memo.total_bytes() + s.work.pool_bytes_beyond(s.base) > MEMO_BUDGET_BYTES) {
    s.memo = RefoldMemo{};
    s.work.drop_pool(s.base);
  }
  // Long sequences' subsets outgrow the memo's budget before refolds come back to them.
  const bool memoize = s.base.size() <= MEMO_MAX_LENGTH;
  return s.work.refold(forbidden, memoize ? &s.memo : nullptr);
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
