#include "coilwork/nn/nnfold.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace coilwork::nnfold {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double GAS_CONSTANT = 1.9872e-3;  // kcal/(mol K)
constexpr double ISOLATED_PAIR = 1600.0;    // a pair with no stacking neighbour on either side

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

// Energies of one set at one temperature: the same terms for every fill step.
struct Terms {
  std::array<double, KEY_COUNT> stack{};
  std::array<double, KEY_COUNT> internal_mm{};
  std::array<double, KEY_COUNT> terminal_mm{};
  std::array<double, KEY_COUNT> dangling_end{};
  std::array<double, 1024> triloop{};
  std::array<double, 4096> tetraloop{};
  std::vector<double> hairpin_loop;  // by loop length up to the sequence length
  std::vector<double> bulge_loop;
  std::vector<double> internal_loop;
  bool has_tri_tetra = false;
};

template <std::size_t N>
void to_free_energy(std::array<double, N>& out, const std::array<NNValue, N>& in, double kelvin) {
  for (std::size_t k = 0; k < N; ++k)
    out[k] = in[k].present() ? free_energy(in[k], kelvin) : NAN_VALUE;
}

// Loop-length term: the table entry, or the Jacobson-Stockmayer extrapolation from 30.
std::vector<double> loop_terms(const std::array<NNValue, MAX_TABLE_LOOP + 1>& table, int max_len,
                               double kelvin) {
  std::vector<double> out(static_cast<std::size_t>(std::max(max_len, MAX_TABLE_LOOP) + 1),
                          NAN_VALUE);
  const double at30 = free_energy(table[MAX_TABLE_LOOP], kelvin);
  for (int len = 1; len < static_cast<int>(out.size()); ++len) {
    if (len <= MAX_TABLE_LOOP && table[static_cast<std::size_t>(len)].present()) {
      out[static_cast<std::size_t>(len)] =
          free_energy(table[static_cast<std::size_t>(len)], kelvin);
    } else {
      out[static_cast<std::size_t>(len)] =
          at30 + 2.44 * GAS_CONSTANT * kelvin *
                     std::log(static_cast<double>(len) / static_cast<double>(MAX_TABLE_LOOP));
    }
  }
  return out;
}

Terms make_terms(const NNParams& p, double kelvin, int n) {
  Terms t;
  to_free_energy(t.stack, p.stack, kelvin);
  to_free_energy(t.internal_mm, p.internal_mm, kelvin);
  to_free_energy(t.terminal_mm, p.terminal_mm, kelvin);
  to_free_energy(t.dangling_end, p.dangling_end, kelvin);
  to_free_energy(t.triloop, p.triloop, kelvin);
  to_free_energy(t.tetraloop, p.tetraloop, kelvin);
  t.has_tri_tetra = std::any_of(p.triloop.begin(), p.triloop.end(),
                                [](const NNValue& v) { return v.present(); }) ||
                    std::any_of(p.tetraloop.begin(), p.tetraloop.end(),
                                [](const NNValue& v) { return v.present(); });
  t.hairpin_loop = loop_terms(p.hairpin_loop, n, kelvin);
  t.bulge_loop = loop_terms(p.bulge_loop, n, kelvin);
  t.internal_loop = loop_terms(p.internal_loop, n, kelvin);
  return t;
}

[[noreturn]] void missing_entry(const char* table, const std::string& key) {
  throw std::runtime_error(fmt::format("nearest-neighbour set has no {} entry for {}", table, key));
}

// One fold: the V and W matrices of the library, filled by increasing span, and their
// traceback into structure elements.
class ReferenceFold {
 public:
  ReferenceFold(const std::string& upper, double kelvin, NNTable table,
                const ForbiddenPairs& forbidden)
      : text_(upper), n_(static_cast<int>(upper.size())), params_(&nn_params(table)) {
    codes_.reserve(upper.size());
    for (char c : upper) {
      const int code = base_code(c, table);
      if (code < 0) {
        throw std::invalid_argument(fmt::format("sequence has unfoldable bases: {}", c));
      }
      codes_.push_back(code);
    }
    terms_ = make_terms(*params_, kelvin, n_);
    const auto nn = static_cast<std::size_t>(n_);
    v_.assign(nn * nn, UNSET);
    w_.assign(nn * nn, UNSET);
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
    for (int d = 4; d < n_; ++d) {
      for (int i = 0; i + d < n_; ++i) {
        const int j = i + d;
        if (j < first_dirty[static_cast<std::size_t>(i)]) continue;
        v_[idx(i, j)] = compute_v(i, j);
        w_[idx(i, j)] = compute_w(i, j, v_[idx(i, j)]);
      }
    }
    return elements();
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
  bool pairs_with(int i, int j) const { return complement_code(codes_[i]) == codes_[j]; }
  int code_at(int k) const { return k < 0 ? BASE_MISSING : codes_[static_cast<std::size_t>(k)]; }
  int key(int i, int i1, int j, int j1) const {
    return key_index(code_at(i), code_at(i1), code_at(j), code_at(j1));
  }
  std::string key_text(int i, int i1, int j, int j1) const {
    const auto ch = [this](int k) { return k < 0 ? '.' : text_[static_cast<std::size_t>(k)]; };
    return fmt::format("{}{}/{}{}", ch(i), ch(i1), ch(j), ch(j1));
  }
  bool has_stack(int i, int i1, int j, int j1) const {
    return !std::isnan(terms_.stack[static_cast<std::size_t>(key(i, i1, j, j1))]);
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

  // Stack, or the mismatch / dangling-end terms where a neighbour is missing or at the ends
  // of the molecule; indices may be -1 (missing base) or past the end (no term).
  double stack_e(int i, int i1, int j, int j1) const {
    if (i >= n_ || i1 >= n_ || j >= n_ || j1 >= n_) return 0.0;
    const auto p = static_cast<std::size_t>(key(i, i1, j, j1));
    if (i == -1 || i1 == -1 || j == -1 || j1 == -1) {
      const double de = terms_.dangling_end[p];
      if (std::isnan(de)) missing_entry("dangling-end", key_text(i, i1, j, j1));
      return de;
    }
    const auto stack_or = [&](const std::array<double, KEY_COUNT>& other, const char* name) {
      double e = terms_.stack[p];
      if (std::isnan(e)) e = other[p];
      if (std::isnan(e)) missing_entry(name, key_text(i, i1, j, j1));
      return e;
    };
    if (i > 0 && j < n_ - 1) return stack_or(terms_.internal_mm, "stack or internal-mismatch");
    if (i == 0 && j == n_ - 1) return stack_or(terms_.terminal_mm, "stack or terminal-mismatch");
    if (i > 0 && j == n_ - 1) {
      double e = stack_or(terms_.terminal_mm, "stack or terminal-mismatch");
      const double de = terms_.dangling_end[static_cast<std::size_t>(
          key_index(codes_[i - 1], codes_[i], BASE_MISSING, codes_[j]))];
      if (!std::isnan(de)) e += de;
      return e;
    }
    if (i == 0 && j < n_ - 1) {
      double e = stack_or(terms_.terminal_mm, "stack or terminal-mismatch");
      const double de = terms_.dangling_end[static_cast<std::size_t>(
          key_index(BASE_MISSING, codes_[i], codes_[j + 1], codes_[j]))];
      if (!std::isnan(de)) e += de;
      return e;
    }
    return 0.0;
  }

  double hairpin(int i, int j) const {
    if (j - i < 4) return INF;
    const int len = j - i - 1;
    double e = 0.0;
    if (terms_.has_tri_tetra && (len == 3 || len == 4)) {
      int code = 0;
      for (int k = i; k <= j; ++k) code = code * 4 + codes_[k];
      const double bonus = len == 3 ? terms_.triloop[static_cast<std::size_t>(code)]
                                    : terms_.tetraloop[static_cast<std::size_t>(code)];
      if (!std::isnan(bonus)) e = bonus;
    }
    e += terms_.hairpin_loop[static_cast<std::size_t>(len)];
    if (len > 3) {
      const double tmm = terms_.terminal_mm[static_cast<std::size_t>(key(i, i + 1, j, j - 1))];
      if (!std::isnan(tmm)) e += tmm;
    }
    if (len == 3 && (codes_[i] == 0 || codes_[j] == 0)) e += 0.5;
    return e;
  }

  double bulge(int i, int i1, int j, int j1) const {
    const int len = std::max(i1 - i - 1, j - j1 - 1);
    double e = terms_.bulge_loop[static_cast<std::size_t>(len)];
    if (len == 1) e += stack_e(i, i1, j, j1);
    if (codes_[i] == 0 || codes_[i1] == 0 || codes_[j] == 0 || codes_[j1] == 0) e += 0.5;
    return e;
  }

  double internal_loop(int i, int i1, int j, int j1) const {
    const int left = i1 - i - 1;
    const int right = j - j1 - 1;
    if (left == 1 && right == 1) return stack_e(i, i1, j, j1) + stack_e(i1 - 1, i1, j1 + 1, j1);
    double e = terms_.internal_loop[static_cast<std::size_t>(left + right)];
    e += 0.3 * static_cast<double>(std::abs(left - right));
    const double outer = terms_.terminal_mm[static_cast<std::size_t>(key(i, i + 1, j, j - 1))];
    if (std::isnan(outer)) missing_entry("terminal-mismatch", key_text(i, i + 1, j, j - 1));
    e += outer;
    const double inner = terms_.terminal_mm[static_cast<std::size_t>(key(i1 - 1, i1, j1 + 1, j1))];
    if (std::isnan(inner)) missing_entry("terminal-mismatch", key_text(i1 - 1, i1, j1 + 1, j1));
    e += inner;
    return e;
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

      int unpaired_left = 0;
      int unpaired_right = 0;
      double de = 0.0;
      if (index == count - 1 && !helix) {
        // the exterior loop's last branch: nothing to its right
      } else if (i3 == i && j3 == j) {
        // the branch just before the closing pair
        unpaired_left = i2 - j1 - 1;
        unpaired_right = j3 - j2 - 1;
        if (unpaired_left != 0 && unpaired_right != 0) {
          de = stack_e(i2 - 1, i2, j2 + 1, j2);
        } else if (unpaired_right != 0) {
          de = stack_e(-1, i2, j2 + 1, j2);
          if (unpaired_right == 1) de = std::min(stack_e(i3, -1, j3, j3 - 1), de);
        }
      } else if (i2 == i && j2 == j) {
        // the closing pair itself
        unpaired_left = j2 - j1 - 1;
        unpaired_right = i3 - i2 - 1;
        if (unpaired_left != 0 && unpaired_right != 0) {
          de = stack_e(i2 - 1, i2, j2 + 1, j2);
        } else if (unpaired_right != 0) {
          de = stack_e(i2, i2 + 1, j2, -1);
          if (unpaired_right == 1) de = std::min(stack_e(i3 - 1, i3, -1, j3), de);
        }
      } else {
        unpaired_left = i2 - j1 - 1;
        unpaired_right = i3 - j2 - 1;
        if (unpaired_left != 0 && unpaired_right != 0) {
          de = stack_e(i2 - 1, i2, j2 + 1, j2);
        } else if (unpaired_right != 0) {
          de = stack_e(-1, i2, j2 + 1, j2);
          if (unpaired_right == 1) de = std::min(stack_e(i2 - 1, i2, j2 + 1, j2), de);
        }
      }
      e_sum += de;
      unpaired += unpaired_right;
      if (unpaired_right < 0)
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

    Cell e1{hairpin(i, j), Kind::Hairpin};
    if (j - i == 4) return e1;

    // Every inner pair, the loop between classified as stack, bulge or interior loop.
    Cell e2 = NO_STRUCTURE;
    {
      double best = INF;
      int bi = -1;
      int bj = -1;
      const bool stack_outer = has_stack(i, i + 1, j, j - 1);
      for (int i1 = i + 1; i1 < j - 4; ++i1) {
        const int partner = complement_code(codes_[i1]);
        for (int j1 = i1 + 4; j1 < j; ++j1) {
          if (codes_[j1] != partner) continue;
          const double inner = v(i1, j1).e;
          if (inner == INF) continue;  // the candidate could not win
          const bool bulge_left = i1 > i + 1;
          const bool bulge_right = j1 < j - 1;
          double e;
          if (!bulge_left && !bulge_right) {
            e = stack_e(i, i1, j, j1);
          } else if (bulge_left && bulge_right) {
            if (stack_outer || has_stack(i1 - 1, i1, j1 + 1, j1)) continue;
            e = internal_loop(i, i1, j, j1);
          } else {
            e = bulge(i, i1, j, j1);
          }
          e += inner;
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
      for (int k = i + 1; k < j - 1; ++k) {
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
    Cell w4 = NO_STRUCTURE;
    for (int k = i + 1; k < j - 1; ++k) {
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

  void fill() {
    for (int d = 0; d < 4 && d < n_; ++d)
      for (int i = 0; i + d < n_; ++i) w_[idx(i, i + d)] = NO_STRUCTURE;
    for (int d = 4; d < n_; ++d) {
      for (int i = 0; i + d < n_; ++i) {
        const int j = i + d;
        v_[idx(i, j)] = compute_v(i, j);
        w_[idx(i, j)] = compute_w(i, j, v_[idx(i, j)]);
      }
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
      chain[k].e = round_decimals(chain[k].e - next, 1);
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
        chain.back().e = round_decimals(chain.back().e - e_sum, 1);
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
  std::vector<int> codes_;
  Terms terms_;
  std::vector<Cell> v_;
  std::vector<Cell> w_;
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

double round_decimals(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  // Through the shortest exact decimal text: fmt rounds the binary value half to even.
  const std::string text = fmt::format("{:.{}f}", x, decimals);
  return std::strtod(text.c_str(), nullptr);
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
  return fold_kelvin(upper, temp_c + 273.15, table ? *table : choose_table(upper));
}

std::vector<NNElement> fold_kelvin(std::string_view sequence, double kelvin, NNTable table,
                                   const ForbiddenPairs& forbidden) {
  ReferenceFold f(upper_case(sequence), kelvin, table, forbidden);
  return f.run();
}

struct Refolder::State {
  ReferenceFold base;
  ReferenceFold work;  // assigned from base for each refold, reusing its storage
};

Refolder::Refolder(std::string_view sequence, double kelvin, NNTable table)
    : state_(std::make_unique<State>(State{ReferenceFold(upper_case(sequence), kelvin, table, {}),
                                           ReferenceFold(std::string(), kelvin, table, {})})) {
  state_->base.fill_all();
}

Refolder::~Refolder() = default;

std::vector<NNElement> Refolder::fold(const ForbiddenPairs& forbidden) {
  state_->work = state_->base;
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
  return round_decimals(sum, 2);
}

}  // namespace coilwork::nnfold
