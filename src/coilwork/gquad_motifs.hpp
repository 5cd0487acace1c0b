#pragma once
// Sequence-level G-quadruplex motif scan (strong and permissive tiers).
#include <string_view>
#include <vector>

#include "coilwork/models.hpp"

namespace coilwork {

std::vector<G4Motif> find_g4_motifs(std::string_view sequence);

}  // namespace coilwork
