// Suboptimal enumeration against exhaustive enumeration of every secondary structure of short
// sequences: the band must hold exactly the structures whose evaluated energy lies within it,
// each once, with that energy. This covers what ViennaRNA cannot be asked for: G-quadruplexes
// in the band (also in the minimum free energy structure) and the generic loop callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "thermo/fold_compound.hpp"
#include "thermo/gquad_patterns.hpp"
#include "thermo/subopt.hpp"

namespace {

// Every structure the fold compound's constraints permit: pairs of permitted types,
// G-quadruplexes when the model has them, positions left unpaired only where allowed.
class Exhaustive {
 public:
  explicit Exhaustive(thermo::FoldCompound& fc) : fc_(fc), n_(fc.length()) {
    fc.prepare();
    if (fc.model().gquad) run_ = thermo::gquads::g_runs(fc.encoding(), n_);
  }

  std::map<std::string, int> all() {
    std::string s(n_, '.');
    fill(1, n_, s, [&](std::string& done) {
      if (folds_quadruplexes_as_the_model_does(done)) found_[done] = fc_.eval_structure_dcal(done);
    });
    return found_;
  }

 private:
  using Done = std::function<void(std::string&)>;

  void fill(int from, int to, std::string& s, const Done& done) {
    // decompose the region from..to, then continue with what the caller left pending
    if (from > to) {
      done(s);
      return;
    }
    if (fc_.constraints().unpaired_permitted(from)) fill(from + 1, to, s, done);
    for (int j = from + thermo::MIN_HAIRPIN + 1; j <= to; ++j) {
      if (!fc_.allowed_type(from, j)) continue;
      s[from - 1] = '(';
      s[j - 1] = ')';
      fill(from + 1, j - 1, s, [&, j](std::string& inner) { fill(j + 1, to, inner, done); });
      s[from - 1] = '.';
      s[j - 1] = '.';
    }
    if (!run_.empty()) {
      for (int j = from + thermo::GQUAD_MIN_BOX - 1;
           j <= std::min(to, from + thermo::GQUAD_MAX_BOX - 1); ++j)
        thermo::gquads::for_each_pattern(run_, from, j, [&](int layers, int l0, int l1, int l2) {
          thermo::GQuad q;
          q.start = from;
          q.layers = layers;
          q.linkers[0] = l0;
          q.linkers[1] = l1;
          q.linkers[2] = l2;
          std::string with = s;
          thermo::write_gquad(with, q);
          fill(j + 1, to, with, done);
        });
    }
  }

  // A G-quadruplex alone inside a pair needs unpaired nucleotides on both sides, or three on
  // the one side that has any, and at most MAXLOOP in all, as the loop model defines it.
  static bool folds_quadruplexes_as_the_model_does(const std::string& structure) {
    const thermo::ParsedStructure ps = thermo::parse_structure(structure);
    for (int i = 1; i < static_cast<int>(ps.pairs.size()); ++i) {
      const int j = ps.pairs[i];
      if (j <= i) continue;
      int quads = 0, branches = 0, u5 = -1, u3 = 0, unpaired = 0;
      for (int p = i + 1; p < j; ++p) {
        if (ps.pairs[p] > p) {
          ++branches;
          p = ps.pairs[p];
        } else if (ps.quad_at[p]) {
          ++quads;
          u5 = unpaired;
          unpaired = 0;
          p = ps.quads[ps.quad_at[p] - 1].end();
        } else {
          ++unpaired;
        }
      }
      u3 = unpaired;
      if (quads != 1 || branches != 0) continue;
      const bool sides = (u5 > 0 && u3 > 0) || (u5 == 0 && u3 >= 3) || (u3 == 0 && u5 >= 3);
      if (!sides || u5 + u3 > thermo::MAXLOOP) return false;
    }
    return true;
  }

  thermo::FoldCompound& fc_;
  int n_;
  std::vector<int> run_;
  std::map<std::string, int> found_;
};

struct Case {
  const char* sequence;
  bool dna;
  bool gquad;
  double temperature;
  double salt;
  int delta;
};

void expect_band_is_exhaustive(thermo::FoldCompound& fc, int delta) {
  const std::vector<thermo::SuboptimalStructure> band = thermo::subopt(fc, delta);
  ASSERT_FALSE(band.empty());
  const int mfe = fc.f5()[fc.length()];
  std::map<std::string, int> expected;
  for (const auto& [structure, energy] : Exhaustive(fc).all())
    if (energy <= mfe + delta) expected[structure] = energy;
  std::map<std::string, int> got;
  for (const auto& s : band) {
    EXPECT_TRUE(got.emplace(s.structure, s.energy_dcal).second) << "listed twice: " << s.structure;
  }
  EXPECT_EQ(got, expected) << fc.sequence();
  EXPECT_EQ(band.front().energy_dcal, mfe);
  EXPECT_TRUE(std::is_sorted(band.begin(), band.end(), [](const auto& a, const auto& b) {
    return a.energy_dcal != b.energy_dcal ? a.energy_dcal < b.energy_dcal
                                          : a.structure < b.structure;
  }));
}

TEST(Subopt, BandHoldsExactlyTheStructuresWithinIt) {
  const Case cases[] = {
      {"GGGAAACCCAGGGAAACCC", false, false, 37.0, 1.021, 500},
      {"ACGTTGCAAGCTTGCAACGT", true, false, 25.0, 0.05, 400},
      {"UUAGCGCUAAGCUAGCGAU", false, false, 70.0, 2.0, 600},
      // G-quadruplexes in the band, one of them in the minimum free energy structure
      {"AGGGAGGGAGGGAGGGA", false, true, 37.0, 1.021, 600},
      {"GGTTGGTGTGGTTGGCCAA", true, true, 20.0, 0.15, 500},
      {"CGGGAGGAGGGCGGGUG", false, true, 37.0, 0.5, 700},
  };
  for (const Case& c : cases) {
    thermo::ModelDetails md;
    md.temperature = c.temperature;
    md.salt = c.salt;
    md.gquad = c.gquad;
    thermo::FoldCompound fc(c.sequence,
                            c.dna ? thermo::dna_mathews2004() : thermo::rna_turner2004(), md);
    expect_band_is_exhaustive(fc, c.delta);
  }
}

TEST(Subopt, MinimumFreeEnergyHoldingAQuadruplexIsEnumeratedWithoutHarm) {
  thermo::ModelDetails md;
  md.gquad = true;
  thermo::FoldCompound fc("GGGAGGGAGGGAGGGAAAAAGGGAGGGAGGGAGGG", thermo::rna_turner2004(), md);
  const auto band = thermo::subopt(fc, 300);
  ASSERT_FALSE(band.empty());
  EXPECT_NE(band.front().structure.find('+'), std::string::npos);
  EXPECT_EQ(band.front().structure, fc.mfe().structure);
  for (const auto& s : band)
    EXPECT_EQ(fc.eval_structure_dcal(s.structure), s.energy_dcal) << s.structure;
}

TEST(Subopt, ConstraintsAndLoopCallbackShapeTheBand) {
  const auto rna = thermo::rna_turner2004();
  {  // unpaired positions, a forced pair and unpaired energies
    thermo::FoldCompound fc("GGGAAACCCAGGGAAACCCA", rna);
    fc.hc_add_from_db("....x...............");
    fc.hc_add_bp(11, 19);
    fc.sc_add_up(2, -0.7);
    fc.sc_add_up(15, 0.4);
    expect_band_is_exhaustive(fc, 500);
    for (const auto& s : thermo::subopt(fc, 500)) {
      EXPECT_EQ(s.structure[4], '.');
      EXPECT_EQ(s.structure[10], '(');
      EXPECT_EQ(s.structure[18], ')');
    }
  }
  {  // a position-dependent bonus per hairpin, interior and multibranch loop
    thermo::ModelDetails md;
    md.gquad = true;
    thermo::FoldCompound fc("GGGAGGGCCCAUGGGAGGGAGGGUCC", rna, md);
    fc.sc_set_generic_callback([](int i, int j, int, int, thermo::Decomposition kind) {
      switch (kind) {
        case thermo::Decomposition::Hairpin:
          return -15 * (i % 3);
        case thermo::Decomposition::Interior:
          return 10 - (j % 4) * 7;
        case thermo::Decomposition::Multibranch:
          return -120;
      }
      return 0;
    });
    expect_band_is_exhaustive(fc, 400);
  }
}

TEST(Subopt, EdgeCases) {
  const auto rna = thermo::rna_turner2004();
  thermo::FoldCompound one("A", rna);
  const auto band = thermo::subopt(one, 1000);
  ASSERT_EQ(band.size(), 1u);
  EXPECT_EQ(band[0].structure, ".");
  EXPECT_EQ(band[0].energy_dcal, 0);
  EXPECT_THROW(thermo::subopt(one, -1), std::invalid_argument);

  thermo::FoldCompound conflicting("GGGGCUAAGGGGU", rna);
  conflicting.hc_add_bp(1, 11);
  conflicting.hc_add_bp(7, 13);
  EXPECT_TRUE(thermo::subopt(conflicting, 500).empty());

  // a cap on the band size stops a band too wide to hold
  thermo::FoldCompound wide("GGGAAACCCAGGGAAACCCAGGGAAACCCAGGGAAACCC", rna);
  thermo::SuboptOptions options;
  options.max_structures = 50;
  EXPECT_THROW(thermo::subopt(wide, 2000, options), std::runtime_error);
}

}  // namespace
