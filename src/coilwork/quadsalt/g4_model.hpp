#pragma once
// The quadsalt engine's G-quadruplex model: confidence gates, "+"/"~" dot-brackets with short
// flanking stems, a cation term coupled to the topology, and the candidate lists.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
double g4_cation_correction(const IonAwareParams& p, const std::vector<G4Motif>& motifs,
                            double na_m, double k_m, double mg_m = 0.0, double ca_m = 0.0);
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
