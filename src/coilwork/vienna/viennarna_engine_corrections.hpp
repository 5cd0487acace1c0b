#pragma once
// The ion corrections the ViennaRNA engines add on top of the library's monovalent salt model:
// Mg2+ folded into the salt value (Owczarzy equivalence), Mg2+ as a per-loop bonus, and the
// K+/Na+ G-quadruplex channel correction. Also the notes every ViennaRNA engine result carries.
// Pure functions of their inputs; no folding happens here.
#include <cstddef>
#include <string>
#include <string_view>

#include "coilwork/vienna/ion_params.hpp"

namespace coilwork {

// Monovalent-equivalent salt (M) of Na+ with Mg2+ (Owczarzy 2008 Tm equivalence):
// na_m + 120 * sqrt(max(mg_m - dntp_m, 0)). A Tm-equivalent for the salt model, not a physical
// concentration. std::invalid_argument "Salt concentrations must be non-negative".
double owczarzy_na_eq(double na_m, double mg_m, double dntp_m = 0.0);

// Channel-cation stabilisation (kcal/mol, 0.0 or negative) of the G-quadruplex marks ("+" and
// "~") of the whole structure: n tetrads give n - 1 sites, each earning the K+ and Na+ terms.
double gquad_cation_correction(std::string_view structure, double k_m, double na_m,
                               const GQuadCationBiasParams& params = {});
// The same with Na+ taken as 0.
double gquad_k_correction(std::string_view structure, double k_m,
                          const GQuadCationBiasParams& params = {});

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
  double k_m = 0.0;
  double na_m = 0.0;
  double correction_kcal = 0.0;
  GQuadCationBiasParams cation_params;
};

// Salt input above which the "viennarna" engine warns about the salt model's range (M).
inline constexpr double VIENNARNA_SALT_WARNING_M = 1.5;

// The notes, in order, joined by single spaces.
std::string compose_viennarna_notes(const ViennaNoteFacts& facts);

}  // namespace coilwork
