// The two ViennaRNA engines: configuration, salt rules, motif options with the safety check,
// the G-quadruplex channel correction in results, and the registry branches.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/vienna/viennarna_engine.hpp"

using namespace coilwork;

namespace {

// Folds to "((((....))))" in both engines at room temperature.
const std::string HAIRPIN = "GGGGAAAACCCC";
// Thrombin-binding aptamer: a two-tetrad quadruplex.
const std::string TBA = "GGTTGGTGTGGTTGG";

// True when part occurs anywhere in text; an empty part always matches, because std::string::find
// returns 0 for it.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Only the exact lowercase strings pass, so a case variant and the empty string must both throw,
// and both engine classes apply the same check.
TEST(ViennaEngines, ConfigurationAndNucleicTypeCheck) {
  for (const char* bad : {"DNA", "rnA", ""}) {
    try {
      ViennaRNAEngine e(bad);
      // Reached only if the constructor accepted the string; streaming bad names the offending
      // input in the failure.
      FAIL() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "nucleic_type must be 'dna' or 'rna'");
    }
    EXPECT_THROW(ViennaRNAMg2Engine{bad}, std::invalid_argument);
  }
  // A default-built Mg2 engine folds DNA with quadruplexes on and default-constructed bias
  // parameter records.
  const ViennaRNAMg2Engine e;
  EXPECT_EQ(e.name(), "viennarna+mg2");
  EXPECT_EQ(e.nucleic_type(), "dna");
  EXPECT_TRUE(e.gquad());
  EXPECT_EQ(e.mg2_params(), Mg2BiasParams{});
  EXPECT_EQ(e.gquad_cation_params(), GQuadCationBiasParams{});
  EXPECT_EQ(ViennaRNAEngine().name(), "viennarna");
}

// Given only gquad_k_params, the registry stores it as the cation record; given both,
// gquad_cation_params wins (b holds q, not p). Both registry keys behave the same way.
TEST(ViennaEngines, RegistryPassesTheCationSetAndItsOlderName) {
  GQuadCationBiasParams p, q;
  p.reference_k_m = 0.3;
  q.sites.k_kd_m = 0.5;
  for (const char* key : {"viennarna", "viennarna+mg2"}) {
    auto only_k = get_engine(key, {.gquad_k_params = p});
    auto both = get_engine(key, {.gquad_cation_params = q, .gquad_k_params = p});
    auto none = get_engine(key);
    // A cast to a reference throws std::bad_cast instead of yielding null, so an engine of the
    // wrong class fails the test loudly.
    const auto& a = dynamic_cast<const ViennaRNAEngineBase&>(*only_k);
    const auto& b = dynamic_cast<const ViennaRNAEngineBase&>(*both);
    EXPECT_EQ(a.gquad_cation_params(), p) << key;
    // The older accessor reports the same record as the newer one.
    EXPECT_EQ(a.gquad_k_params(), p) << key;
    EXPECT_EQ(b.gquad_cation_params(), q) << key;
    EXPECT_EQ(dynamic_cast<const ViennaRNAEngineBase&>(*none).gquad_cation_params(),
              GQuadCationBiasParams{});
    EXPECT_EQ(only_k->name(), key);
  }
  Mg2BiasParams m;
  m.formula = "saturating";
  // For the Mg2 key, the designated options set the nucleic type, the quadruplex switch and the
  // Mg2+ parameters together.
  auto mg2 = get_engine("viennarna+mg2", {.nucleic_type = "rna", .gquad = false, .mg2_params = m});
  const auto& e = dynamic_cast<const ViennaRNAMg2Engine&>(*mg2);
  EXPECT_EQ(e.mg2_params(), m);
  EXPECT_EQ(e.nucleic_type(), "rna");
  EXPECT_FALSE(e.gquad());
  EXPECT_EQ(mg2->kind(), EngineKind::ViennaRNAMg2);
  EXPECT_EQ(get_engine("viennarna")->kind(), EngineKind::ViennaRNA);
}

// Input is upper-cased and converted to the engine's alphabet: DNA turns U into T, RNA turns T
// into U. The notes name the parameter set that follows from the type.
TEST(ViennaEngines, WorkingSequenceFollowsTheNucleicType) {
  // Buffer fields are positional here: temperature in °C, then Na+, Mg2+ and K+ in molar.
  const FoldResult dna = ViennaRNAEngine("dna").fold("ggggaaaaccuc", {25, 0.15, 0.0});
  EXPECT_EQ(dna.sequence, "GGGGAAAACCTC");
  const FoldResult rna = ViennaRNAEngine("rna").fold("GGGGAAAACCTC", {25, 0.15, 0.0});
  EXPECT_EQ(rna.sequence, "GGGGAAAACCUC");
  EXPECT_TRUE(contains(rna.notes, "params=RNA_Turner2004"));
  EXPECT_TRUE(contains(dna.notes, "params=DNA_Mathews2004"));
}

TEST(ViennaEngines, ResultRecord) {
  // With Mg2+ at zero, the salt line in the notes is the plain sum 0.1 + 0.05 = 0.150 M, and the
  // result echoes each buffer field unchanged.
  const FoldResult r = ViennaRNAEngine().fold(HAIRPIN, {30, 0.1, 0.0, 0.05});
  EXPECT_EQ(r.dot_bracket, "((((....))))");
  EXPECT_EQ(r.engine_name, "viennarna");
  EXPECT_EQ(r.backend, "viennarna");
  EXPECT_EQ(r.model_version, "coilwork_v0_3_viennarna");
  EXPECT_EQ(r.temp_c, 30);
  EXPECT_EQ(r.na_m, 0.1);
  EXPECT_EQ(r.k_m, 0.05);
  EXPECT_EQ(r.ca_m, 0.0);
  EXPECT_FALSE(r.has_gquad);
  // This hairpin holds no quadruplex, so the cation term is exactly zero.
  EXPECT_EQ(r.gquad_cation_dg_kcal_mol, 0.0);
  EXPECT_LT(r.dg_kcal_mol, 0.0);
  EXPECT_EQ(r.notes,
            "ViennaRNA 2.x, params=DNA_Mathews2004, gquad=on. monovalent total = Na+ + K+ = "
            "0.150 M. md.salt=0.150 M (monovalent only).");
}

TEST(ViennaEngines, SaltRulesOfTheTwoEngines) {
  // The plain engine folds Mg2+ into the salt value (von Ahsen, in mM): 0.15 M Na+ with 2 mM
  // Mg2+ is 0.320 M, inside the salt model's range.
  const FoldResult plain = ViennaRNAEngine().fold(TBA, {25, 0.15, 0.002, 0.0});
  // The trailing period pins the note's end, so no out-of-range warning follows the salt value.
  EXPECT_TRUE(contains(plain.notes, "md.salt=0.320 M."));
  EXPECT_FALSE(contains(plain.notes, "Warning: effective salt"));
  const ViennaRNAEngine engine;
  // setup exposes the model a fold would use, without folding; its salt must equal the shared
  // Na+-equivalent helper for the same ions.
  EXPECT_DOUBLE_EQ(engine.setup(TBA, 25, 0.15, 0.002, 0.0).model.salt,
                   na_equivalent_m({.na_m = 0.15, .mg_m = 0.002, .k_m = 0.0}));
  // With no ions at all, the salt is clamped up to 0.0001 M rather than passed as zero.
  EXPECT_DOUBLE_EQ(engine.setup(TBA, 25, 0.0, 0.0, 0.0).model.salt, 0.0001);  // floor
  // salt_input_m records the monovalent sum before any Mg2+ is mixed in.
  EXPECT_EQ(engine.setup(TBA, 25, 0.1, 0.0, 0.05).salt_input_m, 0.1 + 0.05);
  // The plain engine never binds the per-loop callback, even with Mg2+ present.
  EXPECT_FALSE(engine.setup(TBA, 25, 0.1, 0.002, 0.0).mg2_callback);

  const ViennaRNAMg2Engine mg2;
  // The Mg2 engine keeps Mg2+ out of the salt value: 0.1 Na+ + 0.05 K+ gives 0.15 M, and Mg2+
  // reaches only the callback.
  const ViennaFoldSetup s = mg2.setup(TBA, 25, 0.1, 0.002, 0.05);
  EXPECT_DOUBLE_EQ(s.model.salt, 0.15);
  ASSERT_TRUE(s.mg2_callback);
  // The callback returns integer loop energies chosen by decomposition type, so at 2 mM the
  // hairpin, interior and multibranch values differ.
  EXPECT_EQ((*s.mg2_callback)(1, 12, 1, 12, thermo::Decomposition::Hairpin), -10);
  EXPECT_EQ((*s.mg2_callback)(1, 12, 2, 11, thermo::Decomposition::Interior), -5);
  EXPECT_EQ((*s.mg2_callback)(1, 12, 2, 11, thermo::Decomposition::Multibranch), -14);
  // With Mg2+ at zero, no callback is bound at all.
  EXPECT_FALSE(mg2.setup(TBA, 25, 0.1, 0.0, 0.05).mg2_callback);
}

TEST(ViennaEngines, Mg2EngineWithoutMgFoldsLikeThePlainModel) {
  // With no Mg2+, both engines use the same salt (0.1 + 0.02 = 0.120 M) and no callback, so
  // structure and energy must match exactly.
  const std::string seq = "GCGCAAAAGCGCTTTTGCGCAAAAGCGCAT";
  const FoldResult plain = ViennaRNAEngine().fold(seq, {37, 0.1, 0.0, 0.02});
  const FoldResult mg2 = ViennaRNAMg2Engine().fold(seq, {37, 0.1, 0.0, 0.02});
  EXPECT_EQ(mg2.dot_bracket, plain.dot_bracket);
  EXPECT_EQ(mg2.dg_kcal_mol, plain.dg_kcal_mol);
  EXPECT_EQ(mg2.notes,
            "ViennaRNA 2.x + per-loop Mg2+ callback, params=DNA_Mathews2004, gquad=on. "
            "md.salt=0.120 M (Na+ + K+). Mg2+=0; callback not bound.");
  // With Mg2+ the loops earn their bonuses: the same structure is more stable.
  const FoldResult with_mg = ViennaRNAMg2Engine().fold(seq, {37, 0.1, 0.002, 0.02});
  // The per-loop terms only lower loop energies, so the fold with Mg2+ must be strictly more
  // stable.
  EXPECT_LT(with_mg.dg_kcal_mol, mg2.dg_kcal_mol);
  EXPECT_TRUE(contains(with_mg.notes,
                       "Mg2+=0.0020 M via log10 callback (hp=0.2, il=0.1, ml=0.3 "
                       "kcal/mol, ref=1.0 mM, UNCALIBRATED)."));
}

// The formula name is read only when Mg2+ is above zero. An unknown name therefore throws at fold
// time with Mg2+ and is ignored without it.
TEST(ViennaEngines, UnknownMg2FormulaFailsOnlyWithMg) {
  Mg2BiasParams bad;
  bad.formula = "cubic";
  // The constructor itself accepts the unknown formula.
  const ViennaRNAMg2Engine engine("dna", true, bad);
  try {
    engine.fold(HAIRPIN, {25, 0.1, 0.001});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown Mg2BiasParams.formula: 'cubic'");
  }
  // Same engine with Mg2+ at zero: no callback is built and the fold succeeds.
  EXPECT_EQ(engine.fold(HAIRPIN, {25, 0.1, 0.0}).dot_bracket, "((((....))))");
}

TEST(ViennaEngines, MotifOptions) {
  const ViennaRNAEngine engine;
  // Positions are 1-based; mode, bonus and threshold go straight into the fold options.
  struct Case {
    std::vector<long long> positions;
    std::string mode;
    double bonus, threshold;
    std::string structure;   // empty: not checked
    std::string motif_note;  // empty: no motif note
  };
  // In hard mode the engine folds without the motif and takes the fraction of motif positions
  // paired with other motif positions. When that fraction reaches the threshold, it falls back to
  // soft mode, so a threshold above 1.0 is never reached.
  const std::string downgrade_half =
      "motif-constraint SAFETY DOWNGRADE: hard mode requested but unbiased fold has 50% "
      "intra-motif pairing (>= 50% threshold), suggesting the motif is a binding stem not a "
      "binding loop. Auto-downgraded to soft mode. To override, pass hard_safety_threshold > 1.0.";
  // HAIRPIN pairs 1–12, 2–11, 3–10 and 4–9. In {1, 12, 5, 6}, positions 1 and 12 pair with each
  // other: 2 of 4, or 50%.
  const Case cases[] = {
      // No safety fold at 1.5: the stem ends may not pair.
      {{1, 12},
       "hard",
       0.5,
       1.5,
       "",
       "motif-constraint (hard): 2 positions forbidden from any "
       "base pair via hc_add_from_db('x')."},
      // Unbiased fraction 2/4 equals the threshold exactly: downgraded to soft.
      {{1, 12, 5, 6}, "hard", 0.5, 0.5, "((((....))))", downgrade_half},
      // Just above the fraction: hard mode stays.
      {{1, 12, 5, 6},
       "hard",
       0.5,
       0.5000001,
       "",
       "motif-constraint (hard): 4 positions forbidden from any base pair via "
       "hc_add_from_db('x')."},
      // Threshold 0 downgrades even a motif that does not pair with itself.
      {{5, 6},
       "hard",
       0.5,
       0.0,
       "((((....))))",
       "motif-constraint SAFETY DOWNGRADE: hard mode requested but unbiased fold has 0% "
       "intra-motif pairing (>= 0% threshold), suggesting the motif is a binding stem not a "
       "binding loop. Auto-downgraded to soft mode. To override, pass hard_safety_threshold > "
       "1.0."},
      // Soft with bonus 0: nothing added, nothing said.
      {{1, 12}, "soft", 0.0, 0.4, "((((....))))", ""},
      {{5, 6},
       "soft",
       0.25,
       0.4,
       "((((....))))",
       "motif-bias (soft): 2 positions prefer unpaired, bonus -0.25 kcal/mol each via "
       "sc_add_up()."},
      // Positions outside the sequence are counted in the note but constrain nothing.
      {{0, 99},
       "hard",
       0.5,
       0.4,
       "((((....))))",
       "motif-constraint (hard): 2 positions forbidden from any base pair via "
       "hc_add_from_db('x')."},
  };
  // Every case is compared against these reference notes; a motif note is appended after one
  // space.
  const FoldResult unbiased = engine.fold(HAIRPIN, {25, 0.15, 0.0, 0.0});
  for (const Case& c : cases) {
    const FoldResult r = engine.fold(HAIRPIN, {25, 0.15, 0.0, 0.0},
                                     {.prefer_unpaired_positions = c.positions,
                                      .prefer_unpaired_bonus_kcal = c.bonus,
                                      .prefer_unpaired_mode = c.mode,
                                      .hard_safety_threshold = c.threshold});
    // An empty structure means the hard constraint changes the fold and its exact shape is not
    // pinned.
    if (!c.structure.empty()) EXPECT_EQ(r.dot_bracket, c.structure) << c.motif_note;
    if (c.motif_note.empty())
      EXPECT_EQ(r.notes, unbiased.notes);
    else
      EXPECT_EQ(r.notes, unbiased.notes + " " + c.motif_note);
    // When hard mode survived the safety check, every motif position inside 1..12 must come out
    // unpaired. Position p sits at index p - 1, and out-of-range positions such as 0 and 99 are
    // skipped.
    if (c.mode == "hard" && contains(c.motif_note, "(hard)"))
      for (long long p : c.positions)
        if (p >= 1 && p <= 12) EXPECT_EQ(r.dot_bracket[p - 1], '.') << p;
  }
}

TEST(ViennaEngines, SoftBonusShiftsTheEnergyOfUnpairedPositions) {
  const ViennaRNAEngine engine;
  const FoldResult plain = engine.fold(HAIRPIN, {25, 0.15, 0.0, 0.0});
  const FoldResult biased =
      engine.fold(HAIRPIN, {25, 0.15, 0.0, 0.0},
                  {.prefer_unpaired_positions = {5, 6, 7}, .prefer_unpaired_bonus_kcal = 0.5});
  // Positions 5 to 7 lie in the hairpin loop and are already unpaired, so the bonus cannot change
  // the structure.
  EXPECT_EQ(biased.dot_bracket, plain.dot_bracket);
  // Three positions at -0.5 kcal/mol each lower the energy by exactly 1.5.
  EXPECT_NEAR(biased.dg_kcal_mol, plain.dg_kcal_mol - 1.5, 1e-9);
}

TEST(ViennaEngines, GQuadChannelTermIsPartOfTheFold) {
  const ViennaRNAEngine engine;
  // Scores a structure with the library's own model at the given salt and no engine correction, as
  // the baseline for comparison.
  const auto library_energy = [](const std::string& seq, double t, double salt,
                                 const std::string& structure) {
    thermo::ModelDetails md;
    md.temperature = t;
    md.salt = salt;
    md.gquad = true;
    return thermo::FoldCompound(seq, thermo::dna_mathews2004(), md).eval_structure(structure);
  };
  // At the reference K+ the library's quadruplex energies stand as they are.
  const FoldResult ref = engine.fold(TBA, {25, 0.0, 0.0, 0.1});
  ASSERT_TRUE(ref.has_gquad) << ref.dot_bracket;
  // At 25 °C with 0.1 M K+ only, the default parameters leave the term at exactly zero.
  EXPECT_EQ(ref.gquad_cation_dg_kcal_mol, 0.0);
  EXPECT_NEAR(ref.dg_kcal_mol, library_energy(TBA, 25, 0.1, ref.dot_bracket), 1e-9);
  // The older accessor is an alias of the cation field.
  EXPECT_EQ(ref.gquad_k_dg_kcal_mol(), ref.gquad_cation_dg_kcal_mol);
  EXPECT_TRUE(contains(ref.notes, "Quadruplex energies are ViennaRNA's RNA-derived parameters"));

  // More K+ stabilises; the term is inside the reported energy, not added on top of it.
  const FoldResult k = engine.fold(TBA, {25, 0.0, 0.0, 1.0});
  ASSERT_TRUE(k.has_gquad);
  // At 1.0 M K+ the term turns negative.
  EXPECT_LT(k.gquad_cation_dg_kcal_mol, 0.0);
  // The reported energy equals the library energy plus the term.
  EXPECT_NEAR(k.dg_kcal_mol,
              library_energy(TBA, 25, 1.0, k.dot_bracket) + k.gquad_cation_dg_kcal_mol, 1e-9);
  // The compound built by setup already scores that same sum, so the term lives inside the model
  // rather than being added after the structure is chosen.
  EXPECT_NEAR(
      k.dg_kcal_mol,
      engine.setup(TBA, 25, 0.0, 0.0, 1.0).make_fold_compound().eval_structure(k.dot_bracket),
      1e-9);

  // Without K+ the quadruplex loses its sites: a positive term, or no quadruplex at all.
  const FoldResult na = engine.fold(TBA, {25, 0.1, 0.0, 0.0});
  // With Na+ only, a surviving quadruplex pays a positive term.
  if (na.has_gquad) EXPECT_GT(na.gquad_cation_dg_kcal_mol, 0.0);
  // Either way, the energy rises above the K+ reference.
  EXPECT_GT(na.dg_kcal_mol, ref.dg_kcal_mol);

  // With quadruplexes off there is no quadruplex, a zero term and no channel-site note, even at
  // 1.0 M K+.
  const FoldResult off = ViennaRNAEngine("dna", false).fold(TBA, {25, 0.0, 0.0, 1.0});
  EXPECT_FALSE(off.has_gquad);
  EXPECT_EQ(off.gquad_cation_dg_kcal_mol, 0.0);
  EXPECT_FALSE(contains(off.notes, "channel-site"));

  // The record on the engine reaches later folds: a higher reference K+ makes 0.1 M a deficit.
  ViennaRNAEngine tuned;
  // The accessor returns a mutable reference, so this change reaches later folds on the same
  // engine.
  tuned.gquad_cation_params().reference_k_m = 1.0;
  EXPECT_GE(tuned.fold(TBA, {25, 0.0, 0.0, 0.1}).dg_kcal_mol, ref.dg_kcal_mol);
}

TEST(ViennaEngines, GQuadEnergyHasNoJumpWithTemperature) {
  // A term added after the structure choice made TBA's energy jump when the open chain took
  // over; inside the fold the MFE energy is continuous in temperature.
  const ViennaRNAEngine engine;
  // Folds run from 10 to 70 °C in 1 °C steps; adjacent energies must differ by less than 0.8
  // kcal/mol.
  double previous = engine.fold(TBA, {10, 0.0, 0.0, 0.5}).dg_kcal_mol;
  for (double t = 11; t <= 70; t += 1) {
    const double e = engine.fold(TBA, {t, 0.0, 0.0, 0.5}).dg_kcal_mol;
    EXPECT_LT(std::abs(e - previous), 0.8) << t;
    previous = e;
  }
}

TEST(ViennaEngines, MotifScanOnTheWorkingSequence) {
  // The motif scan runs on the upper-cased working sequence, so lowercase input still yields
  // quadruplex motifs.
  const FoldResult r = ViennaRNAEngine().fold("ggttggtgtggttgg", {25, 0.1, 0.0});
  EXPECT_EQ(r.sequence, TBA);
  EXPECT_FALSE(r.g4_motifs.empty());
}

TEST(ViennaEngines, DnaAndRnaFoldsRunSideBySide) {
  // Holds both T and U; each engine converts it to its own alphabet.
  const std::string seq = "GGGAGCGCAAAAGCGCTTCCCAUGCAUGCAAAAGCAUGCA";
  const ViennaRNAEngine dna("dna");
  const ViennaRNAMg2Engine rna("rna");
  const FoldResult dna_alone = dna.fold(seq, {37, 0.1, 0.0});
  const FoldResult rna_alone = rna.fold(seq, {37, 0.1, 0.002});
  std::vector<FoldResult> dna_runs, rna_runs;
  // Each thread pushes only into its own vector, so the threads share nothing but the const
  // engines. Every threaded result must equal the lone fold.
  std::thread a([&] {
    for (int k = 0; k < 20; ++k) dna_runs.push_back(dna.fold(seq, {37, 0.1, 0.0}));
  });
  std::thread b([&] {
    for (int k = 0; k < 20; ++k) rna_runs.push_back(rna.fold(seq, {37, 0.1, 0.002}));
  });
  a.join();
  b.join();
  for (const FoldResult& r : dna_runs) {
    EXPECT_EQ(r.dot_bracket, dna_alone.dot_bracket);
    EXPECT_EQ(r.dg_kcal_mol, dna_alone.dg_kcal_mol);
  }
  for (const FoldResult& r : rna_runs) {
    EXPECT_EQ(r.dot_bracket, rna_alone.dot_bracket);
    EXPECT_EQ(r.dg_kcal_mol, rna_alone.dg_kcal_mol);
  }
  // The two folds differ in alphabet and Mg2+ and must not give the same energy.
  EXPECT_NE(dna_alone.dg_kcal_mol, rna_alone.dg_kcal_mol);
}
