#include "coilwork/gquad_motifs.hpp"

namespace coilwork {

// Placeholder until the motif scan lands: no motifs.
std::vector<G4Motif> find_g4_motifs(std::string_view) { return {}; }

}  // namespace coilwork
