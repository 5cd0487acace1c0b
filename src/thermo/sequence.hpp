#pragma once
// Nucleotide alphabet: validation, numeric encoding and pair types.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "thermo/constants.hpp"

namespace thermo {

// Upper-case copy of a nucleic-acid sequence; std::invalid_argument for an empty sequence or
// any letter other than A, C, G, U and T (either case).
std::string normalize_sequence(std::string_view sequence);

// Codes 1..4 at positions 1..n (A, C, G, U/T); code 0 at positions 0 and n + 1.
std::vector<std::int8_t> encode_sequence(std::string_view normalized);

// Pair type of two nucleotide codes: 1 CG, 2 GC, 3 GU, 4 UG, 5 AU, 6 UA, 0 otherwise.
constexpr int pair_type(int a, int b) {
  constexpr int table[5][5] = {
      {0, 0, 0, 0, 0}, {0, 0, 0, 0, 5}, {0, 0, 0, 1, 0}, {0, 0, 2, 0, 3}, {0, 6, 0, 4, 0}};
  return (a >= 0 && a <= 4 && b >= 0 && b <= 4) ? table[a][b] : 0;
}

// Type of the same pair read from the other side (CG <-> GC, ...).
constexpr int reverse_type(int type) {
  constexpr int table[8] = {0, 2, 1, 4, 3, 6, 5, 7};
  return table[type];
}

// Pair type as the energy evaluation of a given structure uses it: non-canonical pairs are
// scored with the tables' "other pair" row (type 7) instead of being refused.
constexpr int pair_type_for_eval(int a, int b) {
  const int t = pair_type(a, b);
  return t == 0 ? NBPAIRS : t;
}

}  // namespace thermo
