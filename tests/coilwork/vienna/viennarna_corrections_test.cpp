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
  EXPECT_EQ(g4.k_per_site, 2.0);
  EXPECT_EQ(g4.na_per_site, 1.2);
  EXPECT_EQ(g4.cation_ref_M, 0.001);
  static_assert(std::is_same_v<GQuadKBiasParams, GQuadCationBiasParams>);
}

TEST(Owczarzy, Values) {
  struct Case {
    double na, mg, dntp, expected;
  };
  for (const Case& c :
       {Case{0.15, 0.002, 0.0, 5.5166}, Case{0.1, 0.002, 0.003, 0.1}, Case{0.1, 0.0, 0.0, 0.1},
        Case{0.0, 0.0, 0.0, 0.0}, Case{0.05, 0.004, 0.003, 0.05 + 120 * 0.0316227766}}) {
    EXPECT_NEAR(owczarzy_na_eq(c.na, c.mg, c.dntp), c.expected, 5e-5)
        << c.na << " " << c.mg << " " << c.dntp;
  }
  EXPECT_EQ(owczarzy_na_eq(0.1, 0.002, 0.003), 0.1);  // no free Mg2+: exactly the Na+
}

TEST(Owczarzy, NegativeInputsFail) {
  for (auto args :
       {std::array{-0.1, 0.0, 0.0}, std::array{0.1, -1e-9, 0.0}, std::array{0.1, 0.0, -0.001}})
    EXPECT_EQ(
        error_message<std::invalid_argument>([&] { owczarzy_na_eq(args[0], args[1], args[2]); }),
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

TEST(GQuadChannel, Corrections) {
  const GQuadCationBiasParams d;
  struct Case {
    std::string structure;
    double k, na, expected;
  };
  const std::string two_tetrads = "++..++..++..++";  // 8 marks
  const Case cases[] = {
      {two_tetrads, 0.1, 0.0, -4.0086},
      {two_tetrads, 0.1, 0.1, -6.4138},
      {"~~..~~..~~..~~", 0.1, 0.0, -4.0086},  // "~" counts like "+"
      {"+++....", 0.1, 0.1, 0.0},
      {"+++++++", 0.1, 0.1, 0.0},                                  // 7 marks
      {"+++++++++++", 0.1, 0.0, -4.0086},                          // 11 marks: one site
      {"++++++++++++", 0.1, 0.0, -2 * 4.00864},                    // 12 marks: two sites
      {two_tetrads + ".." + two_tetrads, 0.1, 0.0, -3 * 4.00864},  // 16 marks over two G4s
      {two_tetrads, 0.0, 0.0, 0.0},
      {"((((....))))", 1.0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(gquad_cation_correction(c.structure, c.k, c.na, d), c.expected, 1e-4)
        << c.structure << " K=" << c.k << " Na=" << c.na;
  }
  EXPECT_NEAR(gquad_cation_correction("+++.+++.+++.+++", 0.1, 0.0, d), -2 * 4.00864, 1e-4);
  EXPECT_EQ(gquad_cation_correction(two_tetrads, 0.0, 0.0, d), 0.0);
  EXPECT_EQ(gquad_k_correction(two_tetrads, 0.1, d),
            gquad_cation_correction(two_tetrads, 0.1, 0.0, d));

  GQuadCationBiasParams strong;
  strong.k_per_site = 3.0;
  strong.cation_ref_M = 0.01;
  EXPECT_NEAR(gquad_k_correction(two_tetrads, 0.1, strong), -3.0 * std::log10(11.0), 1e-12);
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

TEST(Notes, PlainEngineWithSaltWarning) {
  ViennaNoteFacts f{.parameter_set = "DNA_Mathews2004",
                    .monovalent_m = 0.15,
                    .mg_m = 0.002,
                    .salt_input_m = owczarzy_na_eq(0.15, 0.002)};
  EXPECT_EQ(compose_viennarna_notes(f),
            "ViennaRNA 2.x, params=DNA_Mathews2004, gquad=on. "
            "monovalent total = Na+ + K+ = 0.150 M. "
            "Mg2+=0.0020 M folded into monovalent via Owczarzy 2008: md.salt=5.517 M. "
            "Warning: effective salt 5.52 M exceeds the Debye-Hückel calibration range (~1.5 M); "
            "ΔG approximate.");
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
         f.k_m = 0.0;
         f.na_m = 0.0;
       }),
       " '+' chars in dot-bracket mark G-quadruplex layers."},
      {with([](ViennaNoteFacts& f) {
         f.has_gquad = true;
         f.k_m = 0.1;
         f.correction_kcal = gquad_k_correction("++..++..++..++", 0.1);
       }),
       " '+' chars in dot-bracket mark G-quadruplex layers. G-quad channel binding "
       "ΔΔG=-4.01 kcal/mol (K+_coef=2.0, Na+_coef=1.2 kcal/mol, ref=1.0 mM, UNCALIBRATED)."},
      {with([](ViennaNoteFacts& f) {
         f.has_gquad = true;
         f.na_m = 0.1;
         f.correction_kcal = 0.0;  // fewer than two tetrads
       }),
       " '+' chars in dot-bracket mark G-quadruplex layers. G-quad channel binding "
       "ΔΔG=+0.00 kcal/mol (K+_coef=2.0, Na+_coef=1.2 kcal/mol, ref=1.0 mM, UNCALIBRATED)."},
  };
  for (const Case& c : cases) EXPECT_EQ(compose_viennarna_notes(c.facts), head + c.tail);
}
