// Partition function and base-pair probabilities.
//
// Inside recursions (every quantity carries the scale factor of each nucleotide it covers):
//   qb(i, j)   pair (i, j) and everything it encloses: hairpin + interior loops around one
//              pair + a G-quadruplex alone inside + multibranch: qm(i+1, u-1) qm1(u, j-1)
//   qm1(i, j)  part of a multibranch loop whose only branch starts at i, unpaired after it
//   qm(i, j)   part of a multibranch loop with at least one branch
//   q5(j), q3(i)  the exterior loop of 1..j and of i..n
// qm1 is only ever needed for the current and previous column, so it is kept as two columns;
// qm(i, j) sums over the first branch's start u, the unpaired stretch before it folded into a
// running column sum.
//
// Scaling: every nucleotide k contributes a factor exp(-lambda_k) to each quantity covering
// it, so that sums stay within double precision. lambda starts out uniform, from the minimum
// free energy per nucleotide as ViennaRNA scales; when a column of the inside pass drifts far
// from 1 (a long open stretch next to a strongly folded one), lambda of its last nucleotide
// absorbs the drift. Results do not depend on lambda.
//
// The outside pass runs over the 3' end l of an inner pair (k, l) from n down: every pair
// enclosing (k, l) ends after l and is final by then. Its multibranch part uses, for a
// closing pair (i, j) with weight W(i, j) = outside(i, j) * closing terms, the sums over j of
// W times the right-hand part of the loop (all unpaired, or qm), then over i of the left-hand
// part, O(n) per (k, l) without storing any further matrix than W.
#include "thermo/pf/partition_function.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include "thermo/gquad_enclosed.hpp"
#include "thermo/gquad_patterns.hpp"
#include "thermo/pf/boltzmann.hpp"
#include "thermo/sequence.hpp"

namespace thermo {

using pf::BoltzmannFactors;

namespace {

constexpr int BAND = GQUAD_MAX_BOX + 1;
// Factor on the minimum free energy per nucleotide that sets the scale, as ViennaRNA uses.
constexpr double SCALE_STRETCH = 1.07;
// Ensemble energy reported when constraints leave no structure.
constexpr double INFEASIBLE_ENERGY = INF / 100.0;

// Sum of a[k] * b[k], the innermost loop of the multibranch recursions. Four partial sums
// let the additions run side by side; built for several instruction sets where the toolchain
// can pick one at run time.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
double
dot(const double* a, const double* b, int count) {
  double s0 = 0., s1 = 0., s2 = 0., s3 = 0.;
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    s0 += a[k] * b[k];
    s1 += a[k + 1] * b[k + 1];
    s2 += a[k + 2] * b[k + 2];
    s3 += a[k + 3] * b[k + 3];
  }
  for (; k < count; ++k) s0 += a[k] * b[k];
  return (s0 + s1) + (s2 + s3);
}

// y[k] += a * x[k]
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void axpy(double a, const double* x, double* y, int count) {
  for (int k = 0; k < count; ++k) y[k] += a * x[k];
}

}  // namespace

class PartitionEngine {
 public:
  PartitionEngine(FoldCompound& fc, const ParameterSet& set, const PartitionOptions& options);
  PartitionFunction run();

 private:
  std::size_t at(int i, int j) const { return row_[i] + static_cast<std::size_t>(j); }
  bool allowed(int i, int j) const { return fc_.allowed_type(i, j) != 0; }
  int type(int i, int j) const { return pair_type_for_eval(s_[i], s_[j]); }
  double zgq(int i, int j) const {
    return (zgq_.empty() || j < i || j - i >= BAND)
               ? 0.
               : zgq_[static_cast<std::size_t>(i) * BAND + (j - i)];
  }
  // Soft constraint factor of the unpaired stretch a..b.
  double unpaired(int a, int b) const {
    if (!has_up_ || b < a) return 1.;
    if (b - a < SHORT) return up_short_[static_cast<std::size_t>(a) * SHORT + (b - a)];
    return bf_->of(cons_.unpaired_energy(a, b));
  }
  double callback(int i, int j, int k, int l, Decomposition kind) const {
    return has_cb_ ? bf_->of(cons_.callback(i, j, k, l, kind)) : 1.;
  }
  // Multibranch factor of position x left unpaired (0 when it must pair).
  double ml_unpaired(int x) const {
    return cons_.unpaired_permitted(x) ? bf_->ml_base * unscale_[x] * unpaired(x, x) : 0.;
  }
  // Scale of the nucleotides a..b.
  double scale(int a, int b) const {
    if (b < a) return 1.;
    if (b - a + 1 < SPAN) return span_[static_cast<std::size_t>(a) * SPAN + (b - a + 1)];
    return std::exp(log_scale_[a - 1] - log_scale_[b]);
  }

  void prepare(const std::vector<double>& lambda);
  void rescale(int j, double shift);
  void prepare_quadruplexes();
  // Inside pass; false when a sum left the range of double precision.
  bool inside();
  void outside();
  double pair_inside(int i, int j);
  double interior_weight(int i, int j, int k, int l) const;
  double exterior_stem(int i, int j) const;
  double multibranch_closing(int i, int j) const;

  FoldCompound& fc_;
  const Constraints& cons_;
  const std::vector<std::int8_t>& s_;
  std::string letters_;
  int n_;
  bool probabilities_;
  double rescale_above_;
  std::shared_ptr<const BoltzmannFactors> bf_;
  bool has_up_;
  bool has_cb_;
  static constexpr int SHORT = MAXLOOP + 2;

  std::vector<double>
      log_scale_;                // prefix sums of lambda: log_scale_[k] = lambda_1 + .. + lambda_k
  std::vector<double> unscale_;  // exp(-lambda_k)
  std::vector<double> span_;     // span_[a * SPAN + len]: scale of a..a+len-1, len < SPAN
  static constexpr int SPAN = MAXLOOP + 3;
  double quad_branch_ = 0.;
  double generic_[MAXLOOP + 1][MAXLOOP + 1];  // length part of generic interior loops, unscaled
  std::vector<double> up_short_;

  std::vector<std::size_t> row_;
  std::vector<double> qb_, qm_, w_, p_;
  std::vector<double> qm1_prev_, qm1_cur_, qm1u_;  // columns j - 1 and j of qm1; running sum
  std::vector<double> q5_, q3_;
  std::vector<double> zgq_, pgq_;
  std::vector<int> g_run_;
  double z_ = 0.;
};

PartitionEngine::PartitionEngine(FoldCompound& fc, const ParameterSet& set,
                                 const PartitionOptions& options)
    : fc_(fc),
      cons_(fc.constraints()),
      s_(fc.encoding()),
      letters_(fc.sequence()),
      n_(fc.length()),
      probabilities_(options.probabilities),
      rescale_above_(std::max(options.rescale_above, 1.0)) {
  if (set.name != fc.parameters().set_name)
    throw std::invalid_argument("parameter set '" + set.name +
                                "' is not the one the fold compound was built with ('" +
                                fc.parameters().set_name + "')");
  for (char& c : letters_)
    if (c == 'T') c = 'U';
  if (fc.c_matrix().empty()) fc.mfe();
  bf_ = BoltzmannFactors::create(set, fc.model());
  has_up_ = cons_.has_unpaired_energies();
  has_cb_ = cons_.has_callback();
  row_.assign(n_ + 2, 0);
  std::size_t offset = 0;
  for (int i = 1; i <= n_; ++i) {
    row_[i] = offset - static_cast<std::size_t>(i);  // row i holds columns i..n
    offset += static_cast<std::size_t>(n_ - i + 1);
  }
  row_[n_ + 1] = offset - static_cast<std::size_t>(n_ + 1);
}

void PartitionEngine::prepare(const std::vector<double>& lambda) {
  log_scale_.assign(n_ + 2, 0.);
  unscale_.assign(n_ + 2, 1.);
  for (int k = 1; k <= n_; ++k) {
    log_scale_[k] = log_scale_[k - 1] + lambda[k];
    unscale_[k] = std::exp(-lambda[k]);
  }
  log_scale_[n_ + 1] = log_scale_[n_];
  span_.assign(static_cast<std::size_t>(n_ + 2) * SPAN, 1.);
  for (int a = 1; a <= n_; ++a)
    for (int len = 1; len < SPAN && a + len - 1 <= n_; ++len)
      span_[static_cast<std::size_t>(a) * SPAN + len] =
          std::exp(log_scale_[a - 1] - log_scale_[a + len - 1]);
  quad_branch_ = bf_->multibranch_stem(0, -1, -1);
  for (int a = 0; a <= MAXLOOP; ++a)
    for (int b = 0; b <= MAXLOOP; ++b)
      generic_[a][b] = a + b <= MAXLOOP ? bf_->interior[a + b] * bf_->ninio[std::abs(a - b)] *
                                              bf_->loop_salt(a + b + 2)
                                        : 0.;
  if (has_up_) {
    up_short_.assign(static_cast<std::size_t>(n_ + 2) * SHORT, 1.);
    for (int a = 1; a <= n_; ++a)
      for (int len = 0; len < SHORT && a + len <= n_; ++len)
        up_short_[static_cast<std::size_t>(a) * SHORT + len] =
            bf_->of(cons_.unpaired_energy(a, a + len));
  }
  prepare_quadruplexes();
}

// Divides everything that covers nucleotide j and is filled so far (column j of the matrices,
// the exterior part ending at j) by exp(shift), and raises lambda_j by shift to match.
void PartitionEngine::rescale(int j, double shift) {
  const double factor = std::exp(-shift);
  for (int i = 1; i < j; ++i) {
    qb_[at(i, j)] *= factor;
    qm_[at(i, j)] *= factor;
  }
  for (int i = 1; i <= j; ++i) {
    qm1_cur_[i] *= factor;
    qm1u_[i] *= factor;
  }
  q5_[j] *= factor;
  unscale_[j] *= factor;
  for (int k = j; k <= n_ + 1; ++k) log_scale_[k] += shift;
  for (int a = std::max(1, j - SPAN + 2); a <= j; ++a)
    for (int len = j - a + 1; len < SPAN && a + len - 1 <= n_; ++len)
      span_[static_cast<std::size_t>(a) * SPAN + len] *= factor;
  if (!zgq_.empty())
    for (int i = std::max(1, j - BAND + 1); i <= j; ++i)
      for (int d = j - i; d < BAND && i + d <= n_; ++d)
        zgq_[static_cast<std::size_t>(i) * BAND + d] *= factor;
}

void PartitionEngine::prepare_quadruplexes() {
  zgq_.clear();
  if (!fc_.model().gquad) return;
  if (g_run_.empty()) g_run_ = gquads::g_runs(s_, n_);
  zgq_.assign(static_cast<std::size_t>(n_ + 2) * BAND, 0.);
  gquads::for_each_quadruplex(g_run_, n_, [&](int i, int j, int layers, int linkers) {
    zgq_[static_cast<std::size_t>(i) * BAND + (j - i)] += bf_->gquad[layers][linkers];
  });
  for (int i = 1; i <= n_; ++i)
    for (int d = 0; d < BAND && i + d <= n_; ++d)
      zgq_[static_cast<std::size_t>(i) * BAND + d] *= scale(i, i + d);
}

double PartitionEngine::exterior_stem(int i, int j) const {
  return bf_->exterior_stem(type(i, j), i > 1 ? s_[i - 1] : -1, j < n_ ? s_[j + 1] : -1);
}

double PartitionEngine::multibranch_closing(int i, int j) const {
  return bf_->ml_closing * bf_->multibranch_stem(type(j, i), s_[j - 1], s_[i + 1]) *
         callback(i, j, i + 1, j - 1, Decomposition::Multibranch) * unscale_[i] * unscale_[j];
}

// Loop closed by (i, j) around (k, l), soft constraints included, scaled.
double PartitionEngine::interior_weight(int i, int j, int k, int l) const {
  const int u1 = k - i - 1;
  const int u2 = j - l - 1;
  double q = bf_->interior_factor(u1, u2, type(i, j), type(l, k), s_[i + 1], s_[j - 1], s_[k - 1],
                                  s_[l + 1]) *
             scale(i, k - 1) * scale(l + 1, j);
  if (has_up_) q *= unpaired(i + 1, k - 1) * unpaired(l + 1, j - 1);
  if (has_cb_) q *= callback(i, j, k, l, Decomposition::Interior);
  return q;
}

// qb(i, j) from the matrices of shorter spans and the previous column of qm1 (in qm1_prev).
double PartitionEngine::pair_inside(int i, int j) {
  const int tij = type(i, j);
  const BoltzmannFactors& f = *bf_;
  double q = 0.;

  if (cons_.stretch_unpaired_permitted(i + 1, j - 1)) {
    double h = f.hairpin_factor(j - i - 1, tij, s_[i + 1], s_[j - 1], letters_.data() + i - 1) *
               scale(i, j);
    if (has_up_) h *= unpaired(i + 1, j - 1);
    if (has_cb_ && h > 0.) h *= callback(i, j, i, j, Decomposition::Hairpin);
    q += h;
  }

  // interior loops: (k, l) over rows k, columns l descending
  const bool plain = !has_up_ && !has_cb_;
  const double outer_mismatch = f.mismatch_interior[tij][s_[i + 1]][s_[j - 1]];
  const int up5 = cons_.unpaired_run(i + 1);
  double generic = 0.;
  for (int u1 = 0; u1 <= MAXLOOP && u1 <= up5; ++u1) {
    const int k = i + 1 + u1;
    if (k + MIN_HAIRPIN + 1 >= j) break;
    const double* qb_row = qb_.data() + row_[k];
    double block = 0.;
    for (int u2 = 0; u1 + u2 <= MAXLOOP; ++u2) {
      const int l = j - 1 - u2;
      if (l < k + MIN_HAIRPIN + 1) break;
      if (u2 > 0 && cons_.unpaired_run(l + 1) < u2) break;
      const double inner = qb_row[l];
      if (inner == 0.) continue;
      if (plain && u1 >= 4 && u2 >= 2) {
        block += inner * generic_[u1][u2] * f.mismatch_interior[type(l, k)][s_[l + 1]][s_[k - 1]] *
                 span_[static_cast<std::size_t>(l + 1) * SPAN + u2 + 1];
      } else {
        q += inner * interior_weight(i, j, k, l);
      }
    }
    generic += block * span_[static_cast<std::size_t>(i) * SPAN + u1 + 1];
  }
  q += generic * outer_mismatch;

  if (!zgq_.empty()) {
    const double closing = f.gquad_interior_closing(tij, s_[i + 1], s_[j - 1]);
    for_each_enclosed_gquad(s_, i, j, [&](int a, int b, int u) {
      const double g = zgq(a, b);
      if (g > 0.) q += g * closing * f.interior[u] * scale(i, a - 1) * scale(b + 1, j);
    });
  }

  // multibranch loops closed by (i, j)
  if (j - i - 1 >= 2 * (MIN_HAIRPIN + 2)) {
    const int first = i + 2;
    const double* qm_row = qm_.data() + row_[i + 1];
    const double s = dot(qm_row + first - 1, qm1_prev_.data() + first, j - first);
    if (s > 0.) q += s * multibranch_closing(i, j);
  }
  return q;
}

bool PartitionEngine::inside() {
  const std::size_t cells = row_[n_ + 1] + static_cast<std::size_t>(n_ + 1);
  qb_.assign(cells, 0.);
  qm_.assign(cells, 0.);
  qm1_prev_.assign(n_ + 2, 0.);
  qm1_cur_.assign(n_ + 2, 0.);
  qm1u_.assign(n_ + 3, 0.);
  q5_.assign(n_ + 2, 0.);
  q3_.assign(n_ + 3, 0.);
  q5_[0] = 1.;

  for (int j = 1; j <= n_; ++j) {
    std::swap(qm1_prev_, qm1_cur_);
    qm1_cur_[j] = 0.;
    qm1u_[j] = 0.;
    qm1u_[j + 1] = 0.;
    const double unpaired_j = ml_unpaired(j);
    for (int i = j - 1; i >= 1; --i) {
      const std::size_t ij = at(i, j);
      if (j - i > MIN_HAIRPIN && allowed(i, j)) qb_[ij] = pair_inside(i, j);

      // the only branch starts at i
      double m1 = qm1_prev_[i] * unpaired_j;
      if (qb_[ij] > 0.) m1 += qb_[ij] * bf_->multibranch_stem(type(i, j), s_[i - 1], s_[j + 1]);
      const double g = zgq(i, j);
      if (g > 0.) m1 += g * quad_branch_;
      qm1_cur_[i] = m1;
      // first branch at u >= i with i..u-1 unpaired
      qm1u_[i] = m1 + ml_unpaired(i) * qm1u_[i + 1];
      // first branch at u > i after a part with branches
      double m = qm1u_[i];
      const int first = i + MIN_HAIRPIN + 2;  // qm(i, u-1) needs a branch: u - 1 >= i + 4
      if (first <= j)
        m += dot(qm_.data() + row_[i] + first - 1, qm1_cur_.data() + first, j - first + 1);
      qm_[ij] = m;
    }

    // exterior loop of 1..j
    double e = cons_.unpaired_permitted(j) ? q5_[j - 1] * unscale_[j] * unpaired(j, j) : 0.;
    for (int k = 1; k + MIN_HAIRPIN < j; ++k) {
      const double b = qb_[at(k, j)];
      if (b > 0.) e += q5_[k - 1] * b * exterior_stem(k, j);
    }
    if (!zgq_.empty())
      for (int k = std::max(1, j - BAND + 1); k < j; ++k) {
        const double g = zgq(k, j);
        if (g > 0.) e += q5_[k - 1] * g;
      }
    q5_[j] = e;
    // keep the column near 1: everything in it covers j
    double largest = e;
    for (int i = 1; i < j; ++i) largest = std::max({largest, qb_[at(i, j)], qm_[at(i, j)]});
    for (int i = 1; i <= j; ++i) largest = std::max(largest, qm1u_[i]);
    if (!std::isfinite(largest)) return false;
    if (largest > rescale_above_ || (largest > 0. && largest < 1. / rescale_above_))
      rescale(j, std::log(largest));
  }

  q3_[n_ + 1] = 1.;
  for (int i = n_; i >= 1; --i) {
    double e = cons_.unpaired_permitted(i) ? q3_[i + 1] * unscale_[i] * unpaired(i, i) : 0.;
    const double* qb_row = qb_.data() + row_[i];
    for (int l = i + MIN_HAIRPIN + 1; l <= n_; ++l)
      if (qb_row[l] > 0.) e += qb_row[l] * exterior_stem(i, l) * q3_[l + 1];
    if (!zgq_.empty())
      for (int l = i + 1; l <= std::min(n_, i + BAND - 1); ++l) {
        const double g = zgq(i, l);
        if (g > 0.) e += g * q3_[l + 1];
      }
    q3_[i] = e;
  }
  z_ = q5_[n_];
  return std::isfinite(z_);
}

void PartitionEngine::outside() {
  const std::size_t cells = qb_.size();
  p_.assign(cells, 0.);
  // Multibranch weights W(i, j) = outside(i, j) * closing(i, j) are stored only when a loop
  // callback makes the closing terms costly; otherwise they are rebuilt from a table of the
  // closing mismatch by the bases around i and j, which spares a matrix.
  const bool stored_weights = has_cb_;
  if (stored_weights) w_.assign(cells, 0.);
  std::vector<int> code(n_ + 2, 0);  // bases j - 1 and j
  for (int j = 2; j <= n_; ++j) code[j] = 5 * s_[j - 1] + s_[j];
  std::vector<double> closing_table(5 * 5 * 25, 0.);  // [base i][base i + 1][code j]
  for (int si = 1; si <= 4; ++si)
    for (int si1 = 1; si1 <= 4; ++si1)
      for (int sj1 = 1; sj1 <= 4; ++sj1)
        for (int sj = 1; sj <= 4; ++sj)
          closing_table[(si * 5 + si1) * 25 + 5 * sj1 + sj] =
              bf_->multibranch_stem(pair_type_for_eval(sj, si), sj1, si1) / bf_->ml_intern;
  const double closing_constant = bf_->ml_closing * bf_->ml_intern;
  std::vector<double> right_scaled_qm(n_ + 2, 0.);  // exp(-lambda_j) * qm(l + 1, j - 1)
  if (!zgq_.empty()) pgq_.assign(zgq_.size(), 0.);
  const BoltzmannFactors& f = *bf_;

  // pairs in the exterior loop
  for (int i = 1; i <= n_; ++i)
    for (int j = i + MIN_HAIRPIN + 1; j <= n_; ++j) {
      const std::size_t ij = at(i, j);
      if (qb_[ij] > 0.) p_[ij] = q5_[i - 1] * q3_[j + 1] * exterior_stem(i, j) / z_;
    }

  std::vector<double> right_unpaired(n_ + 2, 0.);  // B: W times an all-unpaired right part
  std::vector<double> right_branched(n_ + 2, 0.);  // D: W times a right part with branches
  std::vector<double> left_branched(n_ + 2, 0.);   // E
  const bool plain = !has_up_ && !has_cb_;

  for (int l = n_; l >= 1; --l) {
    // multibranch sums over closing pairs (i, j), j > l
    const double unpaired_next = l < n_ ? ml_unpaired(l + 1) : 0.;
    const int last_i = l - MIN_HAIRPIN - 2;   // room for a branch (k, l) after i
    const int first_j = l + MIN_HAIRPIN + 3;  // qm(l+1, j-1) needs j - 1 >= l + 5
    if (!stored_weights)
      for (int j = first_j; j <= n_; ++j) right_scaled_qm[j] = unscale_[j] * qm_[at(l + 1, j - 1)];
    for (int i = 1; i <= last_i; ++i) {
      const double* table = closing_table.data() + (s_[i] * 5 + s_[i + 1]) * 25;
      const double row_constant = closing_constant * unscale_[i];
      double b = right_unpaired[i] * unpaired_next;
      if (l < n_) {
        b += stored_weights
                 ? w_[at(i, l + 1)]
                 : p_[at(i, l + 1)] * row_constant * unscale_[l + 1] * table[code[l + 1]];
      }
      right_unpaired[i] = b;
      if (first_j > n_) {
        right_branched[i] = 0.;
      } else if (stored_weights) {
        right_branched[i] = dot(w_.data() + row_[i] + first_j,
                                qm_.data() + row_[l + 1] + first_j - 1, n_ - first_j + 1);
      } else {
        const double* p_row = p_.data() + row_[i];
        double sum = 0.;
        for (int j = first_j; j <= n_; ++j) sum += p_row[j] * table[code[j]] * right_scaled_qm[j];
        right_branched[i] = sum * row_constant;
      }
    }
    std::fill(left_branched.begin(), left_branched.end(), 0.);
    for (int i = 1; i <= last_i; ++i) {
      const double a = right_unpaired[i] + right_branched[i];
      if (a == 0.) continue;
      // qm(i+1, k-1) with k - 1 >= i + 5 and k <= l - 4
      const int first_k = i + MIN_HAIRPIN + 3;
      const int last_k = l - MIN_HAIRPIN - 1;
      const double* qm_row = qm_.data() + row_[i + 1];
      if (first_k <= last_k)
        axpy(a, qm_row + first_k - 1, left_branched.data() + first_k, last_k - first_k + 1);
    }

    double left_unpaired = 0.;  // S: sum over i of an all-unpaired left part times D
    for (int k = 1; k + MIN_HAIRPIN < l; ++k) {
      if (k > 1)
        left_unpaired =
            left_unpaired * ml_unpaired(k - 1) + (k - 1 <= last_i ? right_branched[k - 1] : 0.);
      const double bracket = left_branched[k] + left_unpaired;
      const std::size_t kl = at(k, l);
      if (qb_[kl] > 0.) {
        double outside = bracket * f.multibranch_stem(type(k, l), s_[k - 1], s_[l + 1]);
        // interior loops closed by (i, j) around (k, l)
        double generic = 0.;
        const double inner_mismatch = f.mismatch_interior[type(l, k)][s_[l + 1]][s_[k - 1]];
        const double* right = span_.data() + static_cast<std::size_t>(l + 1) * SPAN + 1;
        for (int u1 = 0; u1 <= MAXLOOP; ++u1) {
          const int i = k - 1 - u1;
          if (i < 1) break;
          if (u1 > 0 && cons_.unpaired_run(i + 1) < u1) break;
          const double* p_row = p_.data() + row_[i];
          double block = 0.;
          for (int u2 = 0; u1 + u2 <= MAXLOOP; ++u2) {
            const int j = l + 1 + u2;
            if (j > n_) break;
            if (u2 > 0 && cons_.unpaired_run(l + 1) < u2) break;
            const double pij = p_row[j];
            if (pij == 0.) continue;
            if (plain && u1 >= 4 && u2 >= 2)
              block += pij * generic_[u1][u2] *
                       f.mismatch_interior[type(i, j)][s_[i + 1]][s_[j - 1]] * right[u2];
            else
              outside += pij * interior_weight(i, j, k, l);
          }
          generic += block * span_[static_cast<std::size_t>(i) * SPAN + u1 + 1];
        }
        p_[kl] += outside + generic * inner_mismatch;
      }
      if (!pgq_.empty() && zgq(k, l) > 0.)
        pgq_[static_cast<std::size_t>(k) * BAND + (l - k)] += bracket * quad_branch_;
    }

    // column l is final: multibranch weights, and quadruplexes alone inside its pairs
    for (int i = 1; i + MIN_HAIRPIN < l; ++i) {
      const std::size_t il = at(i, l);
      const double pil = p_[il];
      if (pil == 0. || qb_[il] == 0.) continue;
      if (stored_weights) w_[il] = pil * multibranch_closing(i, l);
      if (!pgq_.empty()) {
        const double closing = pil * f.gquad_interior_closing(type(i, l), s_[i + 1], s_[l - 1]);
        for_each_enclosed_gquad(s_, i, l, [&](int a, int b, int u) {
          if (zgq(a, b) > 0.)
            pgq_[static_cast<std::size_t>(a) * BAND + (b - a)] +=
                closing * f.interior[u] * scale(i, a - 1) * scale(b + 1, l);
        });
      }
    }
  }

  // outside times inside
  for (int i = 1; i <= n_; ++i)
    for (int j = i + 1; j <= n_; ++j) {
      const std::size_t ij = at(i, j);
      if (qb_[ij] > 0.) {
        p_[ij] *= qb_[ij];
      } else {
        p_[ij] = 0.;
        const double g = zgq(i, j);
        if (g > 0.)
          p_[ij] =
              (pgq_[static_cast<std::size_t>(i) * BAND + (j - i)] + q5_[i - 1] * q3_[j + 1] / z_) *
              g;
      }
    }
}

PartitionFunction PartitionEngine::run() {
  PartitionFunction result;
  result.n_ = n_;
  result.rt_ = bf_->kT / 1000.;
  const int mfe = fc_.f5()[n_];
  if (mfe >= INF) {  // constraints leave no structure
    result.ensemble_energy_ = INFEASIBLE_ENERGY;
    if (probabilities_) {
      result.row_ = row_;
      result.probs_.assign(row_[n_ + 1] + static_cast<std::size_t>(n_ + 1), 0.);
    }
    return result;
  }

  // Scale: the minimum free energy per nucleotide, stretched a little, as ViennaRNA starts.
  const double e_per_nt = mfe * 10. / n_;  // cal/mol
  const double uniform = std::max(0., -SCALE_STRETCH * e_per_nt / bf_->kT);
  bool ok = false;
  for (double start : {uniform, 0.}) {
    prepare(std::vector<double>(n_ + 2, start));
    if (inside() && z_ > 0. && std::isfinite(z_)) {
      ok = true;
      break;
    }
  }
  if (!ok)
    throw std::runtime_error(
        "the partition function of this sequence exceeds the range of double precision");

  result.ensemble_energy_ = (-std::log(z_) - log_scale_[n_]) * bf_->kT / 1000.;
  if (probabilities_) {
    outside();
    result.row_ = std::move(row_);
    result.probs_ = std::move(p_);
    if (!zgq_.empty()) {
      result.g_run_ = g_run_;
      constexpr int WIDTH = 3 * GQUAD_MAX_LINKER + 1;
      result.gquad_factor_.assign((GQUAD_MAX_STACK + 1) * WIDTH, 0.);
      for (int layers = 0; layers <= GQUAD_MAX_STACK; ++layers)
        for (int linkers = 0; linkers < WIDTH; ++linkers)
          result.gquad_factor_[layers * WIDTH + linkers] = bf_->gquad[layers][linkers];
    }
  }
  return result;
}

double PartitionFunction::structure_probability(double energy_kcal) const {
  return std::exp(-(energy_kcal - ensemble_energy_) / rt_);
}

double PartitionFunction::probability(int i, int j) const {
  if (probs_.empty() || i < 1 || j > n_ || j <= i) return 0.;
  return probs_[row_[i] + static_cast<std::size_t>(j)];
}

std::vector<PairProbability> PartitionFunction::pairs(double cutoff) const {
  std::vector<PairProbability> out;
  if (probs_.empty()) return out;
  for (int i = 1; i <= n_; ++i)
    for (int j = i + 1; j <= n_; ++j) {
      const double p = probs_[row_[i] + static_cast<std::size_t>(j)];
      if (p >= cutoff && p > 0.) out.push_back({i, j, p});
    }
  return out;
}

std::vector<PairListEntry> PartitionFunction::pair_list(double cutoff) const {
  std::vector<PairListEntry> out;
  if (probs_.empty()) return out;
  constexpr int WIDTH = 3 * GQUAD_MAX_LINKER + 1;
  std::map<std::pair<int, int>, std::size_t> contact_at;  // earlier contacts in `out`
  for (int i = 1; i < n_; ++i)
    for (int j = i + 1; j <= n_; ++j) {
      const double p = probs_[row_[i] + static_cast<std::size_t>(j)];
      if (p < cutoff) continue;
      const bool quad = !g_run_.empty() && g_run_[i] > 0 && g_run_[j] > 0;
      out.push_back({i, j, static_cast<float>(p),
                     quad ? PairListEntry::Kind::Quadruplex : PairListEntry::Kind::Pair});
      if (!quad) continue;
      // contacts of every quadruplex spanning i..j, weighted by its Boltzmann factor
      std::map<std::pair<int, int>, double> weight;
      double total = 0.;
      gquads::for_each_pattern(g_run_, i, j, [&](int layers, int l0, int l1, int l2) {
        const double w = gquad_factor_[layers * WIDTH + l0 + l1 + l2];
        total += w;
        const int b = i + layers + l0, c = b + layers + l1, d = c + layers + l2;
        for (int x = 0; x < layers; ++x) {
          weight[{i + x, d + x}] += w;
          weight[{i + x, b + x}] += w;
          weight[{b + x, c + x}] += w;
          weight[{c + x, d + x}] += w;
        }
      });
      if (total <= 0.) continue;
      const double scale = p / total;
      for (const auto& [where, w] : weight) {
        if (!(w > 0.)) continue;
        const float q = static_cast<float>(scale * w);
        const auto seen = contact_at.find(where);
        if (seen != contact_at.end()) {
          out[seen->second].p = static_cast<float>(static_cast<float>(out[seen->second].p) + q);
        } else {
          contact_at.emplace(where, out.size());
          out.push_back({where.first, where.second, q, PairListEntry::Kind::Tetrad});
        }
      }
    }
  return out;
}

std::string PartitionFunction::propensity() const {
  std::string out(n_, '.');
  if (probs_.empty()) return out;
  for (int j = 1; j <= n_; ++j) {
    // single precision, summed in this order, as ViennaRNA does
    float unpaired = 1.0f, upstream = 0.0f, downstream = 0.0f;
    for (int i = 1; i < j; ++i) {
      const float p = static_cast<float>(probs_[row_[i] + static_cast<std::size_t>(j)]);
      downstream += p;
      unpaired -= p;
    }
    for (int i = j + 1; i <= n_; ++i) {
      const float p = static_cast<float>(probs_[row_[j] + static_cast<std::size_t>(i)]);
      upstream += p;
      unpaired -= p;
    }
    char symbol = ':';
    if (unpaired > 0.667) {
      symbol = '.';
    } else if (upstream > 0.667) {
      symbol = '(';
    } else if (downstream > 0.667) {
      symbol = ')';
    } else if (upstream + downstream > unpaired) {
      if (upstream / (upstream + downstream) > 0.667)
        symbol = '{';
      else if (downstream / (upstream + downstream) > 0.667)
        symbol = '}';
      else
        symbol = '|';
    } else if (unpaired > upstream + downstream) {
      symbol = ',';
    }
    out[j - 1] = symbol;
  }
  return out;
}

PartitionFunction partition_function(FoldCompound& fc, const ParameterSet& set,
                                     const PartitionOptions& options) {
  PartitionEngine engine(fc, set, options);
  return engine.run();
}

PartitionFunction partition_function(FoldCompound& fc, const PartitionOptions& options) {
  return partition_function(fc, *fc.parameter_set(), options);
}

}  // namespace thermo
