#pragma once
// The free energy of each loop type as a function of the loop's bases and the scaled
// parameters. Evaluation, minimum free energy and every later algorithm call these
// functions, so they agree on every energy by construction. Constraints are not applied
// here (see constraints.hpp). Energies in 0.01 kcal/mol.
//
// Nucleotide arguments are codes 1..4 (A, C, G, U), or -1 where no neighbour exists.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "thermo/constants.hpp"
#include "thermo/params/scaled_parameters.hpp"

namespace thermo::loops {

// Finds a special hairpin among `loops`; `letters` holds `width` letters (closing pair
// included, U for U and T).
inline const ScaledSpecialHairpin* find_special(const std::vector<ScaledSpecialHairpin>& loops,
                                                const char* letters, std::size_t width) {
  for (const auto& l : loops)
    if (l.loop.size() == width && std::memcmp(l.loop.data(), letters, width) == 0) return &l;
  return nullptr;
}

// Hairpin loop of `size` unpaired nucleotides closed by a pair of `type` (read from the
// closing pair's 5' side), with first and last unpaired nucleotides si1 and sj1; `letters`
// points at the closing pair's 5' base followed by the loop (size + 2 letters), used for
// the tabulated tri-, tetra- and hexaloops.
inline int hairpin(const ScaledParameters& p, int size, int type, int si1, int sj1,
                   const char* letters) {
  if (size < MIN_HAIRPIN) return INF;
  const int salt = p.loop_salt(size + 1);
  int energy = p.hairpin_length_energy(size) + salt;
  if (letters) {
    if (size == 4) {
      if (const auto* s = find_special(p.tetraloops, letters, 6)) return s->energy + salt;
    } else if (size == 6) {
      if (const auto* s = find_special(p.hexaloops, letters, 8)) return s->energy + salt;
    } else if (size == 3) {
      if (const auto* s = find_special(p.triloops, letters, 5)) return s->energy + salt;
      return energy + (type > 2 ? p.terminal_au : 0);  // triloops get no mismatch term
    }
  }
  if (si1 >= 0 && sj1 >= 0) energy += p.mismatch_hairpin[type][si1][sj1];
  return energy;
}

// Length-dependent part of an interior-loop table entry beyond the tabulated sizes.
inline int interior_length(const ScaledParameters& p, int u) {
  return u <= MAXLOOP ? p.interior[u]
                      : p.interior[MAXLOOP] + static_cast<int>(p.lxc * std::log(u / 30.));
}

inline int bulge_length(const ScaledParameters& p, int u) {
  return u <= MAXLOOP ? p.bulge[u] : p.bulge[MAXLOOP] + static_cast<int>(p.lxc * std::log(u / 30.));
}

// Loop closed by (i,j) of `type` enclosing (k,l) of `type2` (type of the pair read as
// (l,k)), with n1 unpaired nucleotides between i and k and n2 between l and j: a stacked
// pair, a bulge or an interior loop. si1 = base i+1, sj1 = base j-1, sp1 = base k-1,
// sq1 = base l+1.
inline int interior(const ScaledParameters& p, int n1, int n2, int type, int type2, int si1,
                    int sj1, int sp1, int sq1) {
  const int nl = std::max(n1, n2);
  const int ns = std::min(n1, n2);
  if (nl == 0) return p.stack[type][type2] + p.salt_stack;

  int energy = 0;
  switch (ns) {
    case 0:  // bulge
      energy = bulge_length(p, nl);
      if (nl == 1) {
        energy += p.stack[type][type2];
      } else {
        if (type > 2) energy += p.terminal_au;
        if (type2 > 2) energy += p.terminal_au;
      }
      break;
    case 1:
      if (nl == 1) {
        energy = p.int11[type][type2][si1][sj1];
      } else if (nl == 2) {
        energy =
            n1 == 1 ? p.int21[type][type2][si1][sq1][sj1] : p.int21[type2][type][sq1][si1][sp1];
      } else {  // 1 x n
        energy = interior_length(p, nl + 1);
        energy += std::min(p.max_ninio, (nl - ns) * p.ninio);
        energy += p.mismatch_interior_1n[type][si1][sj1] + p.mismatch_interior_1n[type2][sq1][sp1];
      }
      break;
    case 2:
      if (nl == 2) {
        energy = p.int22[type][type2][si1][sp1][sq1][sj1];
        break;
      }
      if (nl == 3) {
        energy = p.interior[5] + p.ninio;
        energy += p.mismatch_interior_23[type][si1][sj1] + p.mismatch_interior_23[type2][sq1][sp1];
        break;
      }
      [[fallthrough]];
    default: {
      // generic loop: length, asymmetry and salt (tabulated up to the maximal loop size)
      const int mismatches =
          p.mismatch_interior[type][si1][sj1] + p.mismatch_interior[type2][sq1][sp1];
      if (nl + ns <= MAXLOOP) return p.interior_generic_cost[n1][n2] + mismatches;
      return interior_length(p, nl + ns) + std::min(p.max_ninio, (nl - ns) * p.ninio) +
             p.loop_salt(nl + ns + 2) + mismatches;
    }
  }
  return energy + p.loop_salt(nl + ns + 2);
}

// A helix branching off the exterior loop: dangling or mismatching neighbours s5 (5' of
// the helix) and s3 (3' of it), and the terminal A-U/G-U penalty.
inline int exterior_stem(const ScaledParameters& p, int type, int s5, int s3) {
  int energy = 0;
  if (s5 >= 0 && s3 >= 0)
    energy += p.mismatch_exterior[type][s5][s3];
  else if (s5 >= 0)
    energy += p.dangle5[type][s5];
  else if (s3 >= 0)
    energy += p.dangle3[type][s3];
  if (type > 2) energy += p.terminal_au;
  return energy;
}

// A branch of a multibranch loop (the closing pair counts as one, read from inside).
// Type 0 is a G-quadruplex branch: the branch term alone.
inline int multibranch_stem(const ScaledParameters& p, int type, int s5, int s3) {
  int energy = 0;
  if (s5 >= 0 && s3 >= 0)
    energy += p.mismatch_multi[type][s5][s3];
  else if (s5 >= 0)
    energy += p.dangle5[type][s5];
  else if (s3 >= 0)
    energy += p.dangle3[type][s3];
  energy += p.ml_intern;
  if (type > 2) energy += p.terminal_au;
  return energy;
}

// G-quadruplex of `layers` stacked tetrads whose three linkers hold `linkers` nucleotides.
inline int gquad(const ScaledParameters& p, int layers, int linkers) {
  return p.gquad[layers][linkers];
}

// A pair (i,j) of `type` closing a loop whose only component is a G-quadruplex, with
// `unpaired` nucleotides beside it; si1 = base i+1, sj1 = base j-1. The quadruplex itself
// is not included. The closing pair's part and the loop-length part are separate so that
// searches can add the length part per candidate.
inline int gquad_interior_closing(const ScaledParameters& p, int type, int si1, int sj1) {
  int energy = p.mismatch_interior[type][si1][sj1];
  if (type > 2) energy += p.terminal_au;
  return energy;
}

inline int gquad_interior(const ScaledParameters& p, int type, int si1, int sj1, int unpaired) {
  return gquad_interior_closing(p, type, si1, sj1) + interior_length(p, unpaired);
}

}  // namespace thermo::loops
