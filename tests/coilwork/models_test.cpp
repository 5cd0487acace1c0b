// Validation and normalisation of the fold records.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "coilwork/json.hpp"
#include "coilwork/literal.hpp"
#include "coilwork/models.hpp"

using namespace coilwork;

namespace {

FoldRequestFields base(std::string seq = "ACGTACGT") {
  return {.sequence = std::move(seq), .temp_c = 25.0, .na_m = 0.15, .mg_m = 0.002};
}

std::string error_of(const std::function<void()>& build) {
  try {
    build();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(FoldRequest, NormalisesSequence) {
  EXPECT_EQ(FoldRequest(base("  ggtt aggc\n")).sequence, "GGTTAGGC");
  EXPECT_EQ(FoldRequest(base("ac\tg\u00a0t")).sequence, "ACGT") << "tabs and NBSP are whitespace";
  auto rna = base("acgu");
  rna.nucleic_type = "rna";
  EXPECT_EQ(FoldRequest(rna).sequence, "ACGU");
  EXPECT_EQ(FoldRequest(base("ACGT")).sequence, "ACGT");
}

TEST(FoldRequest, RejectsWithExactMessagesInCheckOrder) {
  struct Case {
    std::function<FoldRequestFields()> fields;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { return base("ACGU"); }, "sequence contains invalid characters for dna: U"},
      {[] {
         auto f = base("ACGT");
         f.nucleic_type = "rna";
         return f;
       },
       "sequence contains invalid characters for rna: T"},
      {[] { return base("ACG NX"); }, "sequence contains invalid characters for dna: N, X"},
      {[] { return base("XNXN"); }, "sequence contains invalid characters for dna: N, X"},
      // Control characters are shown by their code, not printed raw.
      {[] { return base(std::string("AC\0G\x7fT\xc2\x9f", 8)); },
       "sequence contains invalid characters for dna: \\x00, \\x7f, \\u009f"},
      {[] { return base("ACG"); }, "sequence too short to fold (need >= 4 nt)"},
      {[] { return base(" \n\t"); }, "sequence must not be empty"},
      {[] {
         auto f = base("");
         f.nucleic_type = "protein";
         return f;
       },
       "nucleic_type must be 'dna' or 'rna'"},
      {[] {
         auto f = base();
         f.k_m = -0.1;
         return f;
       },
       "salt concentrations must be non-negative"},
      {[] {
         auto f = base();
         f.ca_m = -1e-9;
         f.temp_c = 500;
         return f;
       },
       "salt concentrations must be non-negative"},
      {[] {
         auto f = base();
         f.temp_c = 120.5;
         return f;
       },
       "temperature out of plausible range (-20 to 120 °C)"},
      {[] {
         auto f = base();
         f.temp_c = -20.5;
         return f;
       },
       "temperature out of plausible range (-20 to 120 °C)"},
      {[] {
         auto f = base();
         f.temp_c = std::nan("");
         return f;
       },
       "temperature out of plausible range (-20 to 120 °C)"},
      {[] {
         auto f = base();
         f.prefer_unpaired_positions = {0};
         return f;
       },
       "prefer_unpaired_positions[0] out of range [1, 8]"},
      {[] {
         auto f = base();
         f.prefer_unpaired_positions = {3, 9};
         return f;
       },
       "prefer_unpaired_positions[9] out of range [1, 8]"},
      {[] {
         auto f = base();
         f.prefer_unpaired_bonus_kcal = -0.1;
         return f;
       },
       "prefer_unpaired_bonus_kcal must be non-negative (magnitude only; engines apply it as a "
       "favorable bonus)"},
      {[] {
         auto f = base();
         f.prefer_unpaired_mode = "medium";
         return f;
       },
       "prefer_unpaired_mode must be 'soft' or 'hard'; got 'medium'"},
      {[] {
         auto f = base();
         f.hard_safety_threshold = -0.01;
         return f;
       },
       "hard_safety_threshold must be >= 0 (values > 1.0 disable the safety check)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { FoldRequest r(c.fields()); }), c.message);
  }
}

TEST(FoldRequest, AcceptsBoundaryValuesAndNormalisesPositions) {
  for (double t : {-20.0, 120.0}) {
    auto f = base();
    f.temp_c = t;
    EXPECT_NO_THROW(FoldRequest r(f));
  }
  auto f = base();
  f.prefer_unpaired_positions = {5, 3, 5};
  f.hard_safety_threshold = 0.0;
  EXPECT_EQ(FoldRequest(f).prefer_unpaired_positions, (std::vector<long long>{3, 5}));
  f.hard_safety_threshold = 1.5;
  EXPECT_NO_THROW(FoldRequest r(f));
}

TEST(FoldRequest, PositionsFromJsonRejectBooleansAndNonIntegers) {
  using nlohmann::json;
  EXPECT_EQ(positions_from_json(json::parse("[4, 2]")), (std::vector<long long>{4, 2}));
  EXPECT_EQ(error_of([] { positions_from_json(json::parse("[1, true]")); }),
            "prefer_unpaired_positions must contain ints; got True");
  EXPECT_EQ(error_of([] { positions_from_json(json::parse("[2.5]")); }),
            "prefer_unpaired_positions must contain ints; got 2.5");
  EXPECT_EQ(error_of([] { positions_from_json(json::parse("[\"3\"]")); }),
            "prefer_unpaired_positions must contain ints; got '3'");
}

TEST(Records, ValidateWithExactMessages) {
  EXPECT_NO_THROW(SuboptimalFold("....", -1.0, -0.0000005));
  EXPECT_EQ(error_of([] { SuboptimalFold("....", -1.0, -0.00001); }),
            "delta_from_mfe_kcal_mol must be non-negative");
  EXPECT_EQ(error_of([] { SuboptimalSearch s({.method = "", .requested_limit = 1}); }),
            "method must not be empty");
  EXPECT_EQ(error_of([] {
              SuboptimalSearch s({.method = "m", .max_delta_kcal_mol = -1, .requested_limit = 1});
            }),
            "max_delta_kcal_mol must be non-negative");
  EXPECT_EQ(error_of([] { SuboptimalSearch s({.method = "m", .requested_limit = 0}); }),
            "requested_limit must be at least 1");
  EXPECT_EQ(SuboptimalSearch({.method = "m"}).total_in_band, -1);
  EXPECT_EQ(error_of([] { BasePair(3, 3, 0.5); }), "base-pair indices must satisfy 1 <= i < j");
  EXPECT_EQ(error_of([] { BasePair(0, 3, 0.5); }), "base-pair indices must satisfy 1 <= i < j");
  EXPECT_NO_THROW(BasePair(1, 3, 1.0000005));
  EXPECT_EQ(error_of([] { BasePair(1, 3, 1.01); }), "probability must be in [0, 1]");
  EXPECT_EQ(error_of([] { BasePairProbabilities b({.threshold = 1.5}); }),
            "threshold must be in [0, 1]");
  EXPECT_EQ(error_of([] { BasePairProbabilities b({.frequency_of_mfe = -0.1}); }),
            "frequency_of_mfe must be in [0, 1]");
  EXPECT_EQ(error_of([] {
              FoldResult r({.sequence = "ACGT", .dot_bracket = "...", .engine_name = "x"});
            }),
            "dot_bracket length must match sequence length");
}

TEST(Records, FoldResultDefaultsAndOlderName) {
  FoldResult r({.sequence = "ACGT",
                .dg_kcal_mol = -1.0,
                .dot_bracket = "....",
                .engine_name = "seqfold",
                .gquad_cation_dg_kcal_mol = -0.7});
  EXPECT_EQ(r.backend, "viennarna");
  EXPECT_EQ(r.model_version, "coilwork_v0_1");
  EXPECT_FALSE(r.pseudoknots);
  EXPECT_DOUBLE_EQ(r.gquad_k_dg_kcal_mol(), -0.7);
  const auto j = to_json(r);
  EXPECT_EQ(j["dot_bracket"], "....");
  EXPECT_TRUE(j["suboptimal_search"].is_null());
}

TEST(Literal, PythonLiteralForms) {
  EXPECT_EQ(literal(true), "True");
  EXPECT_EQ(literal(12LL), "12");
  EXPECT_EQ(literal("medium"), "'medium'");
  EXPECT_EQ(literal("it's"), "\"it's\"");
  EXPECT_EQ(literal(2.0), "2.0");
  EXPECT_EQ(literal(0.1), "0.1");
}
