/*
 * Converts a parameter set into Boltzmann factors at the fold temperature and combines them into
 * per-loop factors for the partition function. create rescales each energy in double precision and
 * turns it into exp(-G * 10 / kT). It also folds the salt corrections into salt_loop, salt_stack
 * and the multibranch factors. The loop methods then only multiply stored factors. Energies are in
 * 0.01 kcal/mol throughout, so each is multiplied by 10 to reach cal/mol before dividing by kT.
 */
#include "thermo/pf/boltzmann.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "thermo/params/salt.hpp"

namespace thermo::pf {

namespace {

// Multibranch salt terms come from a line fitted to the loop terms of 6 to 24 links.
constexpr int SALT_ML_LOWER = 6;
constexpr int SALT_ML_UPPER = 24;

// Same rescaling as the minimum free energy tables but kept in double, without truncation.
double rescaled(int dg37, int dh, double tempf) {
  return static_cast<double>(dh) - static_cast<double>(dh - dg37) * tempf;
}

// Dangles and terminal mismatches must never destabilise; towards zero they are bent by a
// smooth curve rather than cut, so that the ensemble energy stays smooth in temperature.
// Argument and result are stabilisations (minus the energy) in 0.01 kcal/mol.
double smooth(double x) {
  // The branches meet the curve: s is 0 at the lower bound and the curve returns x at the upper
  // bound, so the result is continuous. Example: an energy of +20 gives x = -20 and y = -2, hence
  // 0 and a factor of 1; an energy of -50 gives x = 50, kept as is.
  const double y = x / 10.;
  if (y < -1.2283697) return 0.;
  if (y > 0.8660254) return x;
  const double s = std::sin(y - 0.34242663) + 1.;
  return 10. * 0.38490018 * s * s;
}

template <std::size_t N>
void fill_plain(double (&out)[N], const int (&dg)[N], const int (&dh)[N], double tempf, double kT) {
  // An energy of 100 (1 kcal/mol) becomes exp(-1000 / kT); positive energies give factors below 1,
  // negative ones above 1.
  for (std::size_t k = 0; k < N; ++k) out[k] = std::exp(-rescaled(dg[k], dh[k], tempf) * 10. / kT);
}

template <std::size_t N>
void fill_smooth(double (&out)[N], const int (&dg)[N], const int (&dh)[N], double tempf,
                 double kT) {
  // The stabilisation is smoothed and enters the exponent with a positive sign, so a smoothed 0
  // yields a factor of 1.
  for (std::size_t k = 0; k < N; ++k)
    out[k] = std::exp(smooth(-rescaled(dg[k], dh[k], tempf)) * 10. / kT);
}

// Views a multi-dimensional table as a flat one of the same element count.
template <typename To, typename From>
To& flat(From& table) {
  // Requires the flat view to have exactly the table's byte size, so a table of n doubles can only
  // be viewed with n elements.
  static_assert(sizeof(To) == sizeof(From));
  return reinterpret_cast<To&>(table);
}

template <typename D, typename I>
void table_plain(D& out, const I& dg, const I& dh, double tempf, double kT) {
  constexpr std::size_t n = sizeof(I) / sizeof(int);
  fill_plain(flat<double[n]>(out), flat<const int[n]>(dg), flat<const int[n]>(dh), tempf, kT);
}

template <typename D, typename I>
void table_smooth(D& out, const I& dg, const I& dh, double tempf, double kT) {
  constexpr std::size_t n = sizeof(I) / sizeof(int);
  fill_smooth(flat<double[n]>(out), flat<const int[n]>(dg), flat<const int[n]>(dh), tempf, kT);
}

std::vector<SpecialHairpinFactor> special(const std::vector<SpecialHairpin>& loops, double tempf,
                                          double kT) {
  std::vector<SpecialHairpinFactor> out;
  for (const auto& l : loops) {
    std::string seq = l.loop;
    for (char& c : seq)
      if (c == 'T') c = 'U';
    // Each special loop stores one factor that stands for its whole loop energy except the salt
    // term.
    out.push_back({seq, std::exp(-rescaled(l.dg37, l.dh, tempf) * 10. / kT)});
  }
  return out;
}

const SpecialHairpinFactor* find_special(const std::vector<SpecialHairpinFactor>& loops,
                                         const char* letters, std::size_t width) {
  // Linear scan. width is the loop size plus the two closing nucleotides, and only width letters
  // are compared, so letters needs no terminator.
  for (const auto& l : loops)
    if (l.loop.size() == width && std::memcmp(l.loop.data(), letters, width) == 0) return &l;
  return nullptr;
}

}  // namespace

std::shared_ptr<const BoltzmannFactors> BoltzmannFactors::create(const ParameterSet& set,
                                                                 const ModelDetails& model) {
  model.validate();
  auto f = std::make_shared<BoltzmannFactors>();
  f->model = model;
  f->temperature_k_ = model.temperature + K0;
  f->salt_m_ = model.salt;
  f->backbone_length_ = set.salt_geometry.backbone_length;
  const double kT = f->temperature_k_ * GAS_CONSTANT_PF;
  f->kT = kT;
  const double tempf = f->temperature_k_ / (MEASURE_TEMPERATURE_C + K0);
  const EnergyTables& g = set.dg;
  const EnergyTables& h = set.dh;

  table_plain(f->stack, g.stack, h.stack, tempf, kT);
  table_plain(f->hairpin, g.hairpin, h.hairpin, tempf, kT);
  table_plain(f->bulge, g.bulge, h.bulge, tempf, kT);
  table_plain(f->interior, g.interior, h.interior, tempf, kT);
  table_plain(f->mismatch_hairpin, g.mismatch_hairpin, h.mismatch_hairpin, tempf, kT);
  table_plain(f->mismatch_interior, g.mismatch_interior, h.mismatch_interior, tempf, kT);
  table_plain(f->mismatch_interior_1n, g.mismatch_interior_1n, h.mismatch_interior_1n, tempf, kT);
  table_plain(f->mismatch_interior_23, g.mismatch_interior_23, h.mismatch_interior_23, tempf, kT);
  table_smooth(f->mismatch_multi, g.mismatch_multi, h.mismatch_multi, tempf, kT);
  table_smooth(f->mismatch_exterior, g.mismatch_exterior, h.mismatch_exterior, tempf, kT);
  table_smooth(f->dangle5, g.dangle5, h.dangle5, tempf, kT);
  table_smooth(f->dangle3, g.dangle3, h.dangle3, tempf, kT);
  table_plain(f->int11, g.int11, h.int11, tempf, kT);
  table_plain(f->int21, g.int21, h.int21, tempf, kT);
  table_plain(f->int22, g.int22, h.int22, tempf, kT);

  // An interior loop of two unpaired nucleotides is always a 1x1 loop or a bulge, with tables
  // of their own; the length term of two is only read around a G-quadruplex, where ViennaRNA's
  // partition function uses a fixed 0.8 kcal/mol (its minimum free energy uses the table).
  f->interior[2] = std::exp(-80. * 10. / kT);
  // ninio stays a double, and each entry caps the asymmetry penalty at max_ninio: with a ninio of
  // 60 and a cap of 300, asymmetries 0 to 5 cost 0 to 300 and any larger one costs 300.
  const double ninio = rescaled(g.ninio, h.ninio, tempf);
  for (int a = 0; a <= MAXLOOP; ++a)
    f->ninio[a] = std::exp(-std::min(static_cast<double>(set.max_ninio), a * ninio) * 10. / kT);
  f->ml_base = std::exp(-rescaled(g.ml_base, h.ml_base, tempf) * 10. / kT);
  f->ml_closing = std::exp(-rescaled(g.ml_closing, h.ml_closing, tempf) * 10. / kT);
  f->ml_intern = std::exp(-rescaled(g.ml_intern, h.ml_intern, tempf) * 10. / kT);
  f->terminal_au = std::exp(-rescaled(g.terminal_au, h.terminal_au, tempf) * 10. / kT);
  f->lxc = set.lxc37 * tempf;

  const GQuadFigures& gq = set.gquad;
  const double alpha = rescaled(gq.alpha_dg37, gq.alpha_dh, tempf);
  const double beta = rescaled(gq.beta_dg37, gq.beta_dh, tempf);
  // Cells outside the layer and linker ranges get factor 0, so they add nothing to any sum.
  for (auto& row : f->gquad)
    for (double& v : row) v = 0.;
  for (int layers = GQUAD_MIN_STACK; layers <= GQUAD_MAX_STACK; ++layers)
    for (int linkers = 3 * GQUAD_MIN_LINKER; linkers <= 3 * GQUAD_MAX_LINKER; ++linkers) {
      const int e = static_cast<int>(alpha * static_cast<double>(layers - 1) +
                                     beta * std::log(static_cast<double>(linkers) - 2.));
      f->gquad[layers][linkers] = std::exp(-static_cast<double>(e) * 10. / kT);
    }

  f->triloops = special(set.triloops, tempf, kT);
  f->tetraloops = special(set.tetraloops, tempf, kT);
  f->hexaloops = special(set.hexaloops, tempf, kT);

  // Salt: the rounded corrections of the minimum free energy model, relative to the
  // standard concentration.
  f->salt_loop.assign(MAXLOOP + 2, 1.);
  // At the standard concentration salt_loop keeps a factor of 1 for every link count, and
  // salt_stack and the multibranch factors carry no salt term.
  if (model.salt != STANDARD_SALT) {
    // Keeps the raw corrections for the multibranch fit below.
    std::vector<double> unrounded(MAXLOOP + 2, 0.);
    for (int b = 0; b <= MAXLOOP + 1; ++b) {
      unrounded[b] = salt::loop_correction(b, model.salt, f->temperature_k_, f->backbone_length_);
      f->salt_loop[b] = std::exp(-salt::round_half_away(unrounded[b]) * 10. / kT);
    }
    f->salt_stack = std::exp(
        -salt::stack_correction(model.salt, f->temperature_k_, set.salt_geometry.helical_rise) *
        10. / kT);
    int ml_base = 0, ml_closing = 0;
    // ViennaRNA 2.7 leaves the Boltzmann factor of a 31-link loop (a hairpin of 30 unpaired
    // nucleotides, an interior loop of 29) unset, i.e. zero, away from the standard salt: its
    // partition function holds no such loop while its minimum free energy fold may. Reproduced
    // so that ensemble energies and probabilities agree with it.
    f->salt_loop[MAXLOOP + 1] = 0.;
    // Fits on the unrounded values, so clearing salt_loop[MAXLOOP + 1] above leaves the
    // multibranch terms unchanged.
    salt::multiloop_fit(unrounded.data(), SALT_ML_LOWER, SALT_ML_UPPER, ml_base, ml_closing);
    // Multiplying factors adds energies: the closing gets the slope plus the intercept, and each
    // unpaired nucleotide and each branch gets the slope.
    f->ml_closing *= std::exp(-(ml_base + ml_closing) * 10. / kT);
    f->ml_base *= std::exp(-ml_base * 10. / kT);
    f->ml_intern *= std::exp(-ml_base * 10. / kT);
  }
  return f;
}

double BoltzmannFactors::of(double dcal) const { return std::exp(-dcal * 10. / kT); }

double BoltzmannFactors::loop_salt(int backbones) const {
  // Link counts up to MAXLOOP + 1 come from the table; beyond it the standard salt gives 1 and any
  // other salt is computed on each call.
  if (backbones < static_cast<int>(salt_loop.size())) return salt_loop[backbones];
  if (model.salt == STANDARD_SALT) return 1.;
  return of(salt::round_half_away(
      salt::loop_correction(backbones, salt_m_, temperature_k_, backbone_length_)));
}

double BoltzmannFactors::hairpin_factor(int size, int type, int si1, int sj1,
                                        const char* letters) const {
  // Hairpins shorter than MIN_HAIRPIN are impossible and get factor 0.
  if (size < MIN_HAIRPIN) return 0.;
  // A hairpin of size unpaired nucleotides has size + 1 backbone links.
  const double salt = loop_salt(size + 1);
  // Past MAXLOOP the lxc term is applied in double without truncation: size 60 multiplies by
  // exp(-lxc * ln 2 * 10 / kT).
  double q = size <= MAXLOOP
                 ? hairpin[size]
                 : hairpin[MAXLOOP] * std::exp(-(lxc * std::log(size / 30.)) * 10. / kT);
  q *= salt;
  // Special-loop lookups need the loop's letters including the closing pair; a matched loop
  // replaces the length and mismatch terms but keeps the salt.
  if (letters) {
    if (size == 4) {
      if (const auto* s = find_special(tetraloops, letters, 6)) return s->factor * salt;
    } else if (size == 6) {
      if (const auto* s = find_special(hexaloops, letters, 8)) return s->factor * salt;
    } else if (size == 3) {
      if (const auto* s = find_special(triloops, letters, 5)) return s->factor * salt;
      // An unlisted triloop gets the length term and, for pair types above 2, terminal_au instead
      // of a mismatch.
      return type > 2 ? q * terminal_au : q;  // triloops get no mismatch term
    }
  }
  if (si1 >= 0 && sj1 >= 0) q *= mismatch_hairpin[type][si1][sj1];
  return q;
}

double BoltzmannFactors::interior_factor(int n1, int n2, int type, int type2, int si1, int sj1,
                                         int sp1, int sq1) const {
  const int nl = std::max(n1, n2);
  const int ns = std::min(n1, n2);
  // No unpaired nucleotides means a stacked pair, with the stack salt factor and no loop salt.
  if (nl == 0) return stack[type][type2] * salt_stack;
  double z = 0.;
  switch (ns) {
    case 0:  // bulge
      z = bulge[nl];
      // A one-nucleotide bulge also counts the stack of the two pairs; a longer bulge charges
      // terminal_au for each pair of type above 2.
      if (nl == 1) {
        z *= stack[type][type2];
      } else {
        if (type > 2) z *= terminal_au;
        if (type2 > 2) z *= terminal_au;
      }
      break;
    case 1:
      if (nl == 1) {
        z = int11[type][type2][si1][sj1];
      } else if (nl == 2) {
        // The table is read from the pair on the single-nucleotide side; when n2 is that side,
        // type2 and its neighbours take the leading places.
        z = n1 == 1 ? int21[type][type2][si1][sq1][sj1] : int21[type2][type][sq1][si1][sp1];
      } else {  // 1 x n
        // A 1 x n loop uses the length term of nl + 1 and the 1n mismatches on both pairs.
        z = interior[nl + 1] * mismatch_interior_1n[type][si1][sj1] *
            mismatch_interior_1n[type2][sq1][sp1] * ninio[nl - ns];
      }
      break;
    case 2:
      if (nl == 2) {
        z = int22[type][type2][si1][sp1][sq1][sj1];
        break;
      }
      if (nl == 3) {
        // A 2 x 3 loop uses the length term of 5, the 2-3 mismatches and an asymmetry of 1.
        z = interior[5] * mismatch_interior_23[type][si1][sj1] *
            mismatch_interior_23[type2][sq1][sp1] * ninio[1];
        break;
      }
      // A 2 x n loop with n above 3 continues as a generic loop.
      [[fallthrough]];
    default:
      z = interior[nl + ns] * mismatch_interior[type][si1][sj1] *
          mismatch_interior[type2][sq1][sp1] * ninio[nl - ns];
      break;
  }
  // Every loop except the stack gets the salt of nl + ns + 2 links: a 3 x 5 loop reads
  // loop_salt(10).
  return z * loop_salt(nl + ns + 2);
}

double BoltzmannFactors::exterior_stem(int type, int s5, int s3) const {
  double q = 1.;
  // With both neighbours present the term is a terminal mismatch; with one, that side's dangle;
  // with none, the factor stays 1.
  if (s5 >= 0 && s3 >= 0)
    q = mismatch_exterior[type][s5][s3];
  else if (s5 >= 0)
    q = dangle5[type][s5];
  else if (s3 >= 0)
    q = dangle3[type][s3];
  if (type > 2) q *= terminal_au;
  return q;
}

double BoltzmannFactors::multibranch_stem(int type, int s5, int s3) const {
  // Starts from the per-branch factor, which already holds the salt slope.
  double q = ml_intern;
  if (s5 >= 0 && s3 >= 0)
    q *= mismatch_multi[type][s5][s3];
  else if (s5 >= 0)
    q *= dangle5[type][s5];
  else if (s3 >= 0)
    q *= dangle3[type][s3];
  if (type > 2) q *= terminal_au;
  return q;
}

double BoltzmannFactors::gquad_interior_closing(int type, int si1, int sj1) const {
  // Only the closing pair's generic interior mismatch and its terminal_au for pair types above 2.
  double q = mismatch_interior[type][si1][sj1];
  if (type > 2) q *= terminal_au;
  return q;
}

}  // namespace thermo::pf
