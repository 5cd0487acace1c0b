/*
 * Turns a parameter set's 37 °C free energies and enthalpies into integer energies at the fold
 * temperature, adds the salt terms and precomputes loop-length and interior-loop tables. create
 * validates the model, rescales every table and scalar, then fills the salt terms before the
 * length tables. That order matters because the interior-loop cost table reads loop_salt, which
 * needs salt_loop_ filled first. extrapolated_hairpin and computed_loop_salt serve lengths past
 * the precomputed tables.
 */
#include "thermo/params/scaled_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "thermo/params/salt.hpp"

namespace thermo {

// The negated comparisons also reject NaN, which a plain temperature <= -K0 test would let
// through; the isfinite checks reject infinities.
void ModelDetails::validate() const {
  if (!(temperature > -K0) || !std::isfinite(temperature))
    throw std::invalid_argument("temperature must be above absolute zero (-273.15 °C)");
  if (!(salt > 0) || !std::isfinite(salt))
    throw std::invalid_argument("salt concentration must be positive");
  if (dangles != 2) throw std::invalid_argument("only the dangles = 2 model is available");
}

namespace {

// Multibranch salt terms come from a line fitted to the loop terms of 6 to 24 links.
constexpr int SALT_ML_LOWER = 6;
constexpr int SALT_ML_UPPER = 24;

// Truncates toward zero: dh = -1005, dg37 = -240 and tempf = 1.1 give -1005 + 841.5 = -163.5,
// stored as -163. At the measuring temperature tempf is 1 and dg37 comes back unchanged.
int rescale(int dg37, int dh, double tempf) { return static_cast<int>(dh - (dh - dg37) * tempf); }

double rescale_exact(int dg37, int dh, double tempf) {
  return static_cast<double>(dh) - static_cast<double>(dh - dg37) * tempf;
}

template <std::size_t N>
void rescale_all(int (&out)[N], const int (&dg)[N], const int (&dh)[N], double tempf,
                 bool clip_positive) {
  for (std::size_t k = 0; k < N; ++k) {
    const int v = rescale(dg[k], dh[k], tempf);
    // With clip_positive a positive rescaled value becomes 0, so the clipped tables can only
    // stabilise.
    out[k] = (clip_positive && v > 0) ? 0 : v;
  }
}

template <typename T>
void rescale_table(T& out, const T& dg, const T& dh, double tempf, bool clip_positive = false) {
  // Each table is read as a flat int array of the same element count, so out, dg and dh must share
  // one type made only of ints.
  constexpr std::size_t n = sizeof(T) / sizeof(int);
  rescale_all(reinterpret_cast<int(&)[n]>(out), reinterpret_cast<const int(&)[n]>(dg),
              reinterpret_cast<const int(&)[n]>(dh), tempf, clip_positive);
}

std::vector<ScaledSpecialHairpin> rescale_loops(const std::vector<SpecialHairpin>& loops,
                                                double tempf) {
  std::vector<ScaledSpecialHairpin> out;
  for (const auto& l : loops) {
    std::string seq = l.loop;
    // T becomes U so that each stored loop is spelled in the RNA alphabet.
    for (char& c : seq)
      if (c == 'T') c = 'U';
    out.push_back({seq, rescale(l.dg37, l.dh, tempf)});
  }
  return out;
}

}  // namespace

std::shared_ptr<const ScaledParameters> ScaledParameters::create(const ParameterSet& set,
                                                                 const ModelDetails& model,
                                                                 int max_length) {
  model.validate();
  auto p = std::make_shared<ScaledParameters>();
  p->model = model;
  p->set_name = set.name;
  p->temperature_k = model.temperature + K0;
  const double tempf = (model.temperature + K0) / (MEASURE_TEMPERATURE_C + K0);
  const EnergyTables& g = set.dg;
  const EnergyTables& h = set.dh;

  rescale_table(p->stack, g.stack, h.stack, tempf);
  rescale_table(p->hairpin, g.hairpin, h.hairpin, tempf);
  rescale_table(p->bulge, g.bulge, h.bulge, tempf);
  rescale_table(p->interior, g.interior, h.interior, tempf);
  rescale_table(p->mismatch_hairpin, g.mismatch_hairpin, h.mismatch_hairpin, tempf);
  rescale_table(p->mismatch_interior, g.mismatch_interior, h.mismatch_interior, tempf);
  rescale_table(p->mismatch_interior_1n, g.mismatch_interior_1n, h.mismatch_interior_1n, tempf);
  rescale_table(p->mismatch_interior_23, g.mismatch_interior_23, h.mismatch_interior_23, tempf);
  // The last four tables are clipped at zero: multibranch and exterior mismatches and both dangles
  // never destabilise.
  rescale_table(p->mismatch_multi, g.mismatch_multi, h.mismatch_multi, tempf, true);
  rescale_table(p->mismatch_exterior, g.mismatch_exterior, h.mismatch_exterior, tempf, true);
  rescale_table(p->dangle5, g.dangle5, h.dangle5, tempf, true);
  rescale_table(p->dangle3, g.dangle3, h.dangle3, tempf, true);
  rescale_table(p->int11, g.int11, h.int11, tempf);
  rescale_table(p->int21, g.int21, h.int21, tempf);
  rescale_table(p->int22, g.int22, h.int22, tempf);

  p->ml_base = rescale(g.ml_base, h.ml_base, tempf);
  p->ml_closing = rescale(g.ml_closing, h.ml_closing, tempf);
  p->ml_intern = rescale(g.ml_intern, h.ml_intern, tempf);
  p->ninio = rescale(g.ninio, h.ninio, tempf);
  p->max_ninio = set.max_ninio;
  p->terminal_au = rescale(g.terminal_au, h.terminal_au, tempf);
  p->duplex_init = rescale(g.duplex_init, h.duplex_init, tempf);
  p->lxc = set.lxc37 * tempf;

  const GQuadFigures& gq = set.gquad;
  const double alpha = rescale_exact(gq.alpha_dg37, gq.alpha_dh, tempf);
  const double beta = rescale_exact(gq.beta_dg37, gq.beta_dh, tempf);
  // Cells outside the layer and linker ranges stay INF, so they read as impossible.
  for (auto& row : p->gquad)
    for (int& v : row) v = INF;
  // The energy is alpha per layer beyond the first plus beta times ln(total linker length - 2),
  // truncated; with 2 layers and 3 linker nucleotides the log term is 0 and the energy is alpha.
  for (int layers = GQUAD_MIN_STACK; layers <= GQUAD_MAX_STACK; ++layers)
    for (int linkers = 3 * GQUAD_MIN_LINKER; linkers <= 3 * GQUAD_MAX_LINKER; ++linkers)
      p->gquad[layers][linkers] =
          static_cast<int>(alpha * static_cast<double>(layers - 1) +
                           beta * std::log(static_cast<double>(linkers) - 2.));
  p->gquad_layer_mismatch = rescale(gq.layer_mismatch_dg37, gq.layer_mismatch_dh, tempf);
  p->gquad_layer_mismatch_max = gq.layer_mismatch_max;

  p->triloops = rescale_loops(set.triloops, tempf);
  p->tetraloops = rescale_loops(set.tetraloops, tempf);
  p->hexaloops = rescale_loops(set.hexaloops, tempf);

  // Salt corrections relative to the standard concentration.
  p->backbone_length_ = set.salt_geometry.backbone_length;
  // At exactly the standard concentration every salt field keeps its zero default, so the
  // multibranch and duplex additions below add nothing.
  const bool corrected = model.salt != STANDARD_SALT;
  p->salt_loop_unrounded.assign(MAXLOOP + 2, 0.0);
  if (corrected) {
    for (int b = 0; b <= MAXLOOP + 1; ++b)
      p->salt_loop_unrounded[b] =
          salt::loop_correction(b, model.salt, p->temperature_k, p->backbone_length_);
    p->salt_stack =
        salt::stack_correction(model.salt, p->temperature_k, set.salt_geometry.helical_rise);
    // The fit reads entries 6 to 24 of salt_loop_unrounded, so that vector must be filled first;
    // the slope becomes the per-nucleotide term and the intercept the per-loop term.
    salt::multiloop_fit(p->salt_loop_unrounded.data(), SALT_ML_LOWER, SALT_ML_UPPER,
                        p->salt_ml_base, p->salt_ml_closing);
    p->salt_duplex_init =
        salt::duplex_init_correction(model.salt, set.salt_geometry.duplex_init_factor);
  }
  // Each unpaired nucleotide, each branch and the closing pair receive the slope, and the closing
  // pair also receives the intercept.
  p->ml_closing += p->salt_ml_base + p->salt_ml_closing;
  p->ml_base += p->salt_ml_base;
  p->ml_intern += p->salt_ml_base;
  p->duplex_init += p->salt_duplex_init;

  // Loop-length tables for every loop a sequence of max_length nucleotides can hold.
  const int longest = std::max(max_length, MAXLOOP) + 2;
  // Covers sizes 0 to longest, and max_length() reports longest; sizes up to MAXLOOP copy the
  // table, and longer ones are extrapolated, which needs hairpin and lxc set above.
  p->hairpin_by_size_.resize(longest + 1);
  for (int s = 0; s <= longest; ++s)
    p->hairpin_by_size_[s] = s <= MAXLOOP ? p->hairpin[s] : p->extrapolated_hairpin(s);
  // One entry more than the hairpin table, since a hairpin of size s has s + 1 links.
  p->salt_loop_.assign(longest + 2, 0);
  if (corrected)
    for (int b = 0; b < static_cast<int>(p->salt_loop_.size()); ++b)
      p->salt_loop_[b] = salt::round_half_away(
          salt::loop_correction(b, model.salt, p->temperature_k, p->backbone_length_));
  for (int a = 0; a <= MAXLOOP; ++a)
    for (int b = 0; b <= MAXLOOP; ++b) {
      const int u = a + b;
      int cost = INF;
      // Loops longer than MAXLOOP keep INF. Example: a = 4, b = 2 gives interior[6], plus the
      // smaller of max_ninio and 2 * ninio, plus the salt of 8 links.
      if (u <= MAXLOOP)
        cost = p->interior[u] + std::min(p->max_ninio, std::abs(a - b) * p->ninio) +
               p->loop_salt(u + 2);
      p->interior_generic_cost[a][b] = cost;
    }
  return p;
}

int ScaledParameters::extrapolated_hairpin(int size) const {
  if (size <= MAXLOOP) return hairpin[size];
  // Extrapolates logarithmically from the MAXLOOP entry, truncated: an lxc of 100 at size 60 adds
  // 100 * ln 2 = 69.3, stored as 69.
  return hairpin[MAXLOOP] + static_cast<int>(lxc * std::log(size / 30.));
}

// Fallback of loop_salt for link counts past salt_loop_, computed on each call.
int ScaledParameters::computed_loop_salt(int backbones) const {
  if (model.salt == STANDARD_SALT) return 0;
  return salt::round_half_away(
      salt::loop_correction(backbones, model.salt, temperature_k, backbone_length_));
}

}  // namespace thermo
