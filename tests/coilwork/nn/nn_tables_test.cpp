// The compiled nearest-neighbour figures against the shared parameter file they come from,
// and their dense form.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "coilwork/nn/nnfold_tables.hpp"

using namespace coilwork::nnfold;

namespace {

nlohmann::json shared_tables() {
  std::ifstream in(std::string(TESSARIN_DATA_DIR) + "/params/santalucia_nn_tables.json");
  if (!in) return nullptr;
  return nlohmann::json::parse(in);
}

void expect_keyed(const nlohmann::json& file, std::span<const NNEntry> compiled,
                  const std::string& name) {
  ASSERT_TRUE(file.is_object()) << name;
  ASSERT_EQ(compiled.size(), file.size()) << name;
  for (const NNEntry& e : compiled) {
    const std::string key(e.key);
    ASSERT_TRUE(file.contains(key)) << name << " " << key;
    EXPECT_EQ(e.dh, file[key][0].get<double>()) << name << " " << key;
    EXPECT_EQ(e.ds, file[key][1].get<double>()) << name << " " << key;
  }
}

void expect_loops(const nlohmann::json& file, std::span<const NNLoopEntry> compiled,
                  const std::string& name) {
  ASSERT_EQ(compiled.size(), file.size()) << name;
  for (const NNLoopEntry& e : compiled) {
    const std::string key = std::to_string(e.length);
    ASSERT_TRUE(file.contains(key)) << name << " " << key;
    EXPECT_EQ(e.dh, file[key][0].get<double>()) << name << " " << key;
    EXPECT_EQ(e.ds, file[key][1].get<double>()) << name << " " << key;
  }
}

}  // namespace

TEST(NNTables, CompiledFiguresEqualTheSharedFile) {
  const nlohmann::json file = shared_tables();
  if (file.is_null()) GTEST_SKIP() << "shared parameter file not found";
  for (const auto& [prefix, table] :
       {std::pair{"DNA", NNTable::DNA}, std::pair{"RNA", NNTable::RNA}}) {
    const std::string p = prefix;
    const NNTableSource& src = table_source(table);
    expect_keyed(file[p + "_NN"], src.nn, p + "_NN");
    expect_keyed(file[p + "_INTERNAL_MM"], src.internal_mm, p + "_INTERNAL_MM");
    expect_keyed(file[p + "_TERMINAL_MM"], src.terminal_mm, p + "_TERMINAL_MM");
    expect_keyed(file[p + "_DE"], src.dangling_ends, p + "_DE");
    expect_loops(file[p + "_HAIRPIN_LOOPS"], src.hairpin_loops, p + "_HAIRPIN_LOOPS");
    expect_loops(file[p + "_BULGE_LOOPS"], src.bulge_loops, p + "_BULGE_LOOPS");
    expect_loops(file[p + "_INTERNAL_LOOPS"], src.internal_loops, p + "_INTERNAL_LOOPS");
    if (file.contains(p + "_TRI_TETRA_LOOPS"))
      expect_keyed(file[p + "_TRI_TETRA_LOOPS"], src.tri_tetra_loops, p + "_TRI_TETRA_LOOPS");
    else
      EXPECT_TRUE(src.tri_tetra_loops.empty());
    const auto mb = file[p + "_MULTIBRANCH"].get<std::vector<double>>();
    ASSERT_EQ(mb.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(src.multibranch[k], mb[k]) << p;
  }
}

TEST(NNTables, DenseFormIndexesByBaseCodes) {
  const NNParams& dna = nn_params(NNTable::DNA);
  // GC/CG: G=2, C=1 over C=1, G=2.
  const NNValue& gc = dna.stack[static_cast<std::size_t>(key_index(2, 1, 1, 2))];
  ASSERT_TRUE(gc.present());
  EXPECT_EQ(gc.dh, -9.8);
  EXPECT_EQ(gc.ds, -24.4);
  // Initiation entries are not stacks; a mismatch is not in the stack table.
  EXPECT_FALSE(dna.stack[static_cast<std::size_t>(key_index(0, 0, 0, 0))].present());
  // Dangling end ".A/AT" keeps the missing base as code 4.
  EXPECT_TRUE(
      dna.dangling_end[static_cast<std::size_t>(key_index(BASE_MISSING, 0, 0, 3))].present());
  // CGAAG triloop (-2.0, 0.0): base-4 number 1,2,0,0,2.
  const NNValue& tri =
      dna.triloop[static_cast<std::size_t>((((1 * 4 + 2) * 4 + 0) * 4 + 0) * 4 + 2)];
  ASSERT_TRUE(tri.present());
  EXPECT_EQ(tri.dh, -2.0);
  EXPECT_NEAR(free_energy(tri, 310.15), -2.0, 1e-12);
  EXPECT_TRUE(dna.hairpin_loop[30].present());
  EXPECT_FALSE(dna.hairpin_loop[0].present());

  const NNParams& rna = nn_params(NNTable::RNA);
  EXPECT_EQ(base_code('U', NNTable::RNA), 3);
  EXPECT_EQ(base_code('U', NNTable::DNA), -1);
  EXPECT_EQ(base_code('T', NNTable::RNA), -1);
  EXPECT_TRUE(rna.stack[static_cast<std::size_t>(key_index(0, 0, 3, 3))].present());  // AA/UU
  for (const NNValue& v : rna.triloop) EXPECT_FALSE(v.present());
}
