// Properties of the partition function that hold whatever the figures: probabilities form a
// distribution over each position's partners, constraints are obeyed, long sequences stay in
// range. Agreement with ViennaRNA is tested differentially (tests/oracle/test_thermo_pf.py).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "thermo/fold_compound.hpp"
#include "thermo/pf/partition_function.hpp"

namespace {

std::string random_sequence(int n, unsigned seed, const char* alphabet = "ACGU") {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = alphabet[rng() % 4];
  return s;
}

// Every position pairs with at most one partner: its pair probabilities sum to at most 1.
void expect_normalised(const thermo::PartitionFunction& pf) {
  const int n = pf.length();
  std::vector<double> paired(n + 1, 0.0);
  for (const auto& p : pf.pairs(0.0)) {
    ASSERT_TRUE(std::isfinite(p.p));
    ASSERT_GE(p.p, 0.0);
    paired[p.i] += p.p;
    paired[p.j] += p.p;
  }
  for (int k = 1; k <= n; ++k) EXPECT_LE(paired[k], 1.0 + 1e-9) << "position " << k;
}

TEST(PartitionFunction, ProbabilitiesAreADistributionAndTheEnsembleIsBelowTheMfe) {
  const auto rna = thermo::rna_turner2004();
  const auto dna = thermo::dna_mathews2004();
  struct Case {
    std::string sequence;
    bool dna;
    double temperature, salt;
  } cases[] = {{random_sequence(120, 1), false, 37.0, 1.021},
               {random_sequence(90, 2, "ACGT"), true, 55.0, 0.02},
               {random_sequence(60, 3), false, 5.0, 3.0}};
  for (const Case& c : cases) {
    thermo::ModelDetails md;
    md.temperature = c.temperature;
    md.salt = c.salt;
    thermo::FoldCompound fc(c.sequence, c.dna ? dna : rna, md);
    const double mfe = fc.mfe().energy();
    const auto pf = thermo::partition_function(fc, c.dna ? *dna : *rna);
    EXPECT_LE(pf.ensemble_energy(), mfe);
    EXPECT_GT(pf.structure_probability(mfe), 0.0);
    EXPECT_LE(pf.structure_probability(mfe), 1.0);
    expect_normalised(pf);
    EXPECT_EQ(pf.propensity().size(), c.sequence.size());
  }
}

TEST(PartitionFunction, ConstraintsHoldInTheEnsemble) {
  const auto rna = thermo::rna_turner2004();
  const std::string seq = "GGGAAACCCAGGGAAACCCAGGGAAACCC";
  thermo::FoldCompound fc(seq, rna);
  fc.hc_add_from_db("..x..........................");
  fc.hc_add_bp(11, 19);
  const auto pf = thermo::partition_function(fc, *rna);
  EXPECT_NEAR(pf.probability(11, 19), 1.0, 1e-12);
  for (int k = 1; k <= static_cast<int>(seq.size()); ++k) {
    EXPECT_EQ(pf.probability(std::min(k, 3), std::max(k, 3)), 0.0);
    if (k != 19) EXPECT_EQ(pf.probability(std::min(11, k), std::max(11, k)), 0.0);
  }
  expect_normalised(pf);

  // pairs that cannot coexist leave nothing to sum over
  thermo::FoldCompound none("GGGGCUAAGGGGUCCCC", rna);
  none.hc_add_bp(1, 11);
  none.hc_add_bp(7, 13);
  const auto empty = thermo::partition_function(none, *rna);
  EXPECT_EQ(empty.ensemble_energy(), 100000.0);
  EXPECT_TRUE(empty.pairs(0.0).empty());
  EXPECT_EQ(empty.propensity(), std::string(17, '.'));
}

TEST(PartitionFunction, QuadruplexSpansAndTheirTetradsInThePairList) {
  const auto rna = thermo::rna_turner2004();
  thermo::ModelDetails md;
  md.gquad = true;
  thermo::FoldCompound fc("AAGGGAAGGGAAGGGAAGGGAA", rna, md);
  const auto pf = thermo::partition_function(fc, *rna);
  const double span = pf.probability(3, 20);
  EXPECT_GT(span, 0.5);
  const auto list = pf.pair_list(1e-5);
  double tetrads_to_first = 0.0;
  bool listed = false;
  for (const auto& e : list) {
    if (e.kind == thermo::PairListEntry::Kind::Quadruplex && e.i == 3 && e.j == 20) listed = true;
    // each guanine of the first run bonds to one of the second run in every quadruplex
    if (e.kind == thermo::PairListEntry::Kind::Tetrad && e.i >= 3 && e.i <= 5 && e.j >= 8 &&
        e.j <= 10)
      tetrads_to_first += e.p;
  }
  EXPECT_TRUE(listed);
  // all quadruplexes spanning 3..20 have three tetrads here
  EXPECT_NEAR(tetrads_to_first, 3 * span, 1e-5);
}

TEST(PartitionFunction, RescalingLeavesTheResultsUnchanged) {
  // scaling columns back to 1 at every turn must not change anything but the rounding
  const auto rna = thermo::rna_turner2004();
  thermo::ModelDetails md;
  md.gquad = true;
  md.salt = 0.3;
  thermo::FoldCompound fc(random_sequence(150, 5) + "GGGAGGGAGGGAGGG" + random_sequence(80, 6), rna,
                          md);
  fc.hc_add_from_db(std::string(40, '.') + "x" + std::string(204, '.'));
  fc.sc_add_up(7, -0.5);
  fc.sc_set_generic_callback([](int i, int, int, int, thermo::Decomposition kind) {
    return kind == thermo::Decomposition::Multibranch ? -30 : (i % 5) - 2;
  });
  fc.mfe();
  const auto plain = thermo::partition_function(fc, *rna);
  thermo::PartitionOptions often;
  often.rescale_above = 10.0;
  const auto rescaled = thermo::partition_function(fc, *rna, often);
  EXPECT_NEAR(plain.ensemble_energy(), rescaled.ensemble_energy(), 1e-9);
  const auto a = plain.pairs(0.0);
  const auto b = rescaled.pairs(0.0);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k].p, b[k].p, 1e-12 + 1e-9 * a[k].p);
  EXPECT_EQ(plain.propensity(), rescaled.propensity());
}

TEST(PartitionFunction, LongStretchesOfVeryDifferentStabilityStayInRange) {
  // an open stretch beside a stable one defeats any single scale per nucleotide
  std::string seq(1200, 'A');
  std::mt19937 rng(3);
  for (int k = 0; k < 500; ++k) seq += "GC"[rng() % 2];
  seq += std::string(1200, 'A');
  const auto rna = thermo::rna_turner2004();
  thermo::FoldCompound fc(seq, rna);
  const double mfe = fc.mfe().energy();
  const auto pf = thermo::partition_function(fc, *rna);
  EXPECT_TRUE(std::isfinite(pf.ensemble_energy()));
  EXPECT_LE(pf.ensemble_energy(), mfe);
  expect_normalised(pf);
}

TEST(PartitionFunction, WrongParameterSetIsRejected) {
  thermo::FoldCompound fc("GGGAAACCC", thermo::rna_turner2004());
  EXPECT_THROW(thermo::partition_function(fc, *thermo::dna_mathews2004()), std::invalid_argument);
}

TEST(PartitionFunction, CompoundsOwnParameterSetWhenNoneIsGiven) {
  const auto dna = thermo::dna_mathews2004();
  thermo::FoldCompound fc("GGGGAAACCCCTTTGCGCAAAGCGC", dna);
  EXPECT_EQ(fc.parameter_set(), dna);
  const auto own = thermo::partition_function(fc);
  const auto given = thermo::partition_function(fc, *dna);
  EXPECT_EQ(own.ensemble_energy(), given.ensemble_energy());
  EXPECT_EQ(own.propensity(), given.propensity());
}

TEST(PartitionFunction, LongSequencesStayFiniteAndNormalised) {
  const auto rna = thermo::rna_turner2004();
  thermo::FoldCompound fc(random_sequence(3000, 11), rna);
  const double mfe = fc.mfe().energy();
  const auto pf = thermo::partition_function(fc, *rna);
  EXPECT_TRUE(std::isfinite(pf.ensemble_energy()));
  EXPECT_LE(pf.ensemble_energy(), mfe);
  EXPECT_GT(pf.structure_probability(mfe), 0.0);
  expect_normalised(pf);
}

}  // namespace
