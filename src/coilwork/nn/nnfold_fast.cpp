#include "coilwork/nn/nnfold_fast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "coilwork/nn/nnfold_tables.hpp"

namespace coilwork::nnfold_fast {
namespace {

using nnfold::BASE_MISSING;
using nnfold::complement_code;
using nnfold::KEY_COUNT;
using nnfold::key_index;
using nnfold::MAX_TABLE_LOOP;
using nnfold::NNValue;

constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double MATCH = 0.001;             // energy match tolerance of the backtrack
constexpr double MATCH_MULTIBRANCH = 0.01;  // ... for a multibranch closure

std::vector<int> encode(std::string_view sequence) {
  std::vector<int> codes;
  codes.reserve(sequence.size());
  std::string bad;
  for (char raw : sequence) {
    switch (std::toupper(static_cast<unsigned char>(raw))) {
      case 'A':
        codes.push_back(0);
        break;
      case 'C':
        codes.push_back(1);
        break;
      case 'G':
        codes.push_back(2);
        break;
      case 'T':
      case 'U':
        codes.push_back(3);
        break;
      default: {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        if (bad.find(c) == std::string::npos) bad += c;
      }
    }
  }
  if (!bad.empty()) {
    std::sort(bad.begin(), bad.end());
    std::string listed;
    for (char c : bad) {
      if (!listed.empty()) listed += ", ";
      // A control character would print as nothing: show its code.
      const auto code = static_cast<unsigned char>(c);
      listed += code < 0x20 || code == 0x7F ? fmt::format("\\x{:02x}", code) : std::string(1, c);
    }
    throw std::invalid_argument("sequence has unfoldable bases: " + listed);
  }
  return codes;
}

// The DNA figures as free energies at one temperature; NaN where the set has no entry.
struct Energies {
  std::array<double, KEY_COUNT> stack{};
  std::array<double, KEY_COUNT> internal_mm{};
  std::array<double, KEY_COUNT> terminal_mm{};
  std::array<double, KEY_COUNT> dangling_end{};
  std::array<double, 1024> triloop{};
  std::array<double, 4096> tetraloop{};
  std::vector<double> hairpin_loop;   // by length, extrapolated beyond the table
  std::vector<double> bulge_loop;     // lengths up to MAX_LOOP
  std::vector<double> interior_loop;  // total lengths up to 2 * MAX_LOOP
  double a = 0.0;                     // multibranch closing penalty
  double b = 0.0;                     // per branch
  double c = 0.0;                     // per unpaired base
};

template <std::size_t N>
void at_temperature(std::array<double, N>& out, const std::array<NNValue, N>& in, double kelvin) {
  for (std::size_t k = 0; k < N; ++k)
    out[k] = in[k].present() ? nnfold::free_energy(in[k], kelvin) : NAN_VALUE;
}

std::vector<double> loop_lengths(const std::array<NNValue, MAX_TABLE_LOOP + 1>& table, int max_len,
                                 double kelvin) {
  std::vector<double> out(static_cast<std::size_t>(std::max(max_len, 1) + 1), NAN_VALUE);
  const double at30 = nnfold::free_energy(table[MAX_TABLE_LOOP], kelvin);
  for (int len = 1; len <= max_len; ++len) {
    const auto k = static_cast<std::size_t>(len);
    if (len <= MAX_TABLE_LOOP && table[k].present()) {
      out[k] = nnfold::free_energy(table[k], kelvin);
    } else {
      out[k] = at30 + JS_MULT * GAS * kelvin * std::log(static_cast<double>(len) / MAX_TABLE_LOOP);
    }
  }
  return out;
}

Energies energies_at(double kelvin, int n) {
  const nnfold::NNParams& p = nnfold::nn_params(nnfold::NNTable::DNA);
  Energies e;
  at_temperature(e.stack, p.stack, kelvin);
  at_temperature(e.internal_mm, p.internal_mm, kelvin);
  at_temperature(e.terminal_mm, p.terminal_mm, kelvin);
  at_temperature(e.dangling_end, p.dangling_end, kelvin);
  at_temperature(e.triloop, p.triloop, kelvin);
  at_temperature(e.tetraloop, p.tetraloop, kelvin);
  e.hairpin_loop = loop_lengths(p.hairpin_loop, n, kelvin);
  e.bulge_loop = loop_lengths(p.bulge_loop, MAX_LOOP, kelvin);
  e.interior_loop = loop_lengths(p.internal_loop, 2 * MAX_LOOP, kelvin);
  e.a = p.multibranch[0];
  e.b = p.multibranch[1];
  e.c = p.multibranch[2];
  return e;
}

class FastFold {
 public:
  FastFold(std::vector<int> codes, double kelvin, const nnfold::ForbiddenPairs& forbidden)
      : s_(std::move(codes)), n_(static_cast<int>(s_.size())), e_(energies_at(kelvin, n_)) {
    const auto cells = static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_);
    v_.assign(cells, INF);
    w_.assign(cells, INF);
    m_.assign(cells, INF);
    m1_.assign(cells, INF);
    m1_by_end_.assign(cells, INF);
    forbidden_.assign(cells, 0);
    for (const auto& [i, j] : forbidden)
      if (i >= 0 && i < j && j < n_) forbidden_[at(i, j)] = 1;
    // next_[c * (n + 1) + p]: first position >= p holding base c, or n.
    next_.assign(static_cast<std::size_t>(4 * (n_ + 1)), n_);
    for (int p = n_ - 1; p >= 0; --p) {
      for (int c = 0; c < 4; ++c)
        next_[static_cast<std::size_t>(c * (n_ + 1) + p)] =
            s_[p] == c ? p : next_[static_cast<std::size_t>(c * (n_ + 1) + p + 1)];
    }
  }

  void fill() {
    for (int span = 1; span < n_; ++span) {
      for (int i = 0; i + span < n_; ++i) fill_cell(i, i + span);
    }
  }

  double total() const { return w_[at(0, n_ - 1)]; }

  std::string backtrack() const;

 private:
  std::size_t at(int i, int j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(j);
  }
  double V(int i, int j) const { return v_[at(i, j)]; }
  double W(int i, int j) const { return w_[at(i, j)]; }
  double M(int i, int j) const { return m_[at(i, j)]; }
  double M1(int i, int j) const { return m1_[at(i, j)]; }
  bool pairs(int i, int j) const { return s_[j] == complement_code(s_[i]); }
  int next_of(int base, int from) const {
    return next_[static_cast<std::size_t>(base * (n_ + 1) + from)];
  }
  std::size_t key(int i, int i1, int j, int j1) const {
    return static_cast<std::size_t>(key_index(s_[i], s_[i1], s_[j], s_[j1]));
  }
  bool stacking_step(int i, int i1, int j, int j1) const {
    return !std::isnan(e_.stack[key(i, i1, j, j1)]);
  }

  // ---- energy terms ----

  double stack(int i, int i1, int j, int j1) const {
    const std::size_t p = key(i, i1, j, j1);
    const double st = e_.stack[p];
    if (i > 0 && j < n_ - 1) return std::isnan(st) ? e_.internal_mm[p] : st;
    double e = std::isnan(st) ? e_.terminal_mm[p] : st;
    if (i > 0 && j == n_ - 1) {
      const double de = e_.dangling_end[static_cast<std::size_t>(
          key_index(s_[i - 1], s_[i], BASE_MISSING, s_[j]))];
      if (!std::isnan(de)) e += de;
    } else if (i == 0 && j < n_ - 1) {
      const double de = e_.dangling_end[static_cast<std::size_t>(
          key_index(BASE_MISSING, s_[i], s_[j + 1], s_[j]))];
      if (!std::isnan(de)) e += de;
    }
    return e;
  }

  double hairpin(int i, int j) const {
    if (j - i < 4) return INF;
    const int len = j - i - 1;
    double e = 0.0;
    if (len == 3 || len == 4) {
      int code = 0;
      for (int k = i; k <= j; ++k) code = code * 4 + s_[k];
      const double bonus = len == 3 ? e_.triloop[static_cast<std::size_t>(code)]
                                    : e_.tetraloop[static_cast<std::size_t>(code)];
      if (!std::isnan(bonus)) e += bonus;
    }
    e += e_.hairpin_loop[static_cast<std::size_t>(len)];
    if (len > 3) {
      const double tmm = e_.terminal_mm[key(i, i + 1, j, j - 1)];
      if (!std::isnan(tmm)) e += tmm;
    }
    if (len == 3 && (s_[i] == 0 || s_[j] == 0)) e += 0.5;
    return e;
  }

  double bulge(int i, int i1, int j, int j1) const {
    const int len = std::max(i1 - i - 1, j - j1 - 1);
    if (len <= 0) return INF;
    double e = e_.bulge_loop[static_cast<std::size_t>(len)];
    if (len == 1) e += stack(i, i1, j, j1);
    if (s_[i] == 0 || s_[i1] == 0 || s_[j] == 0 || s_[j1] == 0) e += 0.5;
    return e;
  }

  double interior(int i, int i1, int j, int j1, double outer_mismatch) const {
    const int left = i1 - i - 1;
    const int right = j - j1 - 1;
    if (left < 1 || right < 1) return INF;
    if (left == 1 && right == 1) return stack(i, i1, j, j1) + stack(i1 - 1, i1, j1 + 1, j1);
    return e_.interior_loop[static_cast<std::size_t>(left + right)] +
           0.3 * static_cast<double>(std::abs(left - right)) + outer_mismatch +
           e_.terminal_mm[key(i1 - 1, i1, j1 + 1, j1)];
  }

  // Calls f(i1, j1, loop term) for every inner pair of (i, j) in fill order, with the loop
  // classified as stack, bulge or interior loop; stops early when f returns true.
  template <typename F>
  void for_each_inner_pair(int i, int j, F&& f) const {
    const bool outer_step = stacking_step(i, i + 1, j, j - 1);
    const double outer_mismatch = e_.terminal_mm[key(i, i + 1, j, j - 1)];
    const int i1_end = std::min(j - 4, i + MAX_LOOP + 2);
    for (int i1 = i + 1; i1 < i1_end; ++i1) {
      const int partner = complement_code(s_[i1]);
      const int j1_begin = std::max(i1 + 4, j - MAX_LOOP - 1);
      for (int j1 = next_of(partner, j1_begin); j1 < j; j1 = next_of(partner, j1 + 1)) {
        const double inner = V(i1, j1);
        if (!(inner < INF)) continue;
        const bool left = i1 > i + 1;
        const bool right = j1 < j - 1;
        double term;
        if (!left && !right) {
          term = stack(i, i1, j, j1);
        } else if (left && right) {
          if (outer_step || stacking_step(i1 - 1, i1, j1 + 1, j1)) continue;
          term = interior(i, i1, j, j1, outer_mismatch);
        } else {
          term = bulge(i, i1, j, j1);
        }
        if (f(i1, j1, term + inner)) return;
      }
    }
  }

  // ---- fill ----

  void fill_cell(int i, int j) {
    const std::size_t ij = at(i, j);
    v_[ij] = compute_v(i, j);

    double m1 = INF;
    if (v_[ij] < INF) m1 = v_[ij] + e_.b;
    if (i + 1 <= j && M1(i + 1, j) < INF) m1 = std::min(m1, M1(i + 1, j) + e_.c);
    m1_[ij] = m1;
    m1_by_end_[at(j, i)] = m1;

    // Both M and W split [i, j] into M(i, k) and a last branch M1(k + 1, j).
    double split = INF;
    const double* m_row = &m_[at(i, 0)];
    const double* m1_col = &m1_by_end_[at(j, 0)];
    for (int k = i; k < j; ++k) {
      const double x = m_row[k] + m1_col[k + 1];
      if (x < split) split = x;
    }
    // A sum with an empty side stays near INF; real energies stay far below INF / 2.
    const bool has_split = split < INF / 2;

    double m = m1;
    if (i <= j - 1 && M(i, j - 1) < INF) m = std::min(m, M(i, j - 1) + e_.c);
    if (has_split) m = std::min(m, split);
    m_[ij] = m;

    if (j - i < 4) {
      w_[ij] = INF;
      return;
    }
    double w = std::min({W(i + 1, j), W(i, j - 1), v_[ij]});
    if (has_split) w = std::min(w, e_.a + split);
    w_[ij] = w;
  }

  double compute_v(int i, int j) const {
    if (!pairs(i, j) || forbidden_[at(i, j)]) return INF;
    const bool outer_missing = i == 0 || j == n_ - 1 || !pairs(i - 1, j + 1);
    const bool inner_missing = i + 1 <= j - 1 ? !pairs(i + 1, j - 1) : true;
    // A pair closing fewer than MIN_HAIRPIN bases cannot form at all, isolated or not.
    if (j - i <= MIN_HAIRPIN) return INF;
    if (outer_missing && inner_missing) return ISOLATED;

    double best = hairpin(i, j);
    if (j - i == 4) return best;
    for_each_inner_pair(i, j, [&best](int, int, double e) {
      if (e < best) best = e;
      return false;
    });
    if (!outer_missing || i == 0 || j == n_ - 1) {
      const double closing = e_.a + e_.b;
      const double* m_row = &m_[at(i + 1, 0)];
      const double* m1_col = &m1_by_end_[at(j - 1, 0)];
      for (int k = i + 1; k < j - 1; ++k) {
        if (m_row[k] < INF && m1_col[k + 1] < INF) {
          const double e = closing + m_row[k] + m1_col[k + 1];
          if (e < best) best = e;
        }
      }
    }
    return best;
  }

  std::vector<int> s_;
  int n_;
  Energies e_;
  std::vector<double> v_, w_, m_, m1_;
  std::vector<double> m1_by_end_;  // M1 transposed: [j][i], so a split scans memory in order
  std::vector<std::uint8_t> forbidden_;
  std::vector<int> next_;
};

std::string FastFold::backtrack() const {
  enum Kind : std::uint8_t { KW, KV, KM, KM1 };
  struct Item {
    int i;
    int j;
    Kind kind;
  };
  std::string out(static_cast<std::size_t>(n_), '.');
  std::vector<Item> stack{{0, n_ - 1, KW}};
  const auto near = [](double x, double y, double tol) { return std::fabs(x - y) < tol; };
  const auto finite = [](double x) { return x < INF; };

  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const int i = it.i;
    const int j = it.j;
    if (i >= j) continue;
    switch (it.kind) {
      case KW: {
        if (j - i < 4) break;
        const double w = W(i, j);
        if (near(W(i + 1, j), w, MATCH)) {
          stack.push_back({i + 1, j, KW});
        } else if (near(W(i, j - 1), w, MATCH)) {
          stack.push_back({i, j - 1, KW});
        } else if (near(V(i, j), w, MATCH)) {
          stack.push_back({i, j, KV});
        } else {
          bool found = false;
          for (int k = i; k < j && !found; ++k) {
            if (finite(M(i, k)) && finite(M1(k + 1, j)) &&
                near(e_.a + M(i, k) + M1(k + 1, j), w, MATCH)) {
              stack.push_back({i, k, KM});
              stack.push_back({k + 1, j, KM1});
              found = true;
            }
          }
          if (!found) stack.push_back({i + 1, j, KW});
        }
        break;
      }
      case KV: {
        if (!pairs(i, j)) break;
        out[static_cast<std::size_t>(i)] = '(';
        out[static_cast<std::size_t>(j)] = ')';
        const double v = V(i, j);
        if (v >= ISOLATED - MATCH || j - i == 4) break;
        bool found = false;
        for_each_inner_pair(i, j, [&](int i1, int j1, double e) {
          if (!near(e, v, MATCH)) return false;
          stack.push_back({i1, j1, KV});
          found = true;
          return true;
        });
        if (found || near(hairpin(i, j), v, MATCH)) break;
        for (int k = i + 1; k < j - 1; ++k) {
          if (finite(M(i + 1, k)) && finite(M1(k + 1, j - 1)) &&
              near(e_.a + e_.b + M(i + 1, k) + M1(k + 1, j - 1), v, MATCH_MULTIBRANCH)) {
            stack.push_back({i + 1, k, KM});
            stack.push_back({k + 1, j - 1, KM1});
            break;
          }
        }
        break;
      }
      case KM: {
        const double m = M(i, j);
        if (near(M1(i, j), m, MATCH)) {
          stack.push_back({i, j, KM1});
        } else if (i <= j - 1 && near(M(i, j - 1) + e_.c, m, MATCH)) {
          stack.push_back({i, j - 1, KM});
        } else {
          for (int k = i; k < j; ++k) {
            if (finite(M(i, k)) && finite(M1(k + 1, j)) && near(M(i, k) + M1(k + 1, j), m, MATCH)) {
              stack.push_back({i, k, KM});
              stack.push_back({k + 1, j, KM1});
              break;
            }
          }
        }
        break;
      }
      case KM1: {
        const double m1 = M1(i, j);
        if (finite(V(i, j)) && near(V(i, j) + e_.b, m1, MATCH)) {
          stack.push_back({i, j, KV});
        } else if (i + 1 <= j && near(M1(i + 1, j) + e_.c, m1, MATCH)) {
          stack.push_back({i + 1, j, KM1});
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace

FastFoldResult fold(std::string_view sequence, double temp_c,
                    const nnfold::ForbiddenPairs& forbidden_pairs, bool use_accelerated) {
  (void)use_accelerated;  // one native fill serves both choices
  std::vector<int> codes = encode(sequence);
  const int n = static_cast<int>(codes.size());
  if (n < 5) return {std::string(static_cast<std::size_t>(n), '.'), 0.0, "trivial"};

  FastFold f(std::move(codes), temp_c + 273.15, forbidden_pairs);
  f.fill();
  const double dg = f.total();
  if (!std::isfinite(dg) || dg >= INF / 2) {
    return {std::string(static_cast<std::size_t>(n), '.'), 0.0, NATIVE_BACKEND};
  }
  return {f.backtrack(), nnfold::round_decimals(dg, 2), NATIVE_BACKEND};
}

}  // namespace coilwork::nnfold_fast
