#pragma once
// The fast nearest-neighbour dynamic program: a DNA minimum-free-energy folder with the
// Zuker-type recurrences of the reference folder (nnfold) and the same SantaLucia DNA
// figures (read from the shared parameter set, nnfold_tables), computed over dense V, W, M
// and M1 matrices with no allocation per cell and an iterative backtrack. It differs from
// the reference folder in its multibranch loops (a plain affine penalty, decomposed branch
// by branch), in bounding bulges and interior loops to 30 unpaired bases a side and in
// having no RNA set, so multi-stem structures near a tie can come out differently.
#include <string>
#include <string_view>

#include "coilwork/nn/nnfold.hpp"

namespace coilwork::nnfold_fast {

inline constexpr double INF = 1000000000.0;  // "no structure" in the matrices
inline constexpr int MAX_LOOP = 30;          // unpaired bases on either side of a bulge or loop

// Tag of the one native fill (there is no separate unaccelerated path).
inline constexpr const char* NATIVE_BACKEND = "native";

struct FastFoldResult {
  std::string dot_bracket;   // n characters of "(", ")" and "."
  double dg_kcal_mol = 0.0;  // rounded to 0.01; 0.0 for an open chain
  std::string backend_used;  // "trivial" below 5 nt, else NATIVE_BACKEND
};

// Folds `sequence` (upper- or lower-case A, C, G, T; U is read as T) at temp_c °C, never
// using the 0-based pairs in forbidden_pairs (pairs outside 0 <= i < j < n are ignored).
// use_accelerated is accepted for callers that choose a path; the native fill is the only
// one. std::invalid_argument "sequence has unfoldable bases: {letters}" for other letters.
// No possible structure gives the open chain with 0.0.
FastFoldResult fold(std::string_view sequence, double temp_c = 37.0,
                    const nnfold::ForbiddenPairs& forbidden_pairs = {},
                    bool use_accelerated = true);

}  // namespace coilwork::nnfold_fast
