#include "coilwork/layout/g4_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "coilwork/layout/g4_model.hpp"

namespace coilwork::layout {
namespace {

// The one region of a structure, or nothing when there are none or several.
std::optional<G4Region> single_region(std::string_view structure, std::string_view sequence,
                                      const std::optional<std::string>& cation) {
  auto regions = find_g4_regions(structure, sequence, {.cation_context = cation});
  if (regions.size() != 1) return std::nullopt;
  return regions.front();
}

bool has_char(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// One point per base in sequence order, or nothing when some base has none.
std::optional<Layout> to_layout(const OrderedPointMap& coords, int n) {
  Layout out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    if (!coords.contains(i)) return std::nullopt;
    const Point2D& p = coords.at(i);
    out.push_back({i, p.x, p.y});
  }
  return out;
}

struct Bounds {
  double min_x = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
};

Bounds bounds_of(const OrderedPointMap& coords) {
  Bounds b;
  for (const auto& [index, p] : coords) {
    b.min_x = std::min(b.min_x, p.x);
    b.max_x = std::max(b.max_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

// Snaking tail: rank 1 is the base next to the quadruplex; rows of four run out sideways from
// the box (direction -1 left, +1 right) and turn back at each end, stacking downwards
// (rise +1) or upwards (rise -1).
Point2D tail_point(int rank, double origin_x, double direction, double tail_y, double rise) {
  constexpr int WRAP = 4;
  const int row = (rank - 1) / WRAP;
  const int p = (rank - 1) % WRAP;
  const int column = row % 2 == 0 ? p : WRAP - 1 - p;
  return {origin_x + direction * (column + 1) * G4_TAIL_DX, tail_y + rise * row * G4_TAIL_DX};
}

// Loop and flank bases kept as far from every other base as a tier is from the next, so that a
// card scaled for its chain steps shows every disc apart, with its letter.
const RelaxOptions CARTOON_RELAX{.min_dist = 0.8 * G4_TIER_DY};

G4Projection layout_projection(const std::string& mode) {
  if (mode != "oblique" && mode != "flat") {
    throw std::invalid_argument("unknown G4 cartoon mode: '" + mode + "'");
  }
  return {.mode = mode,
          .track_dx = G4_TRACK_DX,
          .tier_dy = G4_TIER_DY,
          .depth_dx = G4_OBLIQUE_DEPTH_DX,
          .depth_dy = G4_OBLIQUE_DEPTH_DY,
          .loop_rise = G4_LOOP_RISE_BASE,
          .loop_rise_per_nt = G4_LOOP_RISE_PER_NT};
}

// Where the chain enters the drawn quadruplex (its first base) and where it leaves it (its last
// base).
struct Ends {
  Point2D first;
  Point2D last;
};

Ends ends_of(const G4Region& region, const OrderedPointMap& coords) {
  return {coords.at(region.start), coords.at(region.end - 1)};
}

}  // namespace

Point2D bezier_point(Point2D p0, Point2D p1, Point2D p2, Point2D p3, double t) {
  const double u = 1.0 - t;
  const double a = u * u * u;
  const double b = 3.0 * u * u * t;
  const double c = 3.0 * u * t * t;
  const double d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

std::vector<Point2D> bezier_arclength_sample(Point2D p0, Point2D p1, Point2D p2, Point2D p3,
                                             int count, int samples) {
  std::vector<Point2D> out;
  if (count <= 0) return out;
  samples = std::max(samples, 1);
  std::vector<double> cumulative(samples + 1, 0.0);
  Point2D previous = p0;
  for (int i = 1; i <= samples; ++i) {
    const Point2D q = bezier_point(p0, p1, p2, p3, static_cast<double>(i) / samples);
    cumulative[i] = cumulative[i - 1] + std::hypot(q.x - previous.x, q.y - previous.y);
    previous = q;
  }
  const double total = cumulative.back();
  out.reserve(count);
  if (total <= 0.0) {
    for (int k = 0; k < count; ++k) {
      out.push_back(bezier_point(p0, p1, p2, p3, static_cast<double>(k + 1) / (count + 1)));
    }
    return out;
  }
  int j = 0;  // walks forward only: targets grow
  for (int k = 0; k < count; ++k) {
    const double target = static_cast<double>(k + 1) / (count + 1) * total;
    while (j < samples && cumulative[j + 1] < target) ++j;
    if (j >= samples) {
      out.push_back(p3);
      continue;
    }
    const double step = cumulative[j + 1] - cumulative[j];
    const double fraction = step > 0.0 ? (target - cumulative[j]) / step : 0.0;
    out.push_back(bezier_point(p0, p1, p2, p3, (j + fraction) / samples));
  }
  return out;
}

OrderedPointMap g4_cartoon_local_coords(const G4Region& region, const std::string& mode) {
  const G4Projection projection = layout_projection(mode);
  const G4Model model = g4_model(region);
  const G4Drawing drawing = project_g4(model, projection);
  OrderedPointMap by_index;
  for (const auto& [index, p] : drawing.lead) by_index.set(index, p);
  for (const auto& [index, p] : drawing.guanines) by_index.set(index, p);
  for (const auto& [index, p] : drawing.trail) by_index.set(index, p);
  OrderedPointMap coords;
  // Tract guanines first in sequence order, then the loop bases.
  for (const auto& [g_start, g_end] : region.g_run_spans) {
    for (int i = g_start; i < g_end; ++i) {
      if (by_index.contains(i)) coords.set(i, by_index.at(i));
    }
  }
  for (int l = 0; l < 3; ++l) {
    const auto& bases = model.loops[l].bases;
    for (std::size_t k = 0; k < bases.size(); ++k) coords.set(bases[k], drawing.loops[l].bases[k]);
  }
  return coords;
}

std::set<int> g4_fixed_indices(const G4Region& region) {
  std::set<int> fixed;
  const G4Model model = g4_model(region);
  for (const auto& tetrad : model.tetrads) fixed.insert(tetrad.begin(), tetrad.end());
  return fixed;
}

std::optional<Layout> g4_layout(std::string_view structure, std::string_view sequence,
                                const std::string& mode,
                                const std::optional<std::string>& cation_context) {
  if (structure.empty() || sequence.empty() || has_char(structure, '(') ||
      has_char(structure, ')')) {
    return std::nullopt;
  }
  const auto region = single_region(structure, sequence, cation_context);
  if (!region) return std::nullopt;
  const int n = static_cast<int>(structure.size());

  OrderedPointMap coords = g4_cartoon_local_coords(*region, mode);
  const G4Model model = g4_model(*region);
  const Bounds box = bounds_of(coords);
  const Ends ends = ends_of(*region, coords);
  const double bottom_y = (region->tetrad_count - 1) * G4_TIER_DY;
  // Each tail leaves the face its end of the chain leaves from, running out sideways from the
  // side of the box that end stands on, and stacks away from the box.
  const double mid_x = (box.min_x + box.max_x) / 2.0;
  const double five_dir = ends.first.x <= mid_x ? -1.0 : 1.0;
  double three_dir = ends.last.x >= mid_x ? 1.0 : -1.0;
  const bool five_low = model.five_prime_face == "bottom";
  const bool three_low = model.three_prime_face == "bottom";
  if (three_dir == five_dir && three_low == five_low) three_dir = -five_dir;
  auto tail_row_y = [&](bool low) {
    return low ? bottom_y + G4_TAIL_GAP_DY * 0.5 : -G4_TAIL_GAP_DY * 0.5;
  };
  const double five_x = five_dir < 0 ? box.min_x : box.max_x;
  const double three_x = three_dir < 0 ? box.min_x : box.max_x;
  for (int i = 0; i < region->start; ++i) {
    coords.set(i, tail_point(region->start - i, five_x, five_dir, tail_row_y(five_low),
                             five_low ? 1.0 : -1.0));
  }
  for (int i = region->end; i < n; ++i) {
    coords.set(i, tail_point(i - region->end + 1, three_x, three_dir, tail_row_y(three_low),
                             three_low ? 1.0 : -1.0));
  }
  if (!to_layout(coords, n)) return std::nullopt;
  return to_layout(relax_overlaps(coords, g4_fixed_indices(*region), CARTOON_RELAX), n);
}

std::optional<Layout> stem_g4_layout(std::string_view structure, std::string_view sequence,
                                     const std::string& mode,
                                     const std::optional<std::string>& cation_context) {
  if (structure.empty() || sequence.empty() || !has_char(structure, '(') ||
      !has_char(structure, ')')) {
    return std::nullopt;
  }
  const auto pairs = pair_indices(structure);
  if (pairs.empty()) return std::nullopt;
  const int n = static_cast<int>(structure.size());
  const std::set<std::pair<int, int>> pair_set(pairs.begin(), pairs.end());
  int stem = 0;
  while (stem < n - 1 - stem && pair_set.contains({stem, n - 1 - stem})) ++stem;
  if (stem == 0 || stem != static_cast<int>(pairs.size())) return std::nullopt;

  const auto region = single_region(structure, sequence, cation_context);
  if (!region || region->start < stem || region->end > n - stem) return std::nullopt;

  OrderedPointMap coords = g4_cartoon_local_coords(*region, mode);
  const Bounds cube = bounds_of(coords);
  const double centre_x = (cube.min_x + cube.max_x) / 2.0;
  const double left_column = centre_x - STEM_PAIR_DX / 2.0;
  const double right_column = centre_x + STEM_PAIR_DX / 2.0;
  const double inner_y = cube.max_y + STEM_TO_G4_GAP;
  std::set<int> fixed = g4_fixed_indices(*region);
  // Rung 0, the outermost pair, at the bottom.
  for (int r = 0; r < stem; ++r) {
    const double y = inner_y + (stem - 1 - r) * STEM_PAIR_DY;
    coords.set(r, {left_column, y});
    coords.set(n - 1 - r, {right_column, y});
    fixed.insert(r);
    fixed.insert(n - 1 - r);
  }

  auto flank = [&](int first, int count, Point2D from, Point2D to, double side) {
    const double rise = std::max(1.1 * STEM_TO_G4_GAP, 8.0 + FLANK_PER_NT_RISE * count);
    const double pull = std::max(18.0, 8.0 + FLANK_PER_NT_PULL * count);
    // The 5' arc leaves the stem upward and meets the cube from below; the 3' arc mirrors it.
    const bool from_stem = side < 0.0;
    const Point2D c1{from.x + side * pull, from.y + (from_stem ? -rise : 0.4 * rise)};
    const Point2D c2{to.x + side * pull, to.y + (from_stem ? 0.4 * rise : -rise)};
    const auto points = bezier_arclength_sample(from, c1, c2, to, count);
    for (int k = 0; k < count; ++k) coords.set(first + k, points[k]);
  };
  // The flanks reach the guanines the chain enters and leaves the quadruplex by, on whichever
  // face those stand.
  const Ends ends = ends_of(*region, coords);
  flank(stem, region->start - stem, {left_column, inner_y}, ends.first, -1.0);
  flank(region->end, n - stem - region->end, ends.last, {right_column, inner_y}, 1.0);

  if (!to_layout(coords, n)) return std::nullopt;
  return to_layout(relax_overlaps(coords, fixed, CARTOON_RELAX), n);
}

std::optional<Layout> mixed_g4_layout(std::string_view structure, std::string_view sequence,
                                      const std::string& mode,
                                      const std::optional<std::string>& cation_context) {
  if (structure.empty() || sequence.empty() ||
      (!has_char(structure, '(') && !has_char(structure, ')'))) {
    return std::nullopt;
  }
  const auto region = single_region(structure, sequence, cation_context);
  if (!region) return std::nullopt;
  const int n = static_cast<int>(structure.size());

  const Layout base = structure_layout(structure);
  const OrderedPointMap cartoon = g4_cartoon_local_coords(*region, mode);
  if (cartoon.empty()) return std::nullopt;
  const Bounds box = bounds_of(cartoon);
  const Point2D cartoon_centre{(box.min_x + box.max_x) / 2.0, (box.min_y + box.max_y) / 2.0};

  Point2D mean{0.0, 0.0};
  for (int i = region->start; i < region->end; ++i) {
    mean.x += base[i].x;
    mean.y += base[i].y;
  }
  const double count = std::max(region->end - region->start, 1);
  mean = {mean.x / count, mean.y / count};

  // The cartoon keeps its own size; the backbone joins it to the loop it replaces.
  OrderedPointMap coords;
  for (int i = 0; i < n; ++i) {
    if (i >= region->start && i < region->end && cartoon.contains(i)) {
      const Point2D& c = cartoon.at(i);
      coords.set(i, {mean.x + c.x - cartoon_centre.x, mean.y + c.y - cartoon_centre.y});
    } else {
      coords.set(i, {base[i].x, base[i].y});
    }
  }
  std::set<int> fixed = g4_fixed_indices(*region);
  for (const auto& [i, j] : pair_indices(structure)) {
    fixed.insert(i);
    fixed.insert(j);
  }
  return to_layout(relax_overlaps(coords, fixed, CARTOON_RELAX), n);
}

}  // namespace coilwork::layout
