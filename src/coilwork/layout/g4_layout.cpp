#include "coilwork/layout/g4_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace coilwork::layout {
namespace {

struct Columns {
  std::array<double, 4> x;
  std::array<double, 4> dy;
};

Columns columns_for(const std::string& mode) {
  if (mode == "oblique") {
    // Runs 2 and 3 are the back columns, shifted up and right: each tier reads as a
    // parallelogram seen from the front right.
    return {{0.0, G4_TRACK_DX, G4_TRACK_DX + G4_OBLIQUE_DEPTH_DX, G4_OBLIQUE_DEPTH_DX},
            {0.0, 0.0, -G4_OBLIQUE_DEPTH_DY, -G4_OBLIQUE_DEPTH_DY}};
  }
  if (mode == "flat") {
    return {{0.0, G4_TRACK_DX, 2.0 * G4_TRACK_DX, 3.0 * G4_TRACK_DX}, {0.0, 0.0, 0.0, 0.0}};
  }
  throw std::invalid_argument("unknown G4 cartoon mode: '" + mode + "'");
}

// The one region of a structure, or nothing when there are none or several.
std::optional<G4Region> single_region(std::string_view structure, std::string_view sequence) {
  auto regions = find_g4_regions(structure, sequence);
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

// Snaking tail: rank 1 is the base next to the quadruplex; rows of four turn back at each end.
Point2D tail_point(int rank, double origin_x, double direction, double tail_y) {
  constexpr int WRAP = 4;
  const int row = (rank - 1) / WRAP;
  const int p = (rank - 1) % WRAP;
  const int column = row % 2 == 0 ? p : WRAP - 1 - p;
  return {origin_x + direction * (column + 1) * G4_TAIL_DX, tail_y + row * G4_TAIL_DX};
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
  const Columns cols = columns_for(mode);
  const int tiers = region.tetrad_count;
  const double top_y = 0.0;
  const double bottom_y = (tiers - 1) * G4_TIER_DY;
  OrderedPointMap coords;
  // Each run is read upward: its 5'-most guanine sits in the bottom tier.
  for (int k = 0; k < 4; ++k) {
    const auto [g_start, g_end] = region.g_run_spans[k];
    for (int t = 0; t < tiers && g_start + t < g_end; ++t) {
      coords.set(g_start + t, {cols.x[k], bottom_y - t * G4_TIER_DY + cols.dy[k]});
    }
  }
  // Loop l arches from the top of run l to the bottom of run l + 1.
  for (int l = 0; l < 3; ++l) {
    const auto [l_start, l_end] = region.loop_spans[l];
    const int length = l_end - l_start;
    if (length <= 0) continue;
    const Point2D a{cols.x[l], top_y + cols.dy[l]};
    const Point2D b{cols.x[l + 1], bottom_y + cols.dy[l + 1]};
    const double rise =
        std::max(1.6 * G4_TIER_DY, G4_LOOP_RISE_BASE + G4_LOOP_RISE_PER_NT * length);
    const double top = std::min(a.y, b.y);
    const Point2D c1{a.x + 4.0, top - rise};
    const Point2D c2{b.x - 4.0, top - rise * G4_LOOP_DESCENT_FACTOR};
    const auto points = bezier_arclength_sample(a, c1, c2, b, length);
    for (int i = 0; i < length; ++i) coords.set(l_start + i, points[i]);
  }
  return coords;
}

std::set<int> g4_fixed_indices(const G4Region& region) {
  std::set<int> fixed;
  for (const auto& [g_start, g_end] : region.g_run_spans) {
    for (int i = g_start; i < g_end; ++i) fixed.insert(i);
  }
  return fixed;
}

std::optional<Layout> g4_layout(std::string_view structure, std::string_view sequence,
                                const std::string& mode) {
  if (structure.empty() || sequence.empty() || has_char(structure, '(') ||
      has_char(structure, ')')) {
    return std::nullopt;
  }
  const auto region = single_region(structure, sequence);
  if (!region) return std::nullopt;
  const int n = static_cast<int>(structure.size());

  OrderedPointMap coords = g4_cartoon_local_coords(*region, mode);
  const double bottom_y = (region->tetrad_count - 1) * G4_TIER_DY;
  const double tail_y = bottom_y + G4_TAIL_GAP_DY;
  // The tails hang from the outer flat columns in both modes.
  const double left_x = 0.0;
  const double right_x = 3.0 * G4_TRACK_DX;
  for (int i = 0; i < region->start; ++i) {
    coords.set(i, tail_point(region->start - i, left_x, -1.0, tail_y));
  }
  for (int i = region->end; i < n; ++i) {
    coords.set(i, tail_point(i - region->end + 1, right_x, 1.0, tail_y));
  }
  // A G-run longer than the tetrad count leaves guanines without a place.
  if (!to_layout(coords, n)) return std::nullopt;
  return to_layout(relax_overlaps(coords, g4_fixed_indices(*region)), n);
}

std::optional<Layout> stem_g4_layout(std::string_view structure, std::string_view sequence,
                                     const std::string& mode) {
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

  const auto region = single_region(structure, sequence);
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
  flank(stem, region->start - stem, {left_column, inner_y}, {cube.min_x, cube.max_y}, -1.0);
  flank(region->end, n - stem - region->end, {cube.max_x, cube.max_y}, {right_column, inner_y},
        1.0);

  if (!to_layout(coords, n)) return std::nullopt;
  return to_layout(relax_overlaps(coords, fixed), n);
}

std::optional<Layout> mixed_g4_layout(std::string_view structure, std::string_view sequence,
                                      const std::string& mode) {
  if (structure.empty() || sequence.empty() ||
      (!has_char(structure, '(') && !has_char(structure, ')'))) {
    return std::nullopt;
  }
  const auto region = single_region(structure, sequence);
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
  return to_layout(relax_overlaps(coords, fixed), n);
}

}  // namespace coilwork::layout
