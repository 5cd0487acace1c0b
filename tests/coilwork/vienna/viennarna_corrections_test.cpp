// The ViennaRNA engines' ion corrections and notes, without folding.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "coilwork/vienna/viennarna_engine_corrections.hpp"
#include "support/error_message.hpp"

using namespace coilwork;
using tessarin_test::error_message;

TEST(IonParams, Defaults) {
  const Mg2BiasParams mg;
  EXPECT_EQ(mg.hairpin, 0.2);
  EXPECT_EQ(mg.internal, 0.1);
  EXPECT_EQ(mg.multibranch, 0.3);
  EXPECT_EQ(mg.mg_ref_M, 0.001);
  EXPECT_EQ(mg.sat_M, 0.0005);
  EXPECT_EQ(mg.formula, "log10");
  const GQuadKBiasParams g4;  // the older name is the same record
  EXPECT_EQ(g4.reference_k_m, 0.1);
  EXPECT_EQ(g4.sites, default_g4_energy_params().sites);
  static_assert(std::is_same_v<GQuadKBiasParams, GQuadCationBiasParams>);
}

// von Ahsen et al. 2001 in its own units: Na_eq[mM] = Na+[mM] + 120 sqrt(Mg2+[mM] - dNTP[mM]).
TEST(NaEquivalent, MillimolarFormula) {
  struct Case {
    Buffer buffer;
    double dntp, expected;
  };
  const Case cases[] = {
      {{.na_m = 0.15, .mg_m = 0.002, .k_m = 0.0},
       0.0,
       0.15 + 0.120 * std::sqrt(2.0)},                         // 0.3197 M, not 5.5
      {{.na_m = 0.1, .mg_m = 0.002, .k_m = 0.0}, 0.003, 0.1},  // dNTP above Mg2+: no free Mg2+
      {{.na_m = 0.1, .mg_m = 0.0, .k_m = 0.0}, 0.0, 0.1},
      {{.na_m = 0.0, .mg_m = 0.0, .k_m = 0.0}, 0.0, 0.0},
      {{.na_m = 0.05, .mg_m = 0.0, .k_m = 0.05}, 0.0, 0.1},  // K+ is monovalent too
      {{.na_m = 0.0, .mg_m = 0.0, .k_m = 0.0, .ca_m = 0.001},
       0.0,
       0.120 * std::sqrt(0.65)},  // Ca2+ as 0.65
  };
  for (const Case& c : cases)
    EXPECT_NEAR(na_equivalent_m(c.buffer, c.dntp), c.expected, 1e-12) << c.expected;
  EXPECT_NEAR(na_equivalent_m({.na_m = 0.15, .mg_m = 0.002, .k_m = 0.0}), 0.3197, 5e-5);
}

TEST(NaEquivalent, MgDoesNotSaturateNorDrownNa) {
  // The old molar reading made 0.1 mM Mg2+ worth 1.2 M Na+, so Na+ stopped mattering.
  EXPECT_LT(na_equivalent_m({.na_m = 0.0, .mg_m = 0.0001, .k_m = 0.0}), 0.05);
  const double low_na = na_equivalent_m({.na_m = 0.01, .mg_m = 0.002, .k_m = 0.0});
  const double high_na = na_equivalent_m({.na_m = 0.15, .mg_m = 0.002, .k_m = 0.0});
  EXPECT_NEAR(high_na - low_na, 0.14, 1e-12);
  EXPECT_LT(high_na, 1.0);  // the default buffer stays below the 1 M Na+ reference
}

TEST(NaEquivalent, NegativeInputsFail) {
  for (const Buffer& b : {Buffer{.na_m = -0.1, .mg_m = 0.0}, Buffer{.na_m = 0.1, .mg_m = -1e-9},
                          Buffer{.na_m = 0.1, .mg_m = 0.0, .ca_m = -1.0}})
    EXPECT_EQ(error_message<std::invalid_argument>([&] { na_equivalent_m(b); }),
              "Salt concentrations must be non-negative");
  EXPECT_EQ(error_message<std::invalid_argument>([] { na_equivalent_m({.na_m = 0.1}, -0.001); }),
            "Salt concentrations must be non-negative");
}

TEST(Mg2Callback, TermsAndBonuses) {
  struct Case {
    std::string formula;
    double mg;
    double term;
    int hp, il, ml;
  };
  const Case cases[] = {
      {"log10", 0.002, 0.47712, -10, -5, -14},
      {"saturating", 0.002, 0.8, -16, -8, -24},
      {"log10", 0.0, 0.0, 0, 0, 0},
      {"saturating", -0.001, 0.0, 0, 0, 0},
      {"log10", 0.0025, 0.54407, -11, -5, -16},
  };
  for (const Case& c : cases) {
    Mg2BiasParams p;
    p.formula = c.formula;
    EXPECT_NEAR(mg2_loop_term(c.mg, p), c.term, 5e-6) << c.formula << " " << c.mg;
    const Mg2LoopBonus b = make_mg2_loop_bonus(c.mg, p);
    EXPECT_EQ(b(LoopKind::Hairpin), c.hp) << c.formula << " " << c.mg;
    EXPECT_EQ(b(LoopKind::Interior), c.il) << c.formula << " " << c.mg;
    EXPECT_EQ(b(LoopKind::Multibranch), c.ml) << c.formula << " " << c.mg;
    EXPECT_EQ(b(LoopKind::Other), 0);
  }
}

TEST(Mg2Callback, BonusRoundsHalfToEven) {
  // Coefficients chosen so that coefficient * term * 100 is exactly x.5 for term 1.
  Mg2BiasParams p;
  p.formula = "saturating";
  p.sat_M = 0.0;          // term exactly 1 for any Mg2+
  p.hairpin = 0.125;      // 12.5 -> 12
  p.internal = 0.135;     // 13.5 -> 14
  p.multibranch = 0.025;  // 2.5 -> 2
  const Mg2LoopBonus b = make_mg2_loop_bonus(0.01, p);
  EXPECT_EQ(b.hairpin, -12);
  EXPECT_EQ(b.interior, -14);
  EXPECT_EQ(b.multibranch, -2);
}

TEST(Mg2Callback, UnknownFormulaFailsOnlyWithMg) {
  Mg2BiasParams p;
  p.formula = "linear";
  EXPECT_EQ(error_message<std::invalid_argument>([&] { mg2_loop_term(0.001, p); }),
            "Unknown Mg2BiasParams.formula: 'linear'");
  EXPECT_EQ(make_mg2_loop_bonus(0.0, p).hairpin, 0);
}

TEST(GQuadChannel, SiteShiftAgainstTheReferenceBuffer) {
  const Buffer k_ref{.temp_c = 37.0, .na_m = 0.0, .mg_m = 0.0, .k_m = 0.1};
  EXPECT_EQ(gquad_site_shift_dcal(k_ref), 0);
  const Buffer na_only{.temp_c = 37.0, .na_m = 0.15, .mg_m = 0.0, .k_m = 0.0};
  const Buffer none{.temp_c = 37.0, .na_m = 0.0, .mg_m = 0.0, .k_m = 0.0};
  const Buffer k_high{.temp_c = 37.0, .na_m = 0.0, .mg_m = 0.0, .k_m = 1.0};
  const Buffer mixed{.temp_c = 37.0, .na_m = 0.15, .mg_m = 0.0, .k_m = 0.1};
  // Without K+ a quadruplex loses its K+ sites; more K+ than the reference stabilises.
  EXPECT_GT(gquad_site_shift_dcal(na_only), 0);
  EXPECT_GT(gquad_site_shift_dcal(none), gquad_site_shift_dcal(na_only));
  EXPECT_LT(gquad_site_shift_dcal(k_high), 0);
  // Competition: adding Na+ to K+ helps far less than Na+ helps on its own.
  const int na_gain_alone = gquad_site_shift_dcal(none) - gquad_site_shift_dcal(na_only);
  const int na_gain_with_k = gquad_site_shift_dcal(k_ref) - gquad_site_shift_dcal(mixed);
  EXPECT_GE(na_gain_with_k, 0);
  EXPECT_LT(na_gain_with_k, na_gain_alone / 2);
}

TEST(GQuadChannel, SitesCountedFromTheMarks) {
  const Buffer b{.temp_c = 25.0, .na_m = 0.15, .mg_m = 0.002, .k_m = 0.0};
  const double site = gquad_site_shift_dcal(b) / 100.0;
  ASSERT_GT(site, 0.0);
  const std::string two_tetrads = "++..++..++..++";  // 8 marks
  struct Case {
    std::string structure;
    int sites;
  };
  const Case cases[] = {
      {two_tetrads, 1},
      {"~~..~~..~~..~~", 1},
      {"+++....", 0},
      {"+++++++", 0},
      {"+++++++++++", 1},
      {"++++++++++++", 2},
      {"+++.+++.+++.+++", 2},
      {two_tetrads + ".." + two_tetrads, 2},        // two quadruplexes: a site each
      {"++++.++++.++++.++++..+++.+++.+++.+++", 5},  // four and three tetrads: 3 + 2 sites
      {"((((....))))", 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(gquad_cation_correction(c.structure, b), c.sites * site) << c.structure;
  EXPECT_EQ(
      gquad_cation_correction(two_tetrads, {.temp_c = 25.0, .na_m = 0.0, .mg_m = 0.0, .k_m = 0.1}),
      0.0);
}

TEST(GQuadChannel, ShiftedParameterSetMovesOnlyTheStackingTerm) {
  const auto base = thermo::dna_mathews2004();
  EXPECT_EQ(with_gquad_site_shift(base, 0), base);  // the set itself: exact defaults
  const auto shifted = with_gquad_site_shift(base, 125);
  EXPECT_EQ(shifted->gquad.alpha_dg37, base->gquad.alpha_dg37 + 125);
  EXPECT_EQ(shifted->gquad.alpha_dh, base->gquad.alpha_dh + 125);
  EXPECT_EQ(shifted->gquad.beta_dg37, base->gquad.beta_dg37);
  EXPECT_EQ(shifted->dg.stack[1][1], base->dg.stack[1][1]);
}

TEST(NoteFormats, PercentAndCoefficients) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{0.4, "40%"}, Case{1.0, "100%"}, Case{0.0, "0%"},
                        Case{0.125, "12%"},  // 12.5 exactly: ties to even
                        Case{0.135, "14%"},  // 13.5 -> 14
                        Case{0.005, "0%"},   // 0.5 exactly
                        Case{0.015, "2%"},   // 1.5 exactly
                        Case{2.0 / 3.0, "67%"}, Case{1.5, "150%"}})
    EXPECT_EQ(format_percent0(c.value), c.text) << c.value;
  EXPECT_EQ(format_coefficient(0.2), "0.2");
  EXPECT_EQ(format_coefficient(2.0), "2.0");
  EXPECT_EQ(format_coefficient(1.2), "1.2");
  EXPECT_EQ(format_coefficient(0.30000000000000004), "0.30000000000000004");
}

TEST(Notes, PlainEngineWithMgAndSaltWarning) {
  ViennaNoteFacts f{.parameter_set = "DNA_Mathews2004",
                    .monovalent_m = 0.15,
                    .mg_m = 0.002,
                    .salt_input_m = na_equivalent_m({.na_m = 0.15, .mg_m = 0.002, .k_m = 0.0})};
  EXPECT_EQ(compose_viennarna_notes(f),
            "ViennaRNA 2.x, params=DNA_Mathews2004, gquad=on. "
            "monovalent total = Na+ + K+ = 0.150 M. "
            "Mg2+=0.0020 M folded into monovalent via the von Ahsen et al. 2001 Na+ equivalent "
            "(Na+ + K+ + 120·sqrt(Mg2+), in mM): md.salt=0.320 M.");
  f.salt_input_m = 2.0;  // above the salt model's range
  EXPECT_NE(compose_viennarna_notes(f).find("Warning: effective salt 2.00 M exceeds the "
                                            "Debye-Hückel calibration range (~1.5 M); ΔG "
                                            "approximate."),
            std::string::npos);
}

TEST(Notes, PlainEngineWithoutMgAtTheWarningEdge) {
  ViennaNoteFacts f{
      .parameter_set = "RNA_Turner2004", .gquad = false, .monovalent_m = 1.5, .salt_input_m = 1.5};
  EXPECT_EQ(compose_viennarna_notes(f),
            "ViennaRNA 2.x, params=RNA_Turner2004, gquad=off. "
            "monovalent total = Na+ + K+ = 1.500 M. md.salt=1.500 M (monovalent only).");
  f.salt_input_m = f.monovalent_m = 1.5000001;
  EXPECT_NE(compose_viennarna_notes(f).find("Warning: effective salt 1.50 M"), std::string::npos);
}

TEST(Notes, Mg2EngineForms) {
  ViennaNoteFacts f{.mg2_engine = true,
                    .parameter_set = "DNA_Mathews2004",
                    .monovalent_m = 2.0,
                    .mg_m = 0.0,
                    .salt_input_m = 2.0};
  EXPECT_EQ(compose_viennarna_notes(f),
            "ViennaRNA 2.x + per-loop Mg2+ callback, params=DNA_Mathews2004, gquad=on. "
            "md.salt=2.000 M (Na+ + K+). Mg2+=0; callback not bound.");  // no salt warning
  f.mg_m = 0.002;
  EXPECT_EQ(compose_viennarna_notes(f),
            "ViennaRNA 2.x + per-loop Mg2+ callback, params=DNA_Mathews2004, gquad=on. "
            "md.salt=2.000 M (Na+ + K+). Mg2+=0.0020 M via log10 callback (hp=0.2, il=0.1, "
            "ml=0.3 kcal/mol, ref=1.0 mM, UNCALIBRATED).");
  f.mg2_params.formula = "saturating";
  f.mg2_params.hairpin = 1.0;
  EXPECT_EQ(compose_viennarna_notes(f),
            "ViennaRNA 2.x + per-loop Mg2+ callback, params=DNA_Mathews2004, gquad=on. "
            "md.salt=2.000 M (Na+ + K+). Mg2+=0.0020 M via saturating callback (hp=1.0, il=0.1, "
            "ml=0.3 kcal/mol, sat=0.50 mM, UNCALIBRATED).");
}

TEST(Notes, MotifAndGQuadNotes) {
  const std::string head =
      "ViennaRNA 2.x, params=DNA_Mathews2004, gquad=on. monovalent total = Na+ + K+ = 0.100 M. "
      "md.salt=0.100 M (monovalent only).";
  ViennaNoteFacts base{
      .parameter_set = "DNA_Mathews2004", .monovalent_m = 0.1, .salt_input_m = 0.1};
  struct Case {
    ViennaNoteFacts facts;
    std::string tail;
  };
  auto with = [&](auto change) {
    ViennaNoteFacts f = base;
    change(f);
    return f;
  };
  const Case cases[] = {
      {with([](ViennaNoteFacts& f) {
         f.positions_passed = 4;
         f.downgraded = true;
         f.intra_fraction = 0.5;
         f.safety_threshold = 0.4;
       }),
       " motif-constraint SAFETY DOWNGRADE: hard mode requested but unbiased fold has 50% "
       "intra-motif pairing (>= 40% threshold), suggesting the motif is a binding stem not a "
       "binding loop. Auto-downgraded to soft mode. To override, pass hard_safety_threshold > "
       "1.0."},
      {with([](ViennaNoteFacts& f) {
         f.positions_passed = 3;
         f.effective_hard = true;
       }),
       " motif-constraint (hard): 3 positions forbidden from any base pair via "
       "hc_add_from_db('x')."},
      {with([](ViennaNoteFacts& f) {
         f.positions_passed = 2;
         f.bonus_kcal = 0.125;
       }),
       " motif-bias (soft): 2 positions prefer unpaired, bonus -0.12 kcal/mol each via "
       "sc_add_up()."},
      {with([](ViennaNoteFacts& f) { f.positions_passed = 2; }), ""},  // soft with bonus 0
      {with([](ViennaNoteFacts& f) { f.bonus_kcal = 0.5; }), ""},      // no positions passed
      {with([](ViennaNoteFacts& f) {
         f.has_gquad = true;
         f.correction_kcal = 0.4549;
       }),
       " '+' chars in dot-bracket mark G-quadruplex layers. Quadruplex energies are ViennaRNA's "
       "RNA-derived parameters, taken to stand for 0.100 M K+; the channel-site cation term "
       "(g4-stack-loop-site v1: competitive occupancy, one ion per site, K+ preferred, fitted to "
       "DNA melting data) is part of the fold: ΔΔG=+0.45 kcal/mol."},
  };
  for (const Case& c : cases) EXPECT_EQ(compose_viennarna_notes(c.facts), head + c.tail);
}
