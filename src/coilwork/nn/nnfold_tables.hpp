#pragma once
// The nearest-neighbour parameter sets shared by the reference folder (nnfold) and the fast
// dynamic program (nnfold_fast): the published figures as compiled lists (nnfold_tables.cpp)
// and their dense, immutable form indexed by base codes. There is one copy of the figures;
// both folders read them from here.
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

namespace coilwork::nnfold {

// Which parameter set a sequence folds with (chosen from its letters, see choose_table).
enum class NNTable { DNA, RNA };

// One figure of a keyed table: dH in kcal/mol, dS in cal/(mol K).
struct NNEntry {
  std::string_view key;
  double dh;
  double ds;
};
// One figure of a loop-length table.
struct NNLoopEntry {
  int length;
  double dh;
  double ds;
};

// The compiled lists of one set, in the order of their source.
struct NNTableSource {
  std::span<const NNEntry> nn;             // Watson-Crick stacks (plus initiation entries)
  std::span<const NNEntry> internal_mm;    // mismatches inside a helix
  std::span<const NNEntry> terminal_mm;    // mismatches at a helix end
  std::span<const NNEntry> dangling_ends;  // "." for the missing base
  std::span<const NNLoopEntry> hairpin_loops;
  std::span<const NNLoopEntry> bulge_loops;
  std::span<const NNLoopEntry> internal_loops;
  std::span<const NNEntry> tri_tetra_loops;  // whole hairpin (closing pair included), DNA only
  std::array<double, 4> multibranch;         // a (closing), b (per branch), c (per unpaired), d
  std::string_view pair_letters;             // the letters of base codes 0..3
};
const NNTableSource& table_source(NNTable table);

// Base codes: A = 0, C = 1, G = 2, T or U = 3, and 4 for a missing base in dangling-end keys.
// The Watson-Crick partner of code c is 3 - c.
inline constexpr int BASE_MISSING = 4;
inline constexpr int complement_code(int c) { return 3 - c; }
// Dense index of the key XY/WZ (X, Y at i and i1, W, Z at their partners j and j1).
inline constexpr int key_index(int x, int y, int w, int z) { return ((x * 5 + y) * 5 + w) * 5 + z; }
inline constexpr int KEY_COUNT = 625;
inline constexpr int MAX_TABLE_LOOP = 30;

// One figure, or absent (both members NaN).
struct NNValue {
  double dh = std::numeric_limits<double>::quiet_NaN();
  double ds = std::numeric_limits<double>::quiet_NaN();
  bool present() const { return !std::isnan(dh); }
};

// Free energy of a figure at `kelvin`, in the order of operations the figures were
// calibrated with (so that both folders produce bit-identical terms).
inline double free_energy(double dh, double ds, double kelvin) {
  return dh - kelvin * (ds / 1000.0);
}
inline double free_energy(const NNValue& v, double kelvin) {
  return free_energy(v.dh, v.ds, kelvin);
}

// The dense form of one set; built once per set on first use and never changed afterwards.
struct NNParams {
  NNTable table = NNTable::DNA;
  std::array<NNValue, KEY_COUNT> stack;
  std::array<NNValue, KEY_COUNT> internal_mm;
  std::array<NNValue, KEY_COUNT> terminal_mm;
  std::array<NNValue, KEY_COUNT> dangling_end;
  std::array<NNValue, MAX_TABLE_LOOP + 1> hairpin_loop;  // index = loop length
  std::array<NNValue, MAX_TABLE_LOOP + 1> bulge_loop;
  std::array<NNValue, MAX_TABLE_LOOP + 1> internal_loop;
  std::array<NNValue, 1024> triloop;    // base-4 number of the five bases, first most significant
  std::array<NNValue, 4096> tetraloop;  // base-4 number of the six bases
  std::array<double, 4> multibranch{};
  std::string_view pair_letters;
};
const NNParams& nn_params(NNTable table);

// Code of a letter in a set's alphabet (A, C, G and T for DNA or U for RNA), or -1.
int base_code(char upper_letter, NNTable table);

}  // namespace coilwork::nnfold
