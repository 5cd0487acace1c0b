#include "coilwork/vienna/viennarna_engine_corrections.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "coilwork/literal.hpp"
#include "coilwork/rounding.hpp"

namespace coilwork {

double owczarzy_na_eq(double na_m, double mg_m, double dntp_m) {
  if (na_m < 0 || mg_m < 0 || dntp_m < 0)
    throw std::invalid_argument("Salt concentrations must be non-negative");
  return na_m + 120.0 * std::sqrt(std::max(mg_m - dntp_m, 0.0));
}

namespace {

double cation_term(double per_site, double conc_m, double ref_m) {
  return conc_m > 0 ? per_site * std::log10(1.0 + conc_m / ref_m) : 0.0;
}

}  // namespace

double gquad_cation_correction(std::string_view structure, double k_m, double na_m,
                               const GQuadCationBiasParams& params) {
  const auto marks = std::count_if(structure.begin(), structure.end(),
                                   [](char c) { return c == '+' || c == '~'; });
  if (marks < 8) return 0.0;
  const long sites = std::max(0L, static_cast<long>(marks / 4) - 1);
  if (sites == 0) return 0.0;
  const double k_term = cation_term(params.k_per_site, k_m, params.cation_ref_M);
  const double na_term = cation_term(params.na_per_site, na_m, params.cation_ref_M);
  return -static_cast<double>(sites) * (k_term + na_term);
}

double gquad_k_correction(std::string_view structure, double k_m,
                          const GQuadCationBiasParams& params) {
  return gquad_cation_correction(structure, k_m, 0.0, params);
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
      notes.push_back(
          fmt::format("Mg2+={:.4f} M folded into monovalent via Owczarzy 2008: md.salt={:.3f} M.",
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
    if (f.k_m > 0 || f.na_m > 0) {
      const GQuadCationBiasParams& c = f.cation_params;
      notes.push_back(fmt::format(
          "G-quad channel binding ΔΔG={:+.2f} kcal/mol (K+_coef={}, Na+_coef={} kcal/mol, "
          "ref={:.1f} mM, UNCALIBRATED).",
          f.correction_kcal, format_coefficient(c.k_per_site), format_coefficient(c.na_per_site),
          c.cation_ref_M * 1000.0));
    }
  }

  std::string out;
  for (const std::string& n : notes) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

}  // namespace coilwork
