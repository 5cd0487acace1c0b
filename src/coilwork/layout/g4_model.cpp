#include "coilwork/layout/g4_model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "coilwork/g4/g4_energy.hpp"
#include "coilwork/layout/g4_layout.hpp"

namespace coilwork::layout {
namespace {

// Corner c of the unit tetrad square: u across (0 left), w in depth (0 front).
constexpr std::array<std::array<double, 2>, 4> CORNER_UW{
    {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}};

bool is_front_edge(int a, int b) { return (a == 0 && b == 1) || (a == 1 && b == 0); }
bool is_back_edge(int a, int b) { return (a == 2 && b == 3) || (a == 3 && b == 2); }

// Strand corners going round the square from `start` in direction `step` (+1 or -1): a
// diagonal loop crosses to the opposite corner, any other loop takes the next free corner.
std::array<int, 4> corners_from(int start, int step, const std::array<std::string, 3>& types) {
  std::array<int, 4> c{start, -1, -1, -1};
  for (int l = 0; l < 3; ++l) {
    if (types[l] == "diagonal") {
      c[l + 1] = (c[l] + 2) % 4;
      continue;
    }
    const int ahead = (c[l] + step + 4) % 4;
    const bool taken = std::find(c.begin(), c.begin() + l + 1, ahead) != c.begin() + l + 1;
    c[l + 1] = taken ? (c[l] - step + 4) % 4 : ahead;
  }
  return c;
}

// Loops that an oblique box cannot show clearly: a propeller down the front face (it would
// cross the front guanines), a top-face loop along the front edge (it rises over the back
// corners) and a bottom-face loop along the back edge (it hangs over the front corners).
int hidden_loops(const std::array<int, 4>& c, const std::array<std::string, 3>& types,
                 const std::array<bool, 4>& up) {
  int count = 0;
  for (int l = 0; l < 3; ++l) {
    const int a = c[l];
    const int b = c[l + 1];
    if (types[l] == "propeller") {
      count += is_front_edge(a, b);
    } else if (types[l] == "lateral") {
      count += up[l] ? is_front_edge(a, b) : is_back_edge(a, b);
    }
  }
  return count;
}

Point2D add(Point2D a, Point2D b) { return {a.x + b.x, a.y + b.y}; }
Point2D scaled(Point2D a, double k) { return {a.x * k, a.y * k}; }
Point2D lerp(Point2D a, Point2D b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

std::optional<std::pair<int, int>> G4Model::seat_of(int index) const {
  for (int t = 0; t < static_cast<int>(tetrads.size()); ++t) {
    for (int s = 0; s < 4; ++s) {
      if (tetrads[t][s] == index) return std::pair{t, s};
    }
  }
  return std::nullopt;
}

G4Model g4_model(const G4Region& region) {
  G4Model m;
  m.tiers = region.tetrad_count;
  auto geometry = g4_geometry(region);
  if (!geometry) {
    // No topology to go by: drawn as the simplest fold, all strands up.
    m.topology_known = false;
    G4Region parallel = region;
    parallel.topology = "parallel";
    geometry = g4_geometry(parallel);
  }
  m.tetrads = geometry->tetrads;
  m.strand_directions = geometry->strand_directions;
  std::array<bool, 4> up{};
  for (int s = 0; s < 4; ++s) up[s] = m.strand_directions[s] == "up";

  // The arrangement round the square (by start corner, then direction) that the oblique box
  // shows without hiding a loop behind or across the guanines, with the chain entering on the
  // left and leaving on the right where it can; the first in this order on ties.
  static constexpr std::array<std::pair<int, int>, 8> ORDER{
      {{0, -1}, {3, 1}, {1, 1}, {0, 1}, {2, 1}, {1, -1}, {3, -1}, {2, -1}}};
  int best = -1;
  for (const auto& [start, step] : ORDER) {
    const auto c = corners_from(start, step, geometry->loop_types);
    const bool first_left = CORNER_UW[c[0]][0] == 0.0;
    const bool last_right = CORNER_UW[c[3]][0] == 1.0;
    const int score = 10 * hidden_loops(c, geometry->loop_types, up) + !first_left + !last_right;
    if (best < 0 || score < best) {
      best = score;
      m.corner = c;
    }
  }

  const int q = m.tiers;
  for (int l = 0; l < 3; ++l) {
    G4LoopPath& loop = m.loops[l];
    loop.type = geometry->loop_types[l];
    loop.face = up[l] ? "top" : "bottom";
    const bool next_starts_low = up[l + 1];
    loop.to_face = next_starts_low ? "bottom" : "top";
    loop.from_corner = m.corner[l];
    loop.to_corner = m.corner[l + 1];
    loop.from_index = up[l] ? m.tetrads[q - 1][l] : m.tetrads[0][l];
    loop.to_index = up[l + 1] ? m.tetrads[0][l + 1] : m.tetrads[q - 1][l + 1];
    for (int i = loop.from_index + 1; i < loop.to_index; ++i) loop.bases.push_back(i);
  }
  const int first = up[0] ? m.tetrads[0][0] : m.tetrads[q - 1][0];
  const int last = up[3] ? m.tetrads[q - 1][3] : m.tetrads[0][3];
  for (int i = region.g_run_spans[0].first; i < first; ++i) m.lead.push_back(i);
  for (int i = last + 1; i < region.g_run_spans[3].second; ++i) m.trail.push_back(i);
  m.five_prime_face = up[0] ? "bottom" : "top";
  m.three_prime_face = up[3] ? "top" : "bottom";
  return m;
}

Point2D G4Drawing::corner_at(int corner, double tier) const {
  const double y = (tiers - 1 - tier) * projection.tier_dy;
  if (projection.mode == "flat") return {corner * projection.track_dx, y};
  const auto [u, w] = CORNER_UW[corner];
  return {u * projection.track_dx + w * projection.depth_dx, y - w * projection.depth_dy};
}

G4Drawing project_g4(const G4Model& model, const G4Projection& projection) {
  if (projection.mode != "oblique" && projection.mode != "flat") {
    throw std::invalid_argument("unknown G4 cartoon mode: '" + projection.mode + "'");
  }
  const bool flat = projection.mode == "flat";
  G4Drawing d;
  d.projection = projection;
  d.tiers = model.tiers;
  // The flat view unrolls the square from strand 1's corner in the direction the chain goes
  // round it, so that neighbouring strands stand side by side.
  std::array<int, 4> column = model.corner;
  if (flat) {
    int step = 1;
    for (int l = 0; l < 3; ++l) {
      if (model.loops[l].type == "diagonal") continue;
      const int diff = (model.corner[l + 1] - model.corner[l] + 4) % 4;
      step = diff == 1 ? 1 : -1;
      break;
    }
    for (int s = 0; s < 4; ++s) column[s] = ((model.corner[s] - model.corner[0]) * step + 8) % 4;
  }
  auto place = [&](int strand, double tier) {
    return d.corner_at(flat ? column[strand] : model.corner[strand], tier);
  };
  const int q = model.tiers;
  for (int t = 0; t < q; ++t) {
    for (int s = 0; s < 4; ++s) d.guanines.emplace_back(model.tetrads[t][s], place(s, t));
  }
  const double top = q - 1;
  const bool first_up = model.strand_directions[0] == "up";
  const bool last_up = model.strand_directions[3] == "up";
  for (int k = 0; k < static_cast<int>(model.lead.size()); ++k) {
    const double beyond = static_cast<double>(model.lead.size() - k);
    d.lead.emplace_back(model.lead[k], place(0, first_up ? -beyond : top + beyond));
  }
  for (int k = 0; k < static_cast<int>(model.trail.size()); ++k) {
    const double beyond = k + 1.0;
    d.trail.emplace_back(model.trail[k], place(3, last_up ? top + beyond : -beyond));
  }

  const double min_rise =
      projection.min_loop_rise > 0.0 ? projection.min_loop_rise : 1.4 * projection.tier_dy;
  const Point2D box_centre = flat ? Point2D{1.5 * projection.track_dx, 0.0}
                                  : Point2D{0.5 * projection.track_dx + 0.5 * projection.depth_dx,
                                            -0.5 * projection.depth_dy};
  for (int l = 0; l < 3; ++l) {
    const G4LoopPath& loop = model.loops[l];
    const Point2D a = place(l, loop.face == "top" ? top : 0.0);
    const Point2D b = place(l + 1, loop.to_face == "top" ? top : 0.0);
    const int length = static_cast<int>(loop.bases.size());
    // A loop curve at a given stretch (1 the plain one).
    auto curve_at = [&](double stretch) {
      if (loop.type == "propeller") {
        // Down the groove between the two corners, bowing out of the box.
        Point2D out{0.0, 0.0};
        if (!flat) {
          const Point2D mid = lerp(place(l, top), place(l + 1, top), 0.5);
          const Point2D rel{mid.x - box_centre.x, mid.y - box_centre.y};
          const double norm = std::hypot(rel.x, rel.y);
          if (norm > 1e-9) out = scaled(rel, 1.0 / norm);
        }
        const double bow = stretch * (0.6 + 0.12 * length) * projection.track_dx;
        return std::array<Point2D, 4>{a, add(lerp(a, b, 0.3), scaled(out, bow)),
                                      add(lerp(a, b, 0.7), scaled(out, bow)), b};
      }
      // On the face: above the top tier or below the bottom one, lifted from the farther end.
      const bool on_top = loop.face == "top";
      double rise = std::max(min_rise, projection.loop_rise + projection.loop_rise_per_nt * length);
      if (loop.type == "diagonal") rise *= 1.25;
      if (!flat && loop.type == "diagonal") rise += projection.depth_dy;
      rise *= stretch;
      const double level = on_top ? std::min(a.y, b.y) - rise : std::max(a.y, b.y) + rise;
      Point2D c1 = lerp(a, b, 0.1);
      Point2D c2 = lerp(a, b, 0.9);
      c1.y = level;
      c2.y = level;
      return std::array<Point2D, 4>{a, c1, c2, b};
    };
    // Stretched until its bases keep clear of every guanine (a few steps at most).
    auto clear = [&](const std::vector<Point2D>& bases) {
      for (const Point2D& p : bases) {
        for (const auto& [index, g] : d.guanines) {
          if (std::hypot(p.x - g.x, p.y - g.y) < projection.clearance) return false;
        }
      }
      return true;
    };
    std::array<Point2D, 4> curve = curve_at(1.0);
    for (int step = 1; step <= 10 && projection.clearance > 0.0; ++step) {
      if (clear(bezier_arclength_sample(curve[0], curve[1], curve[2], curve[3], length))) break;
      curve = curve_at(1.0 + 0.15 * step);
    }
    d.loops[l].curve = curve;
    d.loops[l].bases = bezier_arclength_sample(curve[0], curve[1], curve[2], curve[3], length);
  }
  return d;
}

std::array<Point2D, 4> g4_axial_corners(double side) {
  const double h = side / 2.0;
  // Seen from the top with the front at the bottom of the screen.
  return {Point2D{-h, h}, Point2D{h, h}, Point2D{h, -h}, Point2D{-h, -h}};
}

std::string g4_channel_cation_label(const Buffer& buffer, std::string_view topology) {
  // The credited cation (the largest term of the topology's site polynomial, as titles and
  // texts name it); the other monovalent ion joins the label when it holds at least half as
  // many sites, so a buffer where K+ and Na+ compete says so.
  const auto credited = credited_cation(buffer, topology);
  if (!credited) return "";
  double k = 0.0, na = 0.0;
  for (const G4SiteTerm& term : g4_site_terms(buffer, topology)) {
    if (term.cation == "K") k = term.occupancy;
    if (term.cation == "Na") na = term.occupancy;
  }
  if (*credited == "K") return na >= 0.5 * k ? "K⁺/Na⁺" : "K⁺";
  if (*credited == "Na") return k >= 0.5 * na ? "Na⁺/K⁺" : "Na⁺";
  if (*credited == "Mg") return "Mg²⁺";
  return "Ca²⁺";
}

}  // namespace coilwork::layout
