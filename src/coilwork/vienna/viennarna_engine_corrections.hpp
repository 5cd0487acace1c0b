#pragma once
// The ion corrections the ViennaRNA engines add on top of the library's monovalent salt model:
// Mg2+ folded into the salt value (von Ahsen Na+ equivalence), Mg2+ as a per-loop bonus, and the
// competitive K+/Na+ G-quadruplex channel-site term. Also the notes every ViennaRNA engine result
// carries. Pure functions of their inputs; no folding happens here.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "coilwork/buffer.hpp"
#include "coilwork/vienna/ion_params.hpp"
#include "thermo/params/parameter_set.hpp"

namespace coilwork {

// Na+-equivalent salt (M) of a buffer for a monovalent-only salt model: von Ahsen et al. 2001
// (Clin. Chem. 47:1956), in its own units Na_eq[mM] = Na+[mM] + K+[mM] + 120 sqrt(free
// divalent[mM]), with free divalent = Mg2+ + 0.65 Ca2+ - dNTP (never below 0). 0.15 M Na+ with
// 2 mM Mg2+ gives 0.3197 M. std::invalid_argument "Salt concentrations must be non-negative".
double na_equivalent_m(const Buffer& buffer, double dntp_m = 0.0);

// Channel-site shift of the ViennaRNA quadruplex energy per site, in 0.01 kcal/mol (rounded, as
// the library's energies are): -R T [ln P(buffer) - ln P(reference K+)] at buffer.temp_c.
// Negative above the reference, positive below it (no K+: a quadruplex is less stable).
int gquad_site_shift_dcal(const Buffer& buffer, const GQuadCationBiasParams& params = {});

// Channel-site term (kcal/mol) of the G-quadruplexes of a structure: each quadruplex of n
// tetrads has n - 1 sites, each earning gquad_site_shift_dcal (fewer than 8 marks give 0; a mark
// pattern the library cannot read counts as marks / 4 tetrads). The engines fold with this term
// inside the quadruplex energy.
double gquad_cation_correction(std::string_view structure, const Buffer& buffer,
                               const GQuadCationBiasParams& params = {});

// The library's parameter set with the channel-site shift folded into its quadruplex stacking
// term, so that the term takes part in the structure choice (the set itself when the shift is 0).
std::shared_ptr<const thermo::ParameterSet> with_gquad_site_shift(
    std::shared_ptr<const thermo::ParameterSet> parameters, int shift_dcal);

// Loop term of the Mg2+ bonus: 0 without Mg2+, log10(1 + mg/ref) for "log10", mg/(mg + sat)
// for "saturating"; std::invalid_argument "Unknown Mg2BiasParams.formula: '{formula}'".
double mg2_loop_term(double mg_m, const Mg2BiasParams& params);

// The loop kinds a per-loop bonus is asked about.
enum class LoopKind { Hairpin, Interior, Multibranch, Other };

// Per-loop Mg2+ bonuses in 0.01 kcal/mol (negative = stabilising), fixed once per fold: every
// closing pair of a hairpin, interior loop (stacks included) or multibranch loop earns its
// loop kind's bonus once.
struct Mg2LoopBonus {
  int hairpin = 0;
  int interior = 0;
  int multibranch = 0;

  int operator()(LoopKind kind) const;
};

// The bonuses for a Mg2+ concentration; the formula errors of mg2_loop_term propagate.
Mg2LoopBonus make_mg2_loop_bonus(double mg_m, const Mg2BiasParams& params);

// Number formats of the notes.
// {x:.0%}: the value times 100, no decimals (ties to even on the product), then "%".
std::string format_percent0(double value);
// A bare coefficient: its shortest decimal form with at least one decimal (0.2, 2.0).
std::string format_coefficient(double value);

// Everything the notes of one ViennaRNA engine fold say.
struct ViennaNoteFacts {
  bool mg2_engine = false;    // "viennarna+mg2" rather than "viennarna"
  std::string parameter_set;  // "DNA_Mathews2004" or "RNA_Turner2004"
  bool gquad = true;
  double monovalent_m = 0.0;  // Na+ + K+
  double mg_m = 0.0;
  double salt_input_m = 0.0;         // before the 0.0001 floor
  Mg2BiasParams mg2_params;          // read by the Mg2+ engine's notes
  std::size_t positions_passed = 0;  // prefer_unpaired_positions as passed
  bool downgraded = false;
  double intra_fraction = 0.0;  // of the safety fold, when downgraded
  double safety_threshold = 0.0;
  bool effective_hard = false;
  double bonus_kcal = 0.0;
  bool has_gquad = false;
  double correction_kcal = 0.0;  // channel-site term of the structure (inside its energy)
  GQuadCationBiasParams cation_params;
};

// Salt input above which the "viennarna" engine warns about the salt model's range (M).
inline constexpr double VIENNARNA_SALT_WARNING_M = 1.5;

// The notes, in order, joined by single spaces.
std::string compose_viennarna_notes(const ViennaNoteFacts& facts);

}  // namespace coilwork
