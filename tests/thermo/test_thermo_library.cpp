// Unit tests of the thermodynamics library: parameter sets, sequences, pinned energies,
// constraints and edge cases. Agreement with ViennaRNA at large is tested differentially
// (tests/oracle/test_thermo_*.py).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "thermo/fold_compound.hpp"
#include "thermo/params/parameter_set.hpp"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::shared_ptr<const thermo::ParameterSet> set_named(const std::string& key) {  // "dna"/"rna"
  return key == "dna" ? thermo::dna_mathews2004() : thermo::rna_turner2004();
}

bool same_tables(const thermo::EnergyTables& a, const thermo::EnergyTables& b) {
  return std::memcmp(&a, &b, sizeof(thermo::EnergyTables)) == 0;
}

TEST(ParameterSets, BuiltInDnaSetEqualsItsSourceFile) {
  const auto path = std::string(TESSARIN_DATA_DIR) + "/params/dna_mathews2004.par";
  const auto parsed = thermo::parse_parameter_text(read_text(path), path);
  const auto builtin = thermo::dna_mathews2004();
  EXPECT_TRUE(same_tables(parsed->dg, builtin->dg));
  EXPECT_TRUE(same_tables(parsed->dh, builtin->dh));
  EXPECT_EQ(parsed->tetraloops.size(), 0u);
}

TEST(ParameterSets, BuiltInRnaSetEqualsItsSourceFile) {
  const auto path = std::string(TESSARIN_DATA_DIR) + "/params/rna_turner2004.par";
  const auto parsed = thermo::parse_parameter_text(read_text(path), path);
  const auto builtin = thermo::rna_turner2004();
  EXPECT_TRUE(same_tables(parsed->dg, builtin->dg));
  EXPECT_TRUE(same_tables(parsed->dh, builtin->dh));
  ASSERT_EQ(builtin->tetraloops.size(), 16u);
  EXPECT_EQ(builtin->tetraloops[14].loop, "CUUCGG");
  // GU/AU and AU/GU stacks are the same figure
  EXPECT_EQ(builtin->dg.stack[3][5], -140);
  EXPECT_EQ(builtin->dg.stack[5][3], -140);
}

TEST(ParameterSets, MalformedFigureIsRejectedWithItsLineNumber) {
  const std::string text =
      "## RNAfold parameter file v2.0\n"
      "\n"
      "# stack\n"
      "/*  CG  GC */\n"
      "  -240 -1i40\n";
  try {
    thermo::parse_parameter_text(text, "inline.par");
    FAIL() << "a misprinted figure must not load";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("line 5: cannot read '-1i40'"), std::string::npos)
        << e.what();
  }
}

TEST(ParameterSets, MalformedFilesAreClearErrors) {
  EXPECT_THROW(thermo::parse_parameter_text("# stack\n1 2 3\n", "x"), std::invalid_argument);
  EXPECT_THROW(
      thermo::parse_parameter_text("## RNAfold parameter file v2.0\n# stack\n1 2 3\n", "x"),
      std::invalid_argument);
  EXPECT_THROW(thermo::load_parameter_file("/nonexistent/file.par"), std::runtime_error);
  // a partial file keeps the Turner 2004 figures elsewhere
  const auto partial = thermo::parse_parameter_text(
      "## RNAfold parameter file v2.0\n# NINIO\n  70 0 250\n", "partial");
  EXPECT_EQ(partial->dg.ninio, 70);
  EXPECT_EQ(partial->max_ninio, 250);
  EXPECT_EQ(partial->dh.ninio, 0);
  EXPECT_EQ(
      std::memcmp(partial->dg.int22, thermo::rna_turner2004()->dg.int22, sizeof(partial->dg.int22)),
      0);
}

struct SaltCase {
  const char* set;
  double temperature;
  double salt;
  int stack, ml_base, ml_closing, loop3, loop12, loop31, duplex_init;
};

// Salt terms of RNAlib 2.7.2 (vrna_param_t: SaltStack, SaltMLbase, SaltMLclosing,
// SaltLoop[3], [12], [31], DuplexInit) under the same conditions.
const SaltCase SALT[] = {
    {"dna", 37, 0.1, 6, 0, 96, 37, 100, 88, 236},
    {"rna", 25, 0.0001, 132, 27, -38, 40, 290, 799, 826},
    {"dna", 80, 5.5, 0, 0, -27, -27, -23, -19, 115},
    {"rna", 0, 0.5, 0, 0, 20, 11, 18, 15, 436},
};

TEST(ParameterSets, SaltCorrectionTerms) {
  for (const auto& c : SALT) {
    thermo::ModelDetails md;
    md.temperature = c.temperature;
    md.salt = c.salt;
    const auto p = thermo::ScaledParameters::create(*set_named(c.set), md);
    EXPECT_EQ(p->salt_stack, c.stack) << c.set << " " << c.salt;
    EXPECT_EQ(p->salt_ml_base, c.ml_base) << c.set << " " << c.salt;
    EXPECT_EQ(p->salt_ml_closing, c.ml_closing) << c.set << " " << c.salt;
    EXPECT_EQ(p->loop_salt(3), c.loop3) << c.set << " " << c.salt;
    EXPECT_EQ(p->loop_salt(12), c.loop12) << c.set << " " << c.salt;
    EXPECT_EQ(p->loop_salt(31), c.loop31) << c.set << " " << c.salt;
    EXPECT_EQ(p->duplex_init, c.duplex_init) << c.set << " " << c.salt;
  }
}

TEST(Sequences, LettersOutsideTheAlphabetAreRejected) {
  const auto rna = thermo::rna_turner2004();
  EXPECT_THROW(thermo::FoldCompound("", rna), std::invalid_argument);
  try {
    thermo::FoldCompound("ACGNA", rna);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid nucleotide 'N' at position 4 (expected A, C, G, U or T)");
  }
  // U and T are the same base, either case
  thermo::FoldCompound a("gggaaaccc", rna), b("GGGAAACCC", rna), c("GGGAAACCC", rna);
  EXPECT_EQ(a.mfe().energy_dcal, b.mfe().energy_dcal);
  thermo::FoldCompound t("GGGCTTCGGCCC", rna), u("GGGCUUCGGCCC", rna);
  EXPECT_EQ(t.eval_structure_dcal("((((....))))"), u.eval_structure_dcal("((((....))))"));
}

struct Pinned {
  const char* set;
  double temperature;
  double salt;
  bool gquad;
  const char* sequence;
  const char* structure;
  double energy;
};

// Values from ViennaRNA 2.7.2 (RNAfold defaults with the same model details).
const Pinned PINNED[] = {
    {"rna", 37, 1.021, false, "GGGAAACCC", "(((...)))", -1.2},
    {"rna", 37, 1.021, false, "GGGCUUCGGCCC", "((((....))))", -6.3},
    {"dna", 37, 1.021, false, "GCGCAAAAGCGC", "((((....))))", -4.2},
    {"dna", 25, 0.15, false, "GACGACTCGACTTACCCGTCTGTACTCTCGGAGTCGTC",
     "(((((((((((......)))..........))))))))", -7.79},
    {"rna", 37, 1.021, true, "GGGAGGGAGGGAGGG", "+++.+++.+++.++~", -36.0},
    {"dna", 60, 5.5, false, "ACGTACGTAGCTAGCTAGCATCGATCGATCGTAGCTAGCTAGCTAGCATGCATGC",
     ".......(((((((((((((.(((....)))).))))))))))))..........", -9.33},
    {"rna", 0, 0.0001, false, "AUGCUAGCUAGCUGAUCGAUCGUAGCUAGCUAGUCGAUGCUAGC",
     "..((((((((((((........))))))))))))..........", -14.39},
};

TEST(Folding, PinnedMinimumFreeEnergies) {
  for (const auto& c : PINNED) {
    thermo::ModelDetails md;
    md.temperature = c.temperature;
    md.salt = c.salt;
    md.gquad = c.gquad;
    thermo::FoldCompound fc(c.sequence, set_named(c.set), md);
    const auto r = fc.mfe();
    EXPECT_TRUE(r.feasible);
    EXPECT_EQ(r.structure, c.structure) << c.sequence;
    EXPECT_NEAR(r.energy(), c.energy, 1e-9) << c.sequence;
    EXPECT_EQ(fc.eval_structure_dcal(r.structure), r.energy_dcal) << c.sequence;
  }
}

TEST(Folding, EveryLengthFromOneNucleotide) {
  for (bool gquad : {false, true}) {
    thermo::ModelDetails md;
    md.gquad = gquad;
    std::string seq;
    for (int n = 1; n <= 14; ++n) {
      seq += "GGCA"[n % 4];
      thermo::FoldCompound fc(seq, thermo::rna_turner2004(), md);
      const auto r = fc.mfe();
      EXPECT_EQ(static_cast<int>(r.structure.size()), n);
      EXPECT_LE(r.energy_dcal, 0);
      EXPECT_EQ(fc.eval_structure_dcal(r.structure), r.energy_dcal);
    }
  }
  // the open chain of a short sequence carries its unpaired soft constraints
  thermo::FoldCompound fc("A", thermo::rna_turner2004());
  fc.sc_add_up(1, -1.0);
  EXPECT_EQ(fc.mfe().energy_dcal, -100);
}

TEST(Evaluation, ImpossibleAndMalformedStructures) {
  thermo::FoldCompound fc("GGGCUUCGGCCC", thermo::rna_turner2004());
  EXPECT_DOUBLE_EQ(fc.eval_structure("(((((..)))))"), 100000.0);  // hairpin of two
  EXPECT_THROW(fc.eval_structure("(((...)))"), std::invalid_argument);
  EXPECT_THROW(fc.eval_structure("((((....)))."), std::invalid_argument);
  EXPECT_THROW(fc.eval_structure("((((....))))x"), std::invalid_argument);
  EXPECT_THROW(fc.eval_structure("(((......)x)"), std::invalid_argument);
  // non-canonical pairs are scored with the "other pair" tables
  thermo::FoldCompound aa("AGGGAAACCCA", thermo::rna_turner2004());
  EXPECT_EQ(aa.eval_structure_dcal("(.........)"), 660);
}

TEST(Constraints, ForcedPairsAreValidatedAndInfeasibleSetsAreReported) {
  const auto rna = thermo::rna_turner2004();
  thermo::FoldCompound fc("GGGGCUAAGGGGU", rna);
  EXPECT_THROW(fc.hc_add_bp(0, 5), std::invalid_argument);
  EXPECT_THROW(fc.hc_add_bp(5, 14), std::invalid_argument);
  EXPECT_THROW(fc.hc_add_bp(5, 8), std::invalid_argument);
  fc.hc_add_bp(1, 11);
  fc.hc_add_bp(7, 13);  // crosses (1,11)
  const auto r = fc.mfe();
  EXPECT_FALSE(r.feasible);
  EXPECT_EQ(r.energy_dcal, thermo::INF);
  EXPECT_DOUBLE_EQ(r.energy(), 100000.0);

  // a forced non-canonical pair forms and is scored as one
  thermo::FoldCompound aa("AGGGAAACCCA", rna);
  aa.hc_add_bp(1, 11);
  const auto forced = aa.mfe();
  EXPECT_EQ(forced.structure, "((((...))))");
  EXPECT_EQ(forced.energy_dcal, -210);
}

TEST(Constraints, ConstraintStringsAndSoftConstraints) {
  const auto rna = thermo::rna_turner2004();
  thermo::FoldCompound fc("GGGAAACCC", rna);
  EXPECT_THROW(fc.hc_add_from_db("x"), std::invalid_argument);
  EXPECT_THROW(fc.hc_add_from_db("x..(...)."), std::invalid_argument);
  fc.hc_add_from_db("x.......x");
  EXPECT_EQ(fc.mfe().structure, ".........");  // as RNAfold: the inner helix alone is unstable

  thermo::FoldCompound sc("GGGAAACCC", rna);
  sc.sc_add_up(2, -1.234);
  sc.sc_add_up(2, -0.005);  // rounded per call, half away from zero
  EXPECT_EQ(sc.eval_structure_dcal("........."), -124);

  thermo::FoldCompound cb("GGGAAACCC", rna);
  int calls = 0;
  cb.sc_set_generic_callback([&](int i, int j, int k, int l, thermo::Decomposition kind) {
    ++calls;
    if (kind == thermo::Decomposition::Hairpin) {
      EXPECT_EQ(i, k);
      EXPECT_EQ(j, l);
      return -1000;
    }
    return 0;
  });
  const auto r = cb.mfe();
  EXPECT_GT(calls, 0);
  EXPECT_EQ(r.energy_dcal, cb.eval_structure_dcal(r.structure));
  EXPECT_LT(r.energy_dcal, -1000);
}

TEST(Folding, ConcurrentFoldsWithDifferentSetsAgreeWithSequentialOnes) {
  const std::string dna = "GACGACTCGACTTACCCGTCTGTACTCTCGGAGTCGTCGGGTTGGGTTGGGTTGGG";
  const std::string rna = "GGGAGGGAGGGAGGGCUUCGGCCCAUGCUAGCUAGCUGAUCGAUCGUAGCUAGC";
  auto fold = [](const std::string& seq, bool is_dna) {
    thermo::ModelDetails md;
    md.gquad = true;
    md.salt = 0.2;
    thermo::FoldCompound fc(seq, is_dna ? thermo::dna_mathews2004() : thermo::rna_turner2004(), md);
    return fc.mfe();
  };
  const auto dna_alone = fold(dna, true);
  const auto rna_alone = fold(rna, false);
  std::vector<thermo::MfeResult> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { results[t] = fold(t % 2 ? rna : dna, t % 2 == 0); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    const auto& expected = t % 2 ? rna_alone : dna_alone;
    EXPECT_EQ(results[t].structure, expected.structure);
    EXPECT_EQ(results[t].energy_dcal, expected.energy_dcal);
  }
}

}  // namespace
