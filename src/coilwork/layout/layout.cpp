#include "coilwork/layout/layout.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include "coilwork/layout/radial.hpp"
#include "coilwork/literal.hpp"
#include "thermo/dot_bracket.hpp"

namespace coilwork::layout {
namespace {

bool is_layout_symbol(char c) { return c == '.' || c == '(' || c == ')' || c == '+' || c == '~'; }

// One character of UTF-8 text with its code point, so that offending characters are listed
// whole and in code-point order. A malformed byte stands for itself.
struct Character {
  char32_t code = 0;
  std::string text;
};

Character next_character(std::string_view s, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t length = 1;
  char32_t code = lead;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  }
  if (length > 1) {
    bool well_formed = pos + length <= s.size();
    for (std::size_t k = 1; well_formed && k < length; ++k) {
      const auto byte = static_cast<unsigned char>(s[pos + k]);
      well_formed = (byte & 0xC0u) == 0x80u;
      code = (code << 6) | (byte & 0x3Fu);
    }
    if (!well_formed) {
      length = 1;
      code = lead;
    }
  }
  Character c{code, std::string(s.substr(pos, length))};
  pos += length;
  return c;
}

void check_alphabet(std::string_view structure) {
  std::vector<Character> offending;
  for (std::size_t pos = 0; pos < structure.size();) {
    if (is_layout_symbol(structure[pos])) {
      ++pos;
      continue;
    }
    offending.push_back(next_character(structure, pos));
  }
  if (offending.empty()) return;
  std::sort(offending.begin(), offending.end(), [](const Character& a, const Character& b) {
    return a.code != b.code ? a.code < b.code : a.text < b.text;
  });
  std::string message = "unsupported dot-bracket symbols: [";
  std::string previous;
  bool first = true;
  for (const auto& c : offending) {
    if (!first && c.text == previous) continue;
    if (!first) message += ", ";
    message += literal(c.text);
    previous = c.text;
    first = false;
  }
  throw std::invalid_argument(message + "]");
}

const LayoutPoint* find_point(const Layout& points, int index) {
  const auto it = std::find_if(points.begin(), points.end(),
                               [index](const LayoutPoint& p) { return p.index == index; });
  return it == points.end() ? nullptr : &*it;
}

Point2D midpoint(const LayoutPoint& a, const LayoutPoint& b) {
  return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
}

}  // namespace

OrderedPointMap::OrderedPointMap(std::initializer_list<value_type> entries) {
  for (const auto& [index, point] : entries) set(index, point);
}

void OrderedPointMap::set(int index, Point2D point) {
  const auto [it, inserted] = slot_.try_emplace(index, entries_.size());
  if (inserted) {
    entries_.emplace_back(index, point);
  } else {
    entries_[it->second].second = point;
  }
}

const Point2D& OrderedPointMap::at(int index) const {
  const auto it = slot_.find(index);
  if (it == slot_.end()) throw std::out_of_range("no point for index " + std::to_string(index));
  return entries_[it->second].second;
}

std::vector<std::pair<int, int>> pair_indices(std::string_view structure) {
  thermo::BracketPairs brackets = thermo::read_brackets(structure);
  if (!brackets.unmatched_close.empty())
    throw std::invalid_argument("unbalanced ')' at position " +
                                std::to_string(brackets.unmatched_close.front()));
  if (!brackets.unmatched_open.empty())
    throw std::invalid_argument("unmatched '(' at positions " +
                                thermo::position_list(brackets.unmatched_open));
  return std::move(brackets.pairs);
}

std::string strip_gquad_marks(std::string_view structure) {
  std::string plain(structure);
  std::replace_if(
      plain.begin(), plain.end(), [](char c) { return c == '+' || c == '~'; }, '.');
  return plain;
}

Layout structure_layout(std::string_view structure) {
  if (structure.empty()) throw std::invalid_argument("structure must not be empty");
  check_alphabet(structure);
  // Brackets are checked here at every length, not only where the orientation parses them.
  (void)pair_indices(structure);

  const auto coordinates = radial_coordinates(strip_gquad_marks(structure));
  Layout points;
  points.reserve(coordinates.size());
  for (std::size_t i = 0; i < coordinates.size(); ++i) {
    // The radial layout counts in backbone steps with y growing upward; the scene's y grows
    // downward.
    points.push_back(
        {static_cast<int>(i), coordinates[i].x * BACKBONE_STEP, -coordinates[i].y * BACKBONE_STEP});
  }
  return orient_upright(points, structure);
}

Layout naview_layout(std::string_view structure) { return structure_layout(structure); }

Layout orient_upright(const Layout& points, std::string_view structure) {
  if (points.size() < 3) return points;

  double cx = 0.0;
  double cy = 0.0;
  for (const auto& p : points) {
    cx += p.x;
    cy += p.y;
  }
  cx /= static_cast<double>(points.size());
  cy /= static_cast<double>(points.size());

  // The axis that is to point up: from the terminal pair into its stem when the opening pair
  // has a stacked inner pair, otherwise from the ends' midpoint towards the centroid.
  const auto pairs = pair_indices(structure);
  std::optional<std::pair<Point2D, Point2D>> axis;
  if (!pairs.empty()) {
    const auto opening = *std::min_element(pairs.begin(), pairs.end());
    const auto [i0, j0] = opening;
    const bool stacked =
        std::find(pairs.begin(), pairs.end(), std::pair{i0 + 1, j0 - 1}) != pairs.end();
    const LayoutPoint* a = find_point(points, i0);
    const LayoutPoint* b = find_point(points, j0);
    const LayoutPoint* c = find_point(points, i0 + 1);
    const LayoutPoint* d = find_point(points, j0 - 1);
    if (stacked && a && b && c && d) axis = std::pair{midpoint(*a, *b), midpoint(*c, *d)};
  }
  if (!axis) axis = std::pair{midpoint(points.front(), points.back()), Point2D{cx, cy}};

  const double vx = axis->second.x - axis->first.x;
  const double vy = axis->second.y - axis->first.y;
  if (std::hypot(vx, vy) < 1e-6) return points;

  // Turn the axis onto -y, which is up on screen.
  const double r = std::atan2(-1.0, 0.0) - std::atan2(vy, vx);
  const double cos_r = std::cos(r);
  const double sin_r = std::sin(r);
  Layout turned;
  turned.reserve(points.size());
  for (const auto& p : points) {
    const double dx = p.x - cx;
    const double dy = p.y - cy;
    turned.push_back({p.index, cx + dx * cos_r - dy * sin_r, cy + dx * sin_r + dy * cos_r});
  }
  if (turned.front().x > turned.back().x) {
    for (auto& p : turned) p.x = 2.0 * cx - p.x;
  }
  return turned;
}

Layout normalize_to_rect(const Layout& points, double width, double height,
                         const NormalizeOptions& options) {
  if (points.empty()) return points;

  const auto [min_x_it, max_x_it] =
      std::minmax_element(points.begin(), points.end(),
                          [](const LayoutPoint& a, const LayoutPoint& b) { return a.x < b.x; });
  const auto [min_y_it, max_y_it] =
      std::minmax_element(points.begin(), points.end(),
                          [](const LayoutPoint& a, const LayoutPoint& b) { return a.y < b.y; });
  const double min_x = min_x_it->x;
  const double min_y = min_y_it->y;
  const double range_x = std::max(max_x_it->x - min_x, 1e-6);
  const double range_y = std::max(max_y_it->y - min_y, 1e-6);

  const double usable_w = std::max(width - 2.0 * options.margin, 1.0);
  const double usable_h = std::max(height - 2.0 * options.margin, 1.0);
  const double fit_scale = std::min(usable_w / range_x, usable_h / range_y);
  double scale = std::min(options.preferred_scale, fit_scale);

  if (options.min_adjacent_px > 0.0 && points.size() >= 2) {
    double closest = std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
    for (std::size_t k = 2; k < points.size(); ++k) {
      closest = std::min(closest,
                         std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y));
    }
    if (closest > 1e-6) scale = std::max(scale, options.min_adjacent_px / closest);
  }

  // Negative padding when the drawing overflows: it then overflows evenly on both sides.
  const double pad_x = (width - range_x * scale) / 2.0;
  const double pad_y = (height - range_y * scale) / 2.0;
  Layout scaled;
  scaled.reserve(points.size());
  for (const auto& p : points) {
    scaled.push_back({p.index, pad_x + (p.x - min_x) * scale, pad_y + (p.y - min_y) * scale});
  }

  if (options.declump && options.declump_min_sep > 0.0 && scaled.size() >= 2) {
    // Keyed by list position rather than by index, so every point moves on its own even if a
    // stored layout repeats an index; for distinct indices the order, and so the result, is
    // the same as keying by index.
    OrderedPointMap coords;
    for (std::size_t k = 0; k < scaled.size(); ++k)
      coords.set(static_cast<int>(k), {scaled[k].x, scaled[k].y});
    const auto relaxed = relax_overlaps(coords, {},
                                        {.min_dist = options.declump_min_sep,
                                         .iterations = options.declump_iterations,
                                         .push_gain = options.declump_push_gain,
                                         .spring_gain = options.declump_spring_gain});
    for (std::size_t k = 0; k < scaled.size(); ++k) {
      const Point2D& p = relaxed.at(static_cast<int>(k));
      scaled[k].x = p.x;
      scaled[k].y = p.y;
    }
  }
  return scaled;
}

OrderedPointMap relax_overlaps(const OrderedPointMap& coords, const std::set<int>& fixed,
                               const RelaxOptions& options) {
  std::vector<int> keys;
  std::vector<Point2D> position;
  std::vector<bool> pinned;
  keys.reserve(coords.size());
  position.reserve(coords.size());
  for (const auto& [index, point] : coords) {
    keys.push_back(index);
    position.push_back(point);
    pinned.push_back(fixed.contains(index));
  }
  const std::vector<Point2D> start = position;
  const std::size_t n = keys.size();
  std::vector<Point2D> shift(n);

  for (int sweep = 0; sweep < options.iterations; ++sweep) {
    std::fill(shift.begin(), shift.end(), Point2D{});
    bool crowded = false;
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        if (pinned[a] && pinned[b]) continue;
        double dx = position[b].x - position[a].x;
        double dy = position[b].y - position[a].y;
        double d = std::hypot(dx, dy);
        if (d >= options.min_dist) continue;
        crowded = true;
        if (d < 1e-6) {
          // Coincident points: a direction derived from their list positions keeps runs
          // reproducible.
          const double degrees = static_cast<double>((37 * a + 13 * b) % 360);
          const double angle = degrees * std::numbers::pi / 180.0;
          dx = std::cos(angle);
          dy = std::sin(angle);
          d = 1.0;
        }
        const double push = (options.min_dist - d) * options.push_gain;
        const double ux = dx / d;
        const double uy = dy / d;
        if (pinned[a]) {
          shift[b].x += push * ux;
          shift[b].y += push * uy;
        } else if (pinned[b]) {
          shift[a].x -= push * ux;
          shift[a].y -= push * uy;
        } else {
          shift[a].x -= push / 2.0 * ux;
          shift[a].y -= push / 2.0 * uy;
          shift[b].x += push / 2.0 * ux;
          shift[b].y += push / 2.0 * uy;
        }
      }
    }
    if (!crowded) break;
    for (std::size_t k = 0; k < n; ++k) {
      if (pinned[k]) continue;
      const Point2D p = position[k];
      position[k] = {p.x + shift[k].x + (start[k].x - p.x) * options.spring_gain,
                     p.y + shift[k].y + (start[k].y - p.y) * options.spring_gain};
    }
  }

  OrderedPointMap relaxed;
  for (std::size_t k = 0; k < n; ++k) relaxed.set(keys[k], position[k]);
  return relaxed;
}

}  // namespace coilwork::layout
