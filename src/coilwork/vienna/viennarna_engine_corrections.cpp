#include "coilwork/vienna/viennarna_engine_corrections.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "coilwork/literal.hpp"
#include "coilwork/rounding.hpp"
#include "thermo/fold_compound.hpp"

namespace coilwork {

namespace {

constexpr double GAS_CONSTANT_KCAL = 0.0019872;  // kcal/(mol K)
constexpr double KELVIN = 273.15;

}  // namespace

double na_equivalent_m(const Buffer& b, double dntp_m) {
  if (b.na_m < 0 || b.k_m < 0 || b.mg_m < 0 || b.ca_m < 0 || dntp_m < 0)
    throw std::invalid_argument("Salt concentrations must be non-negative");
  const double free_divalent_mm = std::max(b.mg_m + CA_AS_MG * b.ca_m - dntp_m, 0.0) * 1000.0;
  const double monovalent_mm = (b.na_m + b.k_m) * 1000.0;
  return (monovalent_mm + MG_EQUIVALENCE_FACTOR * std::sqrt(free_divalent_mm)) / 1000.0;
}

int gquad_site_shift_dcal(const Buffer& buffer, const GQuadCationBiasParams& params) {
  Buffer reference;
  reference.temp_c = buffer.temp_c;
  reference.na_m = reference.mg_m = reference.ca_m = 0.0;
  reference.k_m = params.reference_k_m;
  const double delta = g4_site_log_polynomial(buffer, "parallel", params.sites) -
                       g4_site_log_polynomial(reference, "parallel", params.sites);
  const double kcal = -GAS_CONSTANT_KCAL * (buffer.temp_c + KELVIN) * delta;
  return static_cast<int>(std::lround(kcal * 100.0));
}

double gquad_cation_correction(std::string_view structure, const Buffer& buffer,
                               const GQuadCationBiasParams& params) {
  const auto marks = std::count_if(structure.begin(), structure.end(),
                                   [](char c) { return c == '+' || c == '~'; });
  if (marks < 8) return 0.0;
  // One site between each two stacked tetrads of each quadruplex, as the library's stacking
  // term counts them; a mark pattern the library cannot read counts as one quadruplex.
  long sites = 0;
  try {
    for (const thermo::GQuad& quad : thermo::parse_structure(structure).quads)
      sites += std::max(quad.layers - 1, 0);
  } catch (const std::invalid_argument&) {
    sites = std::max(0L, static_cast<long>(marks / 4) - 1);
  }
  if (sites == 0) return 0.0;
  return static_cast<double>(sites) * gquad_site_shift_dcal(buffer, params) / 100.0;
}

std::shared_ptr<const thermo::ParameterSet> with_gquad_site_shift(
    std::shared_ptr<const thermo::ParameterSet> parameters, int shift_dcal) {
  if (shift_dcal == 0 || !parameters) return parameters;
  // The stacking term is alpha * (tetrads - 1): one site per stacked pair. The same shift on its
  // free energy and its enthalpy keeps it constant under the library's temperature rescaling.
  auto shifted = std::make_shared<thermo::ParameterSet>(*parameters);
  shifted->gquad.alpha_dg37 += shift_dcal;
  shifted->gquad.alpha_dh += shift_dcal;
  return shifted;
}

double mg2_loop_term(double mg_m, const Mg2BiasParams& params) {
  // Without Mg2+ the formula is never looked at, so a bad record only fails folds with Mg2+.
  if (mg_m <= 0) return 0.0;
  if (params.formula == "log10") return std::log10(1.0 + mg_m / params.mg_ref_M);
  if (params.formula == "saturating") return mg_m / (mg_m + params.sat_M);
  throw std::invalid_argument(fmt::format("Unknown Mg2BiasParams.formula: '{}'", params.formula));
}

int Mg2LoopBonus::operator()(LoopKind kind) const {
  switch (kind) {
    case LoopKind::Hairpin:
      return hairpin;
    case LoopKind::Interior:
      return interior;
    case LoopKind::Multibranch:
      return multibranch;
    default:
      return 0;
  }
}

Mg2LoopBonus make_mg2_loop_bonus(double mg_m, const Mg2BiasParams& params) {
  const double t = mg2_loop_term(mg_m, params);
  return {.hairpin = round_half_even(-params.hairpin * t * 100.0),
          .interior = round_half_even(-params.internal * t * 100.0),
          .multibranch = round_half_even(-params.multibranch * t * 100.0)};
}

std::string format_percent0(double value) { return fmt::format("{:.0f}%", value * 100.0); }

std::string format_coefficient(double value) { return literal(value); }

std::string compose_viennarna_notes(const ViennaNoteFacts& f) {
  std::vector<std::string> notes;
  const std::string gq = f.gquad ? "on" : "off";
  if (f.mg2_engine) {
    notes.push_back(fmt::format("ViennaRNA 2.x + per-loop Mg2+ callback, params={}, gquad={}.",
                                f.parameter_set, gq));
    notes.push_back(fmt::format("md.salt={:.3f} M (Na+ + K+).", f.monovalent_m));
    if (f.mg_m > 0) {
      const Mg2BiasParams& p = f.mg2_params;
      if (p.formula == "log10")
        notes.push_back(fmt::format(
            "Mg2+={:.4f} M via log10 callback (hp={}, il={}, ml={} kcal/mol, ref={:.1f} mM, "
            "UNCALIBRATED).",
            f.mg_m, format_coefficient(p.hairpin), format_coefficient(p.internal),
            format_coefficient(p.multibranch), p.mg_ref_M * 1000.0));
      else
        notes.push_back(fmt::format(
            "Mg2+={:.4f} M via saturating callback (hp={}, il={}, ml={} kcal/mol, sat={:.2f} mM, "
            "UNCALIBRATED).",
            f.mg_m, format_coefficient(p.hairpin), format_coefficient(p.internal),
            format_coefficient(p.multibranch), p.sat_M * 1000.0));
    } else {
      notes.emplace_back("Mg2+=0; callback not bound.");
    }
  } else {
    notes.push_back(fmt::format("ViennaRNA 2.x, params={}, gquad={}.", f.parameter_set, gq));
    notes.push_back(fmt::format("monovalent total = Na+ + K+ = {:.3f} M.", f.monovalent_m));
    if (f.mg_m > 0)
      notes.push_back(fmt::format(
          "Mg2+={:.4f} M folded into monovalent via the von Ahsen et al. 2001 Na+ equivalent "
          "(Na+ + K+ + 120·sqrt(Mg2+), in mM): md.salt={:.3f} M.",
          f.mg_m, f.salt_input_m));
    else
      notes.push_back(fmt::format("md.salt={:.3f} M (monovalent only).", f.salt_input_m));
    if (f.salt_input_m > VIENNARNA_SALT_WARNING_M)
      notes.push_back(
          fmt::format("Warning: effective salt {:.2f} M exceeds the Debye-Hückel calibration range "
                      "(~1.5 M); ΔG approximate.",
                      f.salt_input_m));
  }

  if (f.positions_passed > 0) {
    if (f.downgraded)
      notes.push_back(fmt::format(
          "motif-constraint SAFETY DOWNGRADE: hard mode requested but unbiased fold has {} "
          "intra-motif pairing (>= {} threshold), suggesting the motif is a binding stem not a "
          "binding loop. Auto-downgraded to soft mode. To override, pass "
          "hard_safety_threshold > 1.0.",
          format_percent0(f.intra_fraction), format_percent0(f.safety_threshold)));
    else if (f.effective_hard)
      notes.push_back(
          fmt::format("motif-constraint (hard): {} positions forbidden from any base pair via "
                      "hc_add_from_db('x').",
                      f.positions_passed));
    else if (f.bonus_kcal > 0)
      notes.push_back(fmt::format(
          "motif-bias (soft): {} positions prefer unpaired, bonus -{:.2f} kcal/mol each via "
          "sc_add_up().",
          f.positions_passed, f.bonus_kcal));
  }

  if (f.has_gquad) {
    notes.emplace_back("'+' chars in dot-bracket mark G-quadruplex layers.");
    notes.push_back(fmt::format(
        "Quadruplex energies are ViennaRNA's RNA-derived parameters, taken to stand for {:.3f} M "
        "K+; the channel-site cation term ({}: competitive occupancy, one ion per site, K+ "
        "preferred, fitted to DNA melting data) is part of the fold: ΔΔG={:+.2f} kcal/mol.",
        f.cation_params.reference_k_m, G4_MODEL_NAME, f.correction_kcal));
  }

  std::string out;
  for (const std::string& n : notes) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

}  // namespace coilwork
