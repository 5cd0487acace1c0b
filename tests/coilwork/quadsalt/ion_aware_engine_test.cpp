// The quadsalt engine's construction, input checks, scaffold test, wobble zipping, selection
// and the result of a fold with its notes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "coilwork/engine.hpp"
#include "coilwork/quadsalt/band.hpp"
#include "coilwork/quadsalt/g4_model.hpp"
#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "coilwork/quadsalt/scoring.hpp"
#include "coilwork/quadsalt/selection.hpp"
#include "support/error_message.hpp"
#include "thermo/fold_compound.hpp"

namespace coilwork {
namespace {

using namespace quadsalt;
using tessarin_test::error_message;

// Returns whether part occurs anywhere in text; the notes checks use it because a fold's notes
// hold several sentences and each test looks only for the ones it cares about.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(IonAwareEngine, IdentityAndConstruction) {
  const IonAwareDPEngine engine;
  // A default engine reports the name quadsalt, the IonAware kind, loose scaffold on, fast backend
  // off and DNA.
  EXPECT_EQ(engine.name(), "quadsalt");
  EXPECT_EQ(engine.kind(), EngineKind::IonAware);
  EXPECT_STREQ(IonAwareDPEngine::DISPLAY_NAME, "quadsalt v0.5");
  EXPECT_TRUE(engine.loose_scaffold_enabled());
  EXPECT_FALSE(engine.fast_backend_enabled());
  EXPECT_EQ(engine.nucleic_type(), "dna");

  // The older switch name decides whenever it is given.
  EXPECT_FALSE(
      IonAwareDPEngine({}, {.loose_scaffold = true, .loose_g4 = false}).loose_scaffold_enabled());
  EXPECT_TRUE(
      IonAwareDPEngine({}, {.loose_scaffold = false, .loose_g4 = true}).loose_scaffold_enabled());
  // With only loose_scaffold given, that switch decides, so false turns the default true off.
  EXPECT_FALSE(IonAwareDPEngine({}, {.loose_scaffold = false}).loose_scaffold_enabled());

  // A negative hairpin loop length is rejected while the engine is being built, before any fold.
  EXPECT_EQ(
      error_message<std::invalid_argument>([] { IonAwareDPEngine({.min_hairpin_loop = -1}); }),
      "min_hairpin_loop must be non-negative");
  // The nucleic type check is case-sensitive, so uppercase DNA is rejected although dna is
  // accepted.
  EXPECT_EQ(
      error_message<std::invalid_argument>([] { IonAwareDPEngine({}, {.nucleic_type = "DNA"}); }),
      "nucleic_type must be 'dna' or 'rna'");
}

TEST(IonAwareEngine, RegistryBuildsItUnderBothKeys) {
  for (const char* key : {"quadsalt", "ion-aware-dp"}) {
    // The registry passes the options through to the same constructor, so loose_g4=false overrides
    // loose_scaffold=true here just as it does when the engine is built directly.
    const auto engine = get_engine(
        key,
        {.nucleic_type = "rna", .loose_scaffold = true, .loose_g4 = false, .fast_backend = true});
    // The dynamic_cast gives null if a key builds some other engine type; ASSERT then ends the
    // test and names the key that failed.
    const auto* quadsalt = dynamic_cast<const IonAwareDPEngine*>(engine.get());
    ASSERT_NE(quadsalt, nullptr) << key;
    EXPECT_EQ(quadsalt->name(), "quadsalt");
    EXPECT_EQ(quadsalt->nucleic_type(), "rna");
    EXPECT_FALSE(quadsalt->loose_scaffold_enabled());
    EXPECT_TRUE(quadsalt->fast_backend_enabled());
  }
  // The constructor's invalid_argument reaches the registry caller unchanged.
  EXPECT_EQ(
      error_message<std::invalid_argument>([] { get_engine("quadsalt", {.nucleic_type = "xna"}); }),
      "nucleic_type must be 'dna' or 'rna'");
}

// Several cases break more than one rule, so the message shows which check runs first. The order
// is empty after whitespace, bad characters, length, finiteness, sign of the salts, then the
// temperature range. For example, NaN with Na=-1 reports finiteness, and 120.5 °C with Na=-1
// reports the negative salt.
TEST(IonAwareEngine, ValidationMessagesInOrder) {
  const IonAwareDPEngine engine;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string seq;
    double temp_c, na, mg, k, ca;
    std::string message;
  };
  // Bad characters are listed sorted and without repeats, so AXN gives "N, X". The three-letter
  // ACG passes the character check and then fails on length.
  const std::vector<Case> cases = {
      {" \n ", 25, 0, 0, 0, 0, "sequence must not be empty"},
      {"ACGTN", 25, 0, 0, 0, 0, "sequence contains invalid characters for dna: N"},
      {"AXN", 25, 0, 0, 0, 0, "sequence contains invalid characters for dna: N, X"},
      {"ACG", 25, 0, 0, 0, 0, "sequence too short to fold (need >= 4 nt)"},
      {"ACGT", 25, nan, -1, 0, 0, "temperature and salt concentrations must be finite"},
      {"ACGT", inf, 0, 0, 0, 0, "temperature and salt concentrations must be finite"},
      {"ACGT", 25, 0, 0, 0, -0.1, "salt concentrations must be non-negative"},
      {"ACGT", 120.5, -1, 0, 0, 0, "salt concentrations must be non-negative"},
      {"ACGT", 120.5, 0, 0, 0, 0, "temperature out of plausible range (-20 to 120 °C)"},
      {"ACGT", -20.5, 0, 0, 0, 0, "temperature out of plausible range (-20 to 120 °C)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seq);
    EXPECT_EQ(error_message<std::invalid_argument>([&] {
                (void)validate_inputs(engine.model(), c.seq, c.temp_c, c.na, c.mg, c.k, c.ca);
              }),
              c.message);
  }
  // A valid input returns the normalized sequence: lowercase is raised, whitespace is dropped, and
  // U becomes T in DNA mode. The 120.0 bound is accepted, so the range includes its ends.
  EXPECT_EQ(validate_inputs(engine.model(), "acgu tt", 120.0, 0, 0, 0, 0), "ACGTTT");
  // The lower bound of -20 °C is also accepted, while -20.5 °C fails above.
  EXPECT_EQ(validate_inputs(engine.model(), "ACGT", -20.0, 0, 0, 0, 0), "ACGT");
  // An RNA model maps T to U, so "acgt t" becomes ACGUU.
  EXPECT_EQ(validate_inputs(IonAwareModel{.nucleic_type = "rna"}, "acgt t", 25, 0, 0, 0, 0),
            "ACGUU");
  // The tab and the spaces are removed as well, and u is read as T.
  EXPECT_EQ(normalize_dna(" gaC\tu "), "GACT");
}

TEST(IonAwareEngine, TerminalPairsAndScaffoldTest) {
  const IonAwareDPEngine engine;
  const std::string loop30(30, 'A');
  const std::string scaffold = "GACGAC" + loop30 + "GTCGTC";
  // The sequence is 6+30+6=42 nt long, so the outermost pair is (0,41). The run goes inward one
  // pair per step until the primers are used up at (5,36).
  EXPECT_EQ(terminal_scaffold_pairs(engine.params(), scaffold),
            (PairList{{0, 41}, {1, 40}, {2, 39}, {3, 38}, {4, 37}, {5, 36}}));
  EXPECT_TRUE(is_aptamer_scaffold(engine.params(), scaffold));
  // With the 3' end GCGTC the sequence is 41 nt. G-C, A-T, C-G and G-C pair, then A at 4 faces G
  // at 36 and the run stops at four pairs.
  EXPECT_EQ(terminal_scaffold_pairs(engine.params(), "GACGAC" + loop30 + "GCGTC").size(), 4u);
  // Four terminal pairs are still enough for the scaffold test.
  EXPECT_TRUE(is_aptamer_scaffold(engine.params(), "GACGAC" + loop30 + "GCGTC"));
  // Complementary ends without the 5' primer do not make a scaffold.
  EXPECT_FALSE(is_aptamer_scaffold(engine.params(), "CCCCCC" + loop30 + "GGGGGG"));
  // Three terminal pairs are too few.
  EXPECT_FALSE(is_aptamer_scaffold(engine.params(), "GACGAC" + loop30 + "GTCA"));
  // The run stops where the loop would get too short.
  EXPECT_EQ(terminal_scaffold_pairs(engine.params(), "GGGGCCCC"), (PairList{{0, 7}, {1, 6}}));
}

TEST(IonAwareWobbleZip, ClosesMismatchesInsideStemsButNeverAHairpin) {
  const IonAwareDPEngine engine;
  struct Case {
    std::string name, sequence, dot, zipped;
    int added;
  };
  // In the single case, G at 3 faces T at 14 between the helices, and pairing them adds one pair.
  // In the run case, GG at 3-4 faces TT at 15-16, giving two added pairs.
  const std::vector<Case> cases = {
      // G·T between two helices zips the stem together.
      {"single", "CCCGCCCAAAAGGGTGGG", "(((.(((....))).)))", "(((((((....)))))))", 1},
      // Two consecutive mismatches zip one pass after the other.
      {"run", "CCCGGCCCAAAAGGGTTGGG", "(((..(((....)))..)))", "((((((((....))))))))", 2},
      // A G·T that would close the hairpin loop stays open.
      {"hairpin", "CCCGAAAATGGG", "(((......)))", "(((......)))", 0},
      // A·C is no wobble.
      {"not_wobble", "CCCACCCAAAAGGGCGGG", "(((.(((....))).)))", "(((.(((....))).)))", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parse returns an optional, and ASSERT stops the case before the dereference if it is
    // empty.
    const auto pairs = pairs_from_dot_bracket(c.dot);
    ASSERT_TRUE(pairs.has_value());
    // The result holds the zipped fold and the number of pairs added.
    const auto [fold, added] = zip_wobble_pairs(engine.params(), c.sequence, c.dot, *pairs);
    EXPECT_EQ(fold.dot_bracket, c.zipped);
    EXPECT_EQ(added, c.added);
    // The fold's pair list must agree with its zipped dot-bracket, not only the string.
    EXPECT_EQ(fold.pairs, *pairs_from_dot_bracket(c.zipped));
  }
  // With wobble_pairs turned off, the same G·T between the helices is left open and nothing is
  // counted.
  const IonAwareDPEngine off({.wobble_pairs = false});
  const auto pairs = *pairs_from_dot_bracket("(((.(((....))).)))");
  EXPECT_EQ(
      zip_wobble_pairs(off.params(), "CCCGCCCAAAAGGGTGGG", "(((.(((....))).)))", pairs).second, 0);
}

TEST(IonAwareFold, PropellerSelectsTheG4) {
  const IonAwareDPEngine engine;
  // The conditions are 25 °C, no Na+, 2 mM Mg2+ and 0.1 M K+.
  const FoldResult r = engine.fold("GGGTGGGTGGGTGGG", {25.0, 0.0, 0.002, 0.1});
  // Every tetrad guanine is marked +, and the last one is marked ~ instead.
  EXPECT_EQ(r.dot_bracket, "+++.+++.+++.++~");
  EXPECT_TRUE(r.has_gquad);
  // The reference is the model's parallel three-tetrad quadruplex with three one-nucleotide loops.
  // The fold's total equals its ΔG, so nothing else is added at these conditions.
  const G4Energy model =
      g4_energy(3, {1, 1, 1}, "parallel", {.temp_c = 25.0, .na_m = 0.0, .mg_m = 0.002, .k_m = 0.1});
  const double cation = model.cation_dg;
  EXPECT_NEAR(r.gquad_cation_dg_kcal_mol, cation, 1e-9);
  EXPECT_NEAR(r.dg_kcal_mol, model.dg, 1e-9);
  EXPECT_EQ(r.engine_name, "quadsalt");
  EXPECT_EQ(r.backend, "quadsalt");
  EXPECT_EQ(r.model_version, "quadsalt_v0_5");
  EXPECT_FALSE(r.g4_motifs.empty());
  // The cation bias is printed with an explicit sign and three decimals.
  EXPECT_TRUE(contains(r.notes, fmt::format("G4 motif annotation present; K/Na cation bias {:+.3f} "
                                            "kcal/mol.",
                                            cation)));
  EXPECT_TRUE(contains(r.notes,
                       "G4 candidate won the MFE competition and is shown with +/~ "
                       "notation."));
  // The monovalent note gives the sum of Na+ and K+, here 0 + 0.1.
  EXPECT_TRUE(contains(r.notes, "Monovalent salt term from Na+K=0.1 M."));
  EXPECT_TRUE(contains(r.notes,
                       "Divalent ion term from Mg=0.002 M, Ca=0 M with saturating "
                       "sqrt/log-style screening."));
}

TEST(IonAwareFold, OpenChainRules) {
  // Nothing can pair: the open chain, no G4, no correction, no G4 notes.
  const IonAwareDPEngine engine;
  // With no Mg2+ present, the divalent note is also absent (checked below).
  const FoldResult none = engine.fold("AAAAAAAAAAAA", {25.0, 0.15, 0.0});
  EXPECT_EQ(none.dot_bracket, "............");
  // The open chain scores exactly zero, so no correction is added to it.
  EXPECT_EQ(none.dg_kcal_mol, 0.0);
  EXPECT_FALSE(none.has_gquad);
  EXPECT_EQ(none.gquad_cation_dg_kcal_mol, 0.0);
  EXPECT_FALSE(contains(none.notes, "G4"));
  EXPECT_FALSE(contains(none.notes, "Divalent"));

  // A G4 at -0.2 kcal/mol does not beat the open chain (it must reach -0.3).
  const auto flat_g4 = [](double dg) {
    IonAwareParams p;
    p.g4_energy = {.stack_dh_kcal = dg,
                   .stack_ds_kcal_k = 0.0,
                   .loop_ds_kcal_k = 0.0,
                   .lateral_loop_dg_kcal = 0.0,
                   .diagonal_loop_dg_kcal = 0.0};
    return p;
  };
  const IonAwareDPEngine weak(flat_g4(-0.2));
  const FoldResult r = weak.fold("GGTTGGTGTGGTTGG", {25.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(r.dot_bracket, "...............");
  EXPECT_FALSE(r.has_gquad);
  // The motif is still reported in the notes even though it lost to the open chain. With no
  // cations, the bias is +0.000.
  EXPECT_TRUE(contains(r.notes, "G4 motif annotation present; K/Na cation bias +0.000 kcal/mol."));
  // At -0.35 the G4 passes the -0.3 margin and wins.
  const IonAwareDPEngine just_enough(flat_g4(-0.35));
  EXPECT_TRUE(just_enough.fold("GGTTGGTGTGGTTGG", {25.0, 0.0, 0.0, 0.0}).has_gquad);
}

TEST(IonAwareFold, NotesForUInDnaModeAndForRna) {
  const IonAwareDPEngine dna;
  const FoldResult r = dna.fold("acgu tt", {25.0, 0.15, 0.0, 0.0});
  // The returned sequence is the normalized one, with U read as T.
  EXPECT_EQ(r.sequence, "ACGTTT");
  EXPECT_TRUE(contains(r.notes,
                       "Note: input contained U but the engine ran in DNA mode, so U was "
                       "read as T (SantaLucia DNA parameters). For RNA Turner-2004 "
                       "thermodynamics fold as RNA (nucleic_type='rna')."));
  EXPECT_TRUE(contains(r.notes, "Monovalent salt term from Na+K=0.15 M."));
  const IonAwareDPEngine rna({}, {.nucleic_type = "rna"});
  // The RNA engine turns the input T into U. The input had no U, so the DNA-mode note about U does
  // not appear.
  const FoldResult u = rna.fold("ACGTTT", {25.0, 0.15, 0.0, 0.0});
  EXPECT_EQ(u.sequence, "ACGUUU");
  EXPECT_TRUE(contains(u.notes, "RNA mode"));
  EXPECT_FALSE(contains(u.notes, "input contained U"));
}

TEST(IonAwareFold, ScaffoldNoteFollowsTheSwitch) {
  const std::string scaffold = "GACGAC" + std::string(30, 'A') + "GTCGTC";
  // The default engine has loose_scaffold on, which gives the long explanatory note.
  const FoldResult loose = IonAwareDPEngine().fold(scaffold, {25.0, 0.15, 0.0});
  EXPECT_TRUE(contains(loose.notes,
                       "Aptamer scaffold ends detected (library primers "
                       "GACGAC…GTCGTC); loose_scaffold=True so the m-fold fold is "
                       "preserved instead of being curated into a single large loop. "
                       "Pass loose_scaffold=False to request the Tarn-lab "
                       "single-large-loop view."));
  const FoldResult strict =
      IonAwareDPEngine({}, {.loose_scaffold = false}).fold(scaffold, {25.0, 0.15, 0.0});
  EXPECT_TRUE(contains(strict.notes, "Aptamer scaffold detected"));
  EXPECT_FALSE(contains(strict.notes, "loose_scaffold=True"));
  // A sequence without primer ends gets no scaffold note at all.
  EXPECT_FALSE(contains(IonAwareDPEngine().fold("ACGTACGTACGT", {25, 0.15, 0}).notes, "scaffold"));
}

TEST(IonAwareFold, ReferenceFoldZipsAStemMismatchWithTheWobbleBonus) {
  // The reference folder leaves the G·T between the two helices open (-8.8 kcal/mol); the
  // engine zips it and adds the bonus once. At 1 M Na+ the salt term vanishes.
  const FoldResult r = IonAwareDPEngine().fold("CCCGCCCAAAAGGGTGGG", {25.0, 1.0, 0.0});
  EXPECT_EQ(r.dot_bracket, "(((((((....)))))))");
  // The total is the reference -8.8 plus the one -0.3 wobble bonus.
  EXPECT_NEAR(r.dg_kcal_mol, -8.8 - 0.3, 1e-6);
}

TEST(IonAwareSalt, EvaluatesWithTheDnaSetWhateverRanBefore) {
  // The DNA set's energy of this hairpin at 25 °C in the buffer (0.15 M Na+, 2 mM Mg2+ as the
  // von Ahsen 0.3197 M) minus its energy at 1 M; the RNA set's helix geometry would differ.
  const IonAwareDPEngine engine;
  const std::string seq = "GGGGAAAACCCC";
  const IonConditions c{25.0, 0.15, 0.002};
  const auto dna_energy = [&](double salt) {
    thermo::ModelDetails md;
    md.temperature = 25.0;
    md.salt = salt;
    return thermo::FoldCompound(seq, thermo::dna_mathews2004(), md).eval_structure("((((....))))");
  };
  // Mg2+ counts as 0.12·√(mM) of Na+, so 0.15 + 0.12·√2 ≈ 0.15 + 0.1697 = 0.3197 M.
  const double expected = dna_energy(0.15 + 0.12 * std::sqrt(2.0)) - dna_energy(1.0);
  EXPECT_GT(expected, 0.0);  // below 1 M Na+ a hairpin is less stable than at 1 M
  // salt_ddg_fn returns a callable that scores one structure at a time.
  EXPECT_NEAR(salt_ddg_fn(engine.params(), seq, c)("((((....))))"), expected, 1e-9);
  // An RNA fold at different salt runs on another thread. The later DNA evaluation must not pick
  // up its parameters or its salt.
  std::thread rna([] {
    thermo::ModelDetails md;
    md.salt = 0.05;
    thermo::FoldCompound fc("GGGGAAAACCCCGGGGAAAACCCC", thermo::rna_turner2004(), md);
    (void)fc.mfe();
  });
  // Joining first makes sure the RNA fold has finished before the value is checked again.
  rna.join();
  EXPECT_NEAR(salt_ddg_fn(engine.params(), seq, c)("((((....))))"), expected, 1e-9);
  // Structures thermo cannot evaluate fall back to the closed form, one by one.
  EXPECT_NEAR(salt_ddg_fn(engine.params(), seq, c)("((((..))..))"),
              salt_ddg(engine.params(), 4, 0.15, 0.002, 0, 0), 1e-12);
}

TEST(IonAwareSalt, SharedDnaSetIsBuiltOnceUntilReset) {
  const IonAwareDPEngine engine;
  // Loading once first puts the build count at its baseline before it is measured.
  ensure_dna_params_loaded();
  const int builds = dna_params_build_count();
  ensure_dna_params_loaded();
  (void)engine.fold("GGGGAAAACCCC", {25.0, 0.15, 0.0});
  // A second load request and a fold both reuse the existing set, so the count stays the same.
  EXPECT_EQ(dna_params_build_count(), builds);
  reset_dna_params_cache();
  // Reset does not rebuild right away; the count only moves when the set is needed again.
  EXPECT_EQ(dna_params_build_count(), builds);
  (void)engine.fold("GGGGAAAACCCC", {25.0, 0.15, 0.0});
  // The next fold rebuilds the set lazily, exactly once.
  EXPECT_EQ(dna_params_build_count(), builds + 1);
}

TEST(IonAwareFold, DnaAndRnaFoldsOnTwoThreadsMatchSerialFolds) {
  const IonAwareDPEngine dna;
  const IonAwareDPEngine rna({}, {.nucleic_type = "rna"});
  const std::vector<std::string> seqs = {"GACGACTTAGCGCATCGGATCCATGCTAGCATCGATGTCGTC",
                                         "GGGGAAAACCCCAGCTAGCTAGGTCAGTCAACGTTG",
                                         "CCCGCCCAAAAGGGTGGGATCGATCGGATTAGGCTAG"};
  // The fields are 30 °C, Na 0.1, Mg 0.003, K 0.02 and Ca 0.001 M, all passed on to fold.
  const IonConditions c{30.0, 0.1, 0.003, 0.02, 0.001};
  // Results are compared with exact equality, so threaded folds must give bit-identical energies.
  auto fold_all = [&](const IonAwareDPEngine& engine) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& s : seqs) {
      const FoldResult r = engine.fold(s, {c.temp_c, c.na_m, c.mg_m, c.k_m, c.ca_m});
      out.emplace_back(r.dot_bracket, r.dg_kcal_mol);
    }
    return out;
  };
  // The serial baselines are computed before any thread starts.
  const auto dna_serial = fold_all(dna);
  const auto rna_serial = fold_all(rna);
  bool dna_same = true;
  bool rna_same = true;
  // Because && short-circuits, folding stops after the first mismatch. Each thread writes only its
  // own flag, and the flags are read after join.
  std::thread t1([&] {
    for (int k = 0; k < 5; ++k) dna_same = dna_same && fold_all(dna) == dna_serial;
  });
  // RNA folds of the ViennaRNA-style engine run alongside: their parameter set must not leak
  // into the quadsalt salt term.
  const auto vienna_rna = get_engine("viennarna", {.nucleic_type = "rna"});
  // Each of the five rounds interleaves a quadsalt RNA pass with a ViennaRNA-style fold of seqs[k
  // % 3].
  std::thread t2([&] {
    for (int k = 0; k < 5; ++k) {
      rna_same = rna_same && fold_all(rna) == rna_serial;
      (void)vienna_rna->fold(seqs[k % seqs.size()], {37.0, 0.15, 0.0});
    }
  });
  t1.join();
  t2.join();
  EXPECT_TRUE(dna_same);
  EXPECT_TRUE(rna_same);
  // DNA and RNA results differ, so the equality checks cannot pass just because both modes share
  // one parameter set.
  EXPECT_NE(dna_serial, rna_serial);
}

}  // namespace
}  // namespace coilwork
