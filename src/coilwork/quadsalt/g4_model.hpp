#pragma once
// The quadsalt engine's G-quadruplex candidates: confidence gates, the register of each motif,
// "+"/"~" dot-brackets with short flanking stems, energies from the shared quadruplex model
// (coilwork/g4/g4_energy), and the candidate lists.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coilwork/buffer.hpp"
#include "coilwork/g4/g4_energy.hpp"
#include "coilwork/quadsalt/types.hpp"

namespace coilwork::quadsalt {

// QGRS bounds of the G4 gates and the de-duplication overlap of the engine's G4 list.
inline constexpr int LOOSE_G4_MAX_LOOP_NT = 7;
inline constexpr int LOOSE_G4_MAX_SPAN_NT = 30;
inline constexpr double G4_DEDUP_OVERLAP = 0.5;

bool g4_motif_passes_qgrs_bounds(const G4Motif& motif);
// Stricter for permissive motifs when the loose-scaffold switch is off.
bool g4_motif_is_confident(const IonAwareModel& m, const G4Motif& motif);
std::vector<IndexPair> g_runs_in_span(std::string_view sequence, int start, int end, int min_len);
// Dot-bracket of a motif with its flanking pairs, and the flanking pairs' energy.
std::pair<std::string, double> g4_dot_bracket(const IonAwareParams& p, std::string_view sequence,
                                              const G4Motif& motif, const IonConditions& c);
// Where a motif's quadruplex sits (its register: the placement of least loop cost), its loops,
// its topology in the buffer and its energy; absent with fewer than four G-runs of q.
struct G4Placement {
  std::array<std::pair<int, int>, 4> tracts{};
  std::array<int, 3> loop_lengths{};
  std::string topology;
  G4Energy energy;
};
std::optional<G4Placement> g4_placement(const IonAwareParams& p, std::string_view sequence,
                                        const G4Motif& motif, const Buffer& buffer);
// Channel-site cation term (kcal/mol, 0 or negative) summed over the motifs.
double g4_cation_correction(const IonAwareParams& p, const std::vector<G4Motif>& motifs,
                            const Buffer& buffer);
// Candidates of the motifs passing the gate ("qgrs" or "confident").
std::vector<G4Candidate> iter_g4_candidates(const IonAwareModel& m, std::string_view sequence,
                                            const std::vector<G4Motif>& motifs,
                                            const IonConditions& c, std::string_view gate = "qgrs");
std::optional<G4Fold> best_g4_candidate(const IonAwareModel& m, std::string_view sequence,
                                        const std::vector<G4Motif>& motifs, const IonConditions& c,
                                        std::string_view gate = "confident");
std::set<int> g4_marked_positions(std::string_view dot);
// Jaccard overlap of two sets of marked positions.
double g4_position_overlap(const std::set<int>& a, const std::set<int>& b);

}  // namespace coilwork::quadsalt
