#pragma once
// Sequence-level G-quadruplex motif scan (strong and permissive tiers).
//
// Four G-runs separated by three loops of 1 to 7 nucleotides. "strong" motifs have
// runs of at least three G; "permissive" ones runs of at least two G, which catches
// two-tetrad aptamers such as the thrombin-binding aptamer.
#include <string_view>
#include <vector>

#include "coilwork/models.hpp"

namespace coilwork {

// The two patterns, matched as written against the upper-cased sequence. Group 1 is the
// whole motif; groups 2, 4, 6, 8 are the G-runs and 3, 5, 7 the loops.
inline constexpr std::string_view G4_STRONG_PATTERN =
    "(?=((G{3,})([ACGTU]{1,7})(G{3,})([ACGTU]{1,7})(G{3,})([ACGTU]{1,7})(G{3,})))";
inline constexpr std::string_view G4_PERMISSIVE_PATTERN =
    "(?=((G{2,})([ACGTU]{1,7})(G{2,})([ACGTU]{1,7})(G{2,})([ACGTU]{1,7})(G{2,})))";

// Motifs of both tiers, sorted by start and then by quartet count (largest first); at equal
// keys strong motifs come before permissive ones and each tier keeps its scan order.
// Permissive matches whose runs all have three or more G, or that lie wholly inside a strong
// motif, are left out. Only upper-casing is applied to the input.
std::vector<G4Motif> find_g4_motifs(std::string_view sequence);

}  // namespace coilwork
