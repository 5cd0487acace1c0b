#pragma once
// Layouts that draw a dot-bracket holding exactly one G-quadruplex as a cartoon: four G-tract
// columns joined by tetrad tiers, loops where the quadruplex's model (g4_model.hpp) puts them,
// and the rest of the chain arranged around the cartoon, leaving from the face its end of the
// chain leaves from. The cation context ("K", "Na", ...) decides the topology where the loops
// alone do not. Three kinds: a pure quadruplex with flank tails, a terminal stem closing
// around a quadruplex, and any other stem-loop fold holding one. Each returns one point per
// nucleotide in layout units (y down), or nothing when it does not apply. Qt-free.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/layout/layout.hpp"

namespace coilwork::layout {

inline constexpr double G4_TRACK_DX = 42.0;        // between neighbouring G-tract columns
inline constexpr double G4_TIER_DY = 26.0;         // between tetrad tiers
inline constexpr double G4_TAIL_DX = 22.0;         // flank tail spacing, along and between rows
inline constexpr double G4_TAIL_GAP_DY = 36.0;     // bottom tier to the first tail row
inline constexpr double G4_LOOP_RISE_BASE = 16.0;  // loop arc height before the per-base term
inline constexpr double G4_LOOP_RISE_PER_NT = 6.0;
inline constexpr double G4_LOOP_DESCENT_FACTOR = 1.0;  // height factor of the second control point
inline constexpr double G4_OBLIQUE_DEPTH_DX = 18.0;    // back columns shifted right ...
inline constexpr double G4_OBLIQUE_DEPTH_DY = 13.0;    // ... and up
inline constexpr double STEM_PAIR_DY = G4_TIER_DY;     // between stem rungs
inline constexpr double STEM_PAIR_DX = 18.0;           // between the two bases of a rung
inline constexpr double STEM_TO_G4_GAP = 1.4 * G4_TIER_DY;  // bottom tier to the innermost rung
inline constexpr double FLANK_PER_NT_RISE = 4.5;
inline constexpr double FLANK_PER_NT_PULL = 4.5;

// Pure quadruplex (no brackets): the cartoon with the flanks as snaking tails below it.
std::optional<Layout> g4_layout(std::string_view structure, std::string_view sequence,
                                const std::string& mode = "oblique",
                                const std::optional<std::string>& cation_context = std::nullopt);
// A terminal stem holding every pair, closing around one quadruplex: a vertical ladder with the
// cartoon directly above it and the flanks as arcs between them.
std::optional<Layout> stem_g4_layout(
    std::string_view structure, std::string_view sequence, const std::string& mode = "oblique",
    const std::optional<std::string>& cation_context = std::nullopt);
// Any other fold with pairs and one quadruplex: the stem-loop layout with the quadruplex's bases
// replaced by the cartoon, centred where they were.
std::optional<Layout> mixed_g4_layout(
    std::string_view structure, std::string_view sequence, const std::string& mode = "oblique",
    const std::optional<std::string>& cation_context = std::nullopt);

// The cartoon of one region: the G-run guanines (tetrad guanines in the tiers the model gives
// them, the others continuing their strand) and the loop bases along their loops, keyed by
// sequence index, runs first then loops. Modes "oblique" and "flat";
// std::invalid_argument "unknown G4 cartoon mode: '<mode>'" otherwise.
OrderedPointMap g4_cartoon_local_coords(const G4Region& region, const std::string& mode);

// The guanines of the tetrads.
std::set<int> g4_fixed_indices(const G4Region& region);

// The point of a cubic Bezier curve at t.
Point2D bezier_point(Point2D p0, Point2D p1, Point2D p2, Point2D p3, double t);
// `count` points strictly inside the curve at (about) equal arc-length spacing.
std::vector<Point2D> bezier_arclength_sample(Point2D p0, Point2D p1, Point2D p2, Point2D p3,
                                             int count, int samples = 80);

}  // namespace coilwork::layout
