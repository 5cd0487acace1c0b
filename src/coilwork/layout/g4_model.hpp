#pragma once
// The shape of one G-quadruplex as every drawing of it shows it: which corner of the tetrad
// square each strand takes, which way each strand runs, which guanines share a tetrad, and where
// each loop runs (on the top or bottom face, along an edge or across it, or down a groove from
// one face to the other). The model comes from the region's topology (`g4_geometry`); a
// projection turns it into 2D points for the flat (side) view, the oblique box and the axial
// square. The card layouts, the cartoons and their exports all draw from here. Qt-free.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "coilwork/buffer.hpp"
#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/layout/layout.hpp"

namespace coilwork::layout {

// A loop of the quadruplex: between the last tetrad guanine of strand `from_strand` and the
// first of the next strand.
struct G4LoopPath {
  std::string type;     // "propeller", "lateral" or "diagonal"
  std::string face;     // "top" or "bottom": the face the loop leaves from
  std::string to_face;  // the face it reaches: `face` except for a propeller
  int from_corner = 0;  // corners of the tetrad square (see G4Model::corner)
  int to_corner = 0;
  int from_index = 0;      // the guanine it leaves (0-based sequence index) ...
  int to_index = 0;        // ... and the guanine it lands on
  std::vector<int> bases;  // every base between them, 5' to 3'
};

struct G4Model {
  int tiers = 0;
  // False when the topology decides no strand directions ("ambiguous"): then drawn as parallel.
  bool topology_known = true;
  // Corner of each strand in the tetrad square, numbered around it: 0 front left, 1 front
  // right, 2 back right, 3 back left (looking down the axis from the top, front at the bottom).
  std::array<int, 4> corner{};
  std::array<std::string, 4> strand_directions;  // "up" or "down", in sequence order
  std::vector<std::array<int, 4>> tetrads;       // bottom tier first, one guanine per strand
  std::array<G4LoopPath, 3> loops;
  // Guanines of the first and last tract outside the tetrads (before the first tetrad guanine
  // and after the last one), drawn as the strand's continuation.
  std::vector<int> lead;
  std::vector<int> trail;
  std::string five_prime_face;   // the face the chain enters from
  std::string three_prime_face;  // the face the chain leaves from

  // The tier (0 the bottom) and strand of a tetrad guanine, or nothing.
  std::optional<std::pair<int, int>> seat_of(int index) const;
  // The tetrad guanine of a strand in a tier.
  int guanine(int strand, int tier) const { return tetrads[tier][strand]; }
};

// The model of a region from its topology, tetrads from the region's register.
G4Model g4_model(const G4Region& region);

// Sizes of a projection in drawing units (y down). depth_dx and depth_dy place the back corners
// of the oblique box; "flat" lays the four corners side by side in their order around the
// square.
struct G4Projection {
  std::string mode = "oblique";  // "oblique" or "flat"
  double track_dx = 42.0;        // between the left and right corners (flat: neighbouring ones)
  double tier_dy = 26.0;         // between tetrads
  double depth_dx = 18.0;        // back corners shifted right ...
  double depth_dy = 13.0;        // ... and up
  double loop_rise = 16.0;       // lift of a face loop before the per-base term
  double loop_rise_per_nt = 6.0;
  double min_loop_rise = 0.0;  // floor of the lift (0: 1.4 tier steps)
  // Loops bow or rise further, a little at a time, until their bases are this far from every
  // tetrad guanine (0: never).
  double clearance = 0.0;
};

// One loop drawn as a cubic curve from the guanine it leaves to the one it lands on, with its
// bases spaced evenly along it.
struct G4DrawnLoop {
  std::array<Point2D, 4> curve;
  std::vector<Point2D> bases;
};

struct G4Drawing {
  std::vector<std::pair<int, Point2D>> guanines;  // every tetrad guanine
  std::array<G4DrawnLoop, 3> loops;
  std::vector<std::pair<int, Point2D>> lead;   // non-tetrad guanines before the first tetrad
  std::vector<std::pair<int, Point2D>> trail;  // and after the last
  // A corner's position on a tier (tier may be fractional or outside 0 .. tiers - 1).
  Point2D corner_at(int corner, double tier) const;
  G4Projection projection;
  int tiers = 0;
};

// Projects a model; std::invalid_argument "unknown G4 cartoon mode: '<mode>'" for a mode other
// than "oblique" and "flat". The top tier lies at y = 0.
G4Drawing project_g4(const G4Model& model, const G4Projection& projection);

// The corner positions of the axial view (looking down the axis from the top) on a square of
// side `side` centred on the origin, y down: corner 0 at the bottom left, going anticlockwise on
// screen.
std::array<Point2D, 4> g4_axial_corners(double side);

// The cation label of a quadruplex's channel in a buffer, by the model's site terms for its
// topology: the credited cation ("K⁺", "Na⁺", "Mg²⁺", "Ca²⁺"), and "K⁺/Na⁺" or "Na⁺/K⁺" when the
// other monovalent ion holds at least half as many sites; empty for a buffer without any.
std::string g4_channel_cation_label(const Buffer& buffer, std::string_view topology);

}  // namespace coilwork::layout
