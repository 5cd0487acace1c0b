#pragma once
// Nearest-neighbour energy terms of the SantaLucia sets at one temperature, shared by the
// reference folder (nnfold) and the fast dynamic program (nnfold_fast): stacks with their
// mismatch and dangling-end fallbacks, hairpins, bulges and interior loops, and the named
// constants of the model. Both folders evaluate loops through this one module, so their
// terms are bit-identical. What happens where a set has no entry is the caller's policy.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coilwork/nn/nnfold_tables.hpp"

namespace coilwork::nnfold {

// A pair with no stacking neighbour on either side.
inline constexpr double ISOLATED_PAIR = 1600.0;
// Jacobson-Stockmayer factor of the loop-length extrapolation beyond the tables.
inline constexpr double JACOBSON_STOCKMAYER = 2.44;
// Penalty of a hairpin of three or a bulge closed next to an A.
inline constexpr double A_CLOSURE_PENALTY = 0.5;
// Interior-loop asymmetry, per unpaired base of difference between the two sides.
inline constexpr double LOOP_ASYMMETRY = 0.3;
// Smallest pair span: a pair (i, j) needs j - i >= 4 (three unpaired bases in a hairpin).
inline constexpr int MIN_PAIR_SPAN = 4;

// Where a set has no entry for a term: throw std::runtime_error naming the table and key
// (the reference folder), or let the NaN through for the caller to handle (the fast DP).
enum class MissingEntry { Throw, PassNaN };

// The figures of one set as free energies at one temperature; NaN where there is no entry.
struct Terms {
  std::array<double, KEY_COUNT> stack{};
  std::array<double, KEY_COUNT> internal_mm{};
  std::array<double, KEY_COUNT> terminal_mm{};
  std::array<double, KEY_COUNT> dangling_end{};
  std::array<double, 1024> triloop{};
  std::array<double, 4096> tetraloop{};
  std::vector<double> hairpin_loop;  // by loop length, extrapolated beyond the table
  std::vector<double> bulge_loop;
  std::vector<double> internal_loop;    // by the total of both sides
  std::array<double, 4> multibranch{};  // a (closing), b (per branch), c (per unpaired), d
  bool has_tri_tetra = false;
};

// The terms at `kelvin`, loop-length terms up to max(max_loop, 30).
Terms make_terms(const NNParams& params, double kelvin, int max_loop);

// The energy terms of one encoded sequence (base codes of nnfold_tables) at one temperature.
// Indices are 0-based; stack() also takes -1 for a missing base and indices past the end.
class Energy {
 public:
  Energy(const NNParams& params, double kelvin, std::vector<int> codes, MissingEntry missing);

  int size() const { return n_; }
  int code(int k) const { return codes_[static_cast<std::size_t>(k)]; }
  const std::vector<int>& codes() const { return codes_; }
  const Terms& terms() const { return t_; }

  int key(int i, int i1, int j, int j1) const {
    return key_index(code_at(i), code_at(i1), code_at(j), code_at(j1));
  }
  // Whether XY/WZ is a Watson-Crick stack of the set.
  bool has_stack(int i, int i1, int j, int j1) const {
    return !std::isnan(t_.stack[static_cast<std::size_t>(key(i, i1, j, j1))]);
  }
  // Terminal mismatch of the pair (i, j) with its inner neighbours (NaN without an entry).
  double outer_mismatch(int i, int j) const {
    return t_.terminal_mm[static_cast<std::size_t>(key(i, i + 1, j, j - 1))];
  }

  // Stack, or the mismatch / dangling-end terms where a neighbour is missing or at the ends
  // of the molecule; indices may be -1 (missing base) or past the end (no term).
  double stack(int i, int i1, int j, int j1) const {
    if (i >= n_ || i1 >= n_ || j >= n_ || j1 >= n_) return 0.0;
    const auto p = static_cast<std::size_t>(key(i, i1, j, j1));
    if (i == -1 || i1 == -1 || j == -1 || j1 == -1) {
      const double de = t_.dangling_end[p];
      if (std::isnan(de)) missing("dangling-end", i, i1, j, j1);
      return de;
    }
    if (i > 0 && j < n_ - 1) return stack_or(t_.internal_mm, p, "internal-mismatch", i, i1, j, j1);
    double e = stack_or(t_.terminal_mm, p, "terminal-mismatch", i, i1, j, j1);
    if (i > 0 && j == n_ - 1) {
      const double de = t_.dangling_end[static_cast<std::size_t>(
          key_index(code(i - 1), code(i), BASE_MISSING, code(j)))];
      if (!std::isnan(de)) e += de;
    } else if (i == 0 && j < n_ - 1) {
      const double de = t_.dangling_end[static_cast<std::size_t>(
          key_index(BASE_MISSING, code(i), code(j + 1), code(j)))];
      if (!std::isnan(de)) e += de;
    }
    return e;
  }

  // Hairpin closed by (i, j); +infinity below the smallest span.
  double hairpin(int i, int j) const {
    if (j - i < MIN_PAIR_SPAN) return std::numeric_limits<double>::infinity();
    const int len = j - i - 1;
    double e = 0.0;
    if (t_.has_tri_tetra && (len == 3 || len == 4)) {
      int code_sum = 0;
      for (int k = i; k <= j; ++k) code_sum = code_sum * 4 + code(k);
      const double bonus = len == 3 ? t_.triloop[static_cast<std::size_t>(code_sum)]
                                    : t_.tetraloop[static_cast<std::size_t>(code_sum)];
      if (!std::isnan(bonus)) e = bonus;
    }
    e += t_.hairpin_loop[static_cast<std::size_t>(len)];
    if (len > 3) {
      const double tmm = outer_mismatch(i, j);
      if (!std::isnan(tmm)) e += tmm;
    }
    if (len == 3 && (code(i) == 0 || code(j) == 0)) e += A_CLOSURE_PENALTY;
    return e;
  }

  // Bulge between the pairs (i, j) and (i1, j1), unpaired bases on one side only.
  double bulge(int i, int i1, int j, int j1) const {
    const int len = std::max(i1 - i - 1, j - j1 - 1);
    double e = t_.bulge_loop[static_cast<std::size_t>(len)];
    if (len == 1) e += stack(i, i1, j, j1);
    if (code(i) == 0 || code(i1) == 0 || code(j) == 0 || code(j1) == 0) e += A_CLOSURE_PENALTY;
    return e;
  }

  // Interior loop between (i, j) and (i1, j1), unpaired bases on both sides; `outer` is
  // outer_mismatch(i, j), which a caller scanning many inner pairs computes once.
  double interior_loop(int i, int i1, int j, int j1, double outer) const {
    const int left = i1 - i - 1;
    const int right = j - j1 - 1;
    if (left == 1 && right == 1) return stack(i, i1, j, j1) + stack(i1 - 1, i1, j1 + 1, j1);
    double e = t_.internal_loop[static_cast<std::size_t>(left + right)];
    e += LOOP_ASYMMETRY * static_cast<double>(std::abs(left - right));
    if (std::isnan(outer)) missing("terminal-mismatch", i, i + 1, j, j - 1);
    e += outer;
    const double inner = t_.terminal_mm[static_cast<std::size_t>(key(i1 - 1, i1, j1 + 1, j1))];
    if (std::isnan(inner)) missing("terminal-mismatch", i1 - 1, i1, j1 + 1, j1);
    e += inner;
    return e;
  }

  // The loop between the pair (i, j) and an inner pair (i1, j1): a stack, a bulge or an
  // interior loop. NaN where the model leaves the combination out: an interior loop next to
  // a Watson-Crick stack on either side. `outer_stack` is has_stack(i, i + 1, j, j - 1) and
  // `outer` is outer_mismatch(i, j), computed once by a caller scanning many inner pairs.
  double two_pair_loop(int i, int i1, int j, int j1, bool outer_stack, double outer) const {
    const bool bulge_left = i1 > i + 1;
    const bool bulge_right = j1 < j - 1;
    if (!bulge_left && !bulge_right) return stack(i, i1, j, j1);
    if (bulge_left && bulge_right) {
      if (outer_stack || has_stack(i1 - 1, i1, j1 + 1, j1))
        return std::numeric_limits<double>::quiet_NaN();
      return interior_loop(i, i1, j, j1, outer);
    }
    return bulge(i, i1, j, j1);
  }

 private:
  int code_at(int k) const { return k < 0 ? BASE_MISSING : code(k); }

  double stack_or(const std::array<double, KEY_COUNT>& other, std::size_t p, const char* name,
                  int i, int i1, int j, int j1) const {
    double e = t_.stack[p];
    if (std::isnan(e)) e = other[p];
    if (std::isnan(e)) missing(name, i, i1, j, j1, true);
    return e;
  }

  // Applies the missing-entry policy: throws, or returns and lets the NaN through.
  void missing(const char* table, int i, int i1, int j, int j1, bool or_stack = false) const {
    if (missing_ == MissingEntry::Throw) throw_missing(table, i, i1, j, j1, or_stack);
  }
  [[noreturn]] void throw_missing(const char* table, int i, int i1, int j, int j1,
                                  bool or_stack) const;

  std::vector<int> codes_;
  int n_;
  Terms t_;
  MissingEntry missing_;
  std::string_view letters_;  // letters of the base codes, for error messages
};

}  // namespace coilwork::nnfold
