// The engine registry, the suboptimal dispatch, the motif pairing fraction and the nucleic
// type a request folds with.
#include <gtest/gtest.h>

#include "coilwork/engine.hpp"
#include "coilwork/nn/nnfold.hpp"

using namespace coilwork;

namespace {

// An engine of no known kind.
class PlainEngine : public FoldEngine {
 public:
  std::string name() const override { return "plain"; }
  FoldResult fold(const std::string& seq, const Buffer& b, const FoldOptions&) const override {
    return FoldResult({.sequence = seq,
                       .temp_c = b.temp_c,
                       .na_m = b.na_m,
                       .mg_m = b.mg_m,
                       .k_m = b.k_m,
                       .dot_bracket = std::string(seq.size(), '.'),
                       .engine_name = name()});
  }
};

}  // namespace

TEST(Registry, UnknownKeysFailWithTheCatalogue) {
  for (const char* key : {"ViennaRNA", "", "quadsalt "}) {
    try {
      get_engine(key);
      FAIL() << key;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Unknown engine: '") + key +
                    "'. Available: seqfold, viennarna, viennarna+mg2, quadsalt");
    }
  }
}

TEST(Suboptimals, ArgumentsAreCheckedBeforeAnyWork) {
  PlainEngine engine;
  EXPECT_THROW(
      {
        try {
          enumerate_suboptimals(engine, "ACGTACGT", {25, 0.15, 0, 0}, 1.0, 0);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "limit must be at least 1");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_THROW(
      {
        try {
          enumerate_suboptimals(engine, "ACGTACGT", {25, 0.15, 0, 0}, -0.5, 5);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "max_delta_kcal must be non-negative");
          throw;
        }
      },
      std::invalid_argument);
}

TEST(Suboptimals, EngineOfUnknownKindIsNotSupported) {
  PlainEngine engine;
  const auto [folds, search] = enumerate_suboptimals(engine, "ACGTACGT", {25, 0.15, 0, 0}, 0.0, 3);
  EXPECT_TRUE(folds.empty());
  EXPECT_EQ(search.method, "not_supported_by_backend");
  EXPECT_EQ(search.total_in_band, 0);
  EXPECT_EQ(search.requested_limit, 3);
  EXPECT_FALSE(search.exhaustive);
}

TEST(MotifPairing, FractionOfMotifPositionsPairedWithEachOther) {
  struct Case {
    std::string db;
    std::vector<long long> motif;
    double expected;
  };
  const std::vector<Case> cases = {
      {"((..))", {1, 6}, 1.0},
      {"((..))", {1, 2}, 0.0},
      {"((..))", {1, 6, 99}, 1.0},
      {"((..))", {3, 4}, 0.0},
      {"((..))", {}, 0.0},
      {"(.))", {1, 3, 4}, 2.0 / 3.0},
      {"", {1}, 0.0},
      {"((..))", {99}, 0.0},
      {"((..))", {1, 1, 6}, 1.0},
      {"(+..+)", {1, 6, 2}, 2.0 / 3.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(intra_motif_paired_fraction(c.db, c.motif), c.expected) << c.db;
}

TEST(NucleicType, ADnaSequenceWithoutTFoldsWithTheDnaTables) {
  // The letters alone would pick the RNA set; a request that says DNA folds with the DNA set.
  const std::string seq = "GCGCAAAAGCGC";
  const auto energy = [&](nnfold::NNTable table) {
    return nnfold::total_energy(nnfold::fold(seq, 25.0, table));
  };
  const double dna = energy(nnfold::NNTable::DNA);
  ASSERT_NE(dna, energy(nnfold::NNTable::RNA));
  EXPECT_EQ(nnfold::total_energy(nnfold::fold(seq, 25.0)), energy(nnfold::NNTable::RNA));

  // At 1 M Na+ the quadsalt salt term vanishes, so both engines report the DNA energy, in
  // their folds and at the head of their bands.
  for (const char* key : {"seqfold", "quadsalt"}) {
    SCOPED_TRACE(key);
    const auto engine = get_engine(key, {.nucleic_type = "dna"});
    const FoldResult r = engine->fold(seq, {25.0, 1.0, 0.0});
    EXPECT_EQ(r.dot_bracket, "((((....))))");
    EXPECT_NEAR(r.dg_kcal_mol, dna, 1e-9);
    const auto [band, search] = enumerate_suboptimals(*engine, seq, {25.0, 1.0, 0.0, 0.0}, 2.0, 3);
    ASSERT_FALSE(band.empty());
    EXPECT_EQ(band.front().structure, "((((....))))");
    EXPECT_NEAR(band.front().dg_kcal_mol, dna, 1e-9);
  }
  // Asked for RNA, the same letters fold with the RNA set.
  EXPECT_NEAR(
      get_engine("seqfold", {.nucleic_type = "rna"})->fold(seq, {25.0, 1.0, 0.0}).dg_kcal_mol,
      energy(nnfold::NNTable::RNA), 1e-9);
}
