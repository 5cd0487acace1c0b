#include "coilwork/layout/radial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace coilwork::layout {
namespace {

// How the drawing is built. Each stem (a run of stacked pairs) is a ladder in a frame of its
// own: lateral coordinate l (its first base at l = -0.5, its partner at +0.5), axial coordinate a
// (the outer pair at a = 0, the ladder growing towards +a). The loop the stem closes is a circle
// above the ladder; its ring holds, in backbone order, the stem's inner pair, the loop's unpaired
// bases and the outer pair of every branch. Around the ring a position is measured clockwise
// from the closing pair by t, the polar angle being -pi/2 - t.
//
// Everything a branch draws (its ladder, its loop and all further branches) lies
//  - in a wedge with its apex at the centre of the loop it leaves, the wedges of one loop's
//    branches, bases and closing pair never overlapping, with every base at least
//    BASE_CLEARANCE inside its wedge; and
//  - on the far side of the branch's outer pair (a >= 0 in its frame), so outside the parent
//    loop's circle, where the parent's ring segments run.
// A loop's radius is the smallest (within a bisection's precision) that keeps both promises for
// all its branches; the convex hull of a branch, which is all its parent looks at, is what the
// promises are checked on. Separate wedges keep bases apart and segments uncrossed, since each
// wedge is convex and each branch lies inside the convex hull of its own points.

constexpr double PI = std::numbers::pi;
constexpr double HALF_PAIR = 0.5;       // half the distance between the bases of a pair
constexpr double MAX_WEDGE = PI - 0.2;  // a branch's wedge stays convex with room to spare
constexpr double RADIUS_GROWTH = 1.2;
constexpr int MAX_GROWTH_STEPS = 400;
constexpr int BISECTION_STEPS = 36;
constexpr int END_SLACK_TRIES = 6;

struct Item {
  bool branch = false;
  int index = 0;  // the unpaired base, or the branch's stem
};

struct Stem {
  int first = -1;  // outer pair (first, last); -1 for the exterior loop
  int last = -1;
  int length = 0;  // stacked pairs in the ladder; 0 for the exterior loop
  std::vector<Item> items;
  double radius = HALF_PAIR;
  std::vector<double> anchors;  // t of every item
  std::vector<Point2D> hull;    // in the stem's own frame (x = l, y = a)
};

struct Extent {
  double ccw = 0.0;     // reach towards smaller t
  double cw = 0.0;      // reach towards larger t
  double vertex = 0.0;  // angular offset of the item's ring bases from its anchor
};

double clamped_asin(double v) { return std::asin(std::clamp(v, -1.0, 1.0)); }

double centre_offset(double radius) {
  return std::sqrt(std::max(radius * radius - HALF_PAIR * HALF_PAIR, 0.0));
}

Point2D polar(double t) {
  const double phi = -PI / 2.0 - t;
  return {std::cos(phi), std::sin(phi)};
}

double cross(Point2D o, Point2D a, Point2D b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

std::vector<Point2D> convex_hull(std::vector<Point2D> pts) {
  std::sort(pts.begin(), pts.end(),
            [](Point2D a, Point2D b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return pts;
  std::vector<Point2D> hull(2 * pts.size());
  std::size_t k = 0;
  for (const Point2D& p : pts) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0.0) --k;
    hull[k++] = p;
  }
  for (std::size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0.0) --k;
    hull[k++] = pts[i];
  }
  hull.resize(k - 1);
  return hull;
}

// A branch's point (l, a) in the frame of the loop it leaves: loop centre at `centre`, branch
// anchored at t.
Point2D place(Point2D local, double h, double t, Point2D centre) {
  const Point2D u = polar(t);
  const Point2D v{u.y, -u.x};  // the branch's +l side: clockwise of u
  return {centre.x + (h + local.y) * u.x + local.x * v.x,
          centre.y + (h + local.y) * u.y + local.x * v.y};
}

class Builder {
 public:
  explicit Builder(std::string_view structure) : n_(static_cast<int>(structure.size())) {
    const auto pairs = pair_indices(structure);
    partner_.assign(n_, -1);
    for (const auto& [i, j] : pairs) {
      partner_[i] = j;
      partner_[j] = i;
    }
  }

  std::vector<Point2D> run() {
    stems_.push_back({});
    fill_items(0, 0, n_ - 1);
    for (std::size_t s = 1; s < stems_.size(); ++s) {
      Stem& stem = stems_[s];
      fill_items(static_cast<int>(s), stem.first + stem.length, stem.last - stem.length);
    }
    // Stems are numbered parents first, so the reverse order lays out every branch before the
    // loop it leaves.
    for (std::size_t s = stems_.size(); s-- > 0;) solve(static_cast<int>(s));

    points_.assign(n_, {});
    place_stem(0, {0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0});
    return points_;
  }

 private:
  int new_stem(int first) {
    Stem stem;
    stem.first = first;
    stem.last = partner_[first];
    stem.length = 1;
    while (stem.first + stem.length < stem.last - stem.length &&
           partner_[stem.first + stem.length] == stem.last - stem.length) {
      ++stem.length;
    }
    stems_.push_back(std::move(stem));
    return static_cast<int>(stems_.size()) - 1;
  }

  void fill_items(int s, int from, int to) {
    std::vector<Item> items;
    for (int p = from; p <= to;) {
      if (partner_[p] > p) {
        const int child = new_stem(p);
        items.push_back({true, child});
        p = partner_[p] + 1;
      } else {
        items.push_back({false, p});
        ++p;
      }
    }
    stems_[s].items = std::move(items);
  }

  Extent branch_extent(int child, double h) const {
    Extent e{-PI, -PI, 0.0};
    for (const Point2D& p : stems_[child].hull) {
      const double ahead = h + p.y;
      if (ahead <= 1e-9) return {PI, PI, 0.0};  // behind the apex: no wedge holds it
      const double dist = std::hypot(ahead, p.x);
      const double margin = dist > BASE_CLEARANCE ? std::asin(BASE_CLEARANCE / dist) : PI / 2.0;
      const double theta = std::atan2(p.x, ahead);
      e.cw = std::max(e.cw, theta + margin);
      e.ccw = std::max(e.ccw, -theta + margin);
    }
    return e;
  }

  // Anchors of every item for a loop of this radius, or nothing when the branches do not fit.
  bool arrange(int s, double radius, std::vector<double>& anchors) const {
    const Stem& stem = stems_[s];
    const double h = centre_offset(radius);
    const double half_pair = clamped_asin(HALF_PAIR / radius);
    const double base_margin = clamped_asin(BASE_CLEARANCE / radius);
    const Extent closing{half_pair + base_margin, half_pair + base_margin, half_pair};

    std::vector<Extent> extents;
    extents.reserve(stem.items.size());
    for (const Item& item : stem.items) {
      if (!item.branch) {
        extents.push_back({base_margin, base_margin, 0.0});
        continue;
      }
      Extent e = branch_extent(item.index, h);
      e.vertex = half_pair;
      if (e.ccw + e.cw > MAX_WEDGE) return false;
      extents.push_back(e);
    }

    const std::size_t k = extents.size();
    std::vector<double> gaps(k + 1);
    double total = 0.0;
    for (std::size_t g = 0; g <= k; ++g) {
      const Extent& a = g == 0 ? closing : extents[g - 1];
      const Extent& b = g == k ? closing : extents[g];
      gaps[g] = std::max(a.cw + b.ccw, a.vertex + b.vertex + 2.0 * half_pair);
      total += gaps[g];
    }
    if (total > 2.0 * PI + 1e-12) return false;
    const double slack = 2.0 * PI - total;

    // Spare angle is spread evenly, except that a stem's loop may move part of it next to its
    // closing pair, turning its first and last branches up and away from the stem.
    const int tries = s == 0 ? 1 : END_SLACK_TRIES;
    for (int attempt = 0; attempt < tries; ++attempt) {
      const double to_ends = slack * attempt / (END_SLACK_TRIES - 1.0);
      const double share = (slack - to_ends) / static_cast<double>(k + 1);
      anchors.assign(k, 0.0);
      double t = 0.0;
      for (std::size_t g = 0; g < k; ++g) {
        t += gaps[g] + share + (g == 0 ? to_ends / 2.0 : 0.0);
        anchors[g] = t;
      }
      if (s == 0 || stays_beyond_outer_pair(stem, h, anchors)) return true;
    }
    return false;
  }

  // A stem's drawing stays on the far side of its outer pair: no branch of its loop may reach
  // back below it.
  bool stays_beyond_outer_pair(const Stem& stem, double h,
                               const std::vector<double>& anchors) const {
    const Point2D centre{0.0, stem.length - 1 + h};
    for (std::size_t g = 0; g < anchors.size(); ++g) {
      if (!stem.items[g].branch) continue;
      for (const Point2D& p : stems_[stem.items[g].index].hull) {
        if (place(p, h, anchors[g], centre).y < -1e-9) return false;
      }
    }
    return true;
  }

  void solve(int s) {
    Stem& stem = stems_[s];
    int vertices = 2;
    for (const Item& item : stem.items) vertices += item.branch ? 2 : 1;
    const double polygon = vertices >= 3 ? HALF_PAIR / std::sin(PI / vertices) : HALF_PAIR;

    std::vector<double> anchors;
    double radius = polygon;
    if (!arrange(s, radius, anchors)) {
      double low = radius;
      double high = radius * RADIUS_GROWTH;
      int steps = 0;
      while (!arrange(s, high, anchors) && ++steps < MAX_GROWTH_STEPS) {
        low = high;
        high *= RADIUS_GROWTH;
      }
      for (int b = 0; b < BISECTION_STEPS; ++b) {
        const double mid = (low + high) / 2.0;
        std::vector<double> trial;
        if (arrange(s, mid, trial)) {
          high = mid;
        } else {
          low = mid;
        }
      }
      radius = high;
      arrange(s, radius, anchors);
    }
    stem.radius = radius;
    stem.anchors = anchors;
    if (s == 0) return;

    // The branch as its parent sees it: the convex hull of all it draws.
    const double h = centre_offset(radius);
    const Point2D centre{0.0, stem.length - 1 + h};
    std::vector<Point2D> pts;
    for (int k = 0; k < stem.length; ++k) {
      pts.push_back({-HALF_PAIR, static_cast<double>(k)});
      pts.push_back({HALF_PAIR, static_cast<double>(k)});
    }
    for (std::size_t g = 0; g < stem.items.size(); ++g) {
      const Item& item = stem.items[g];
      if (!item.branch) {
        const Point2D u = polar(anchors[g]);
        pts.push_back({centre.x + radius * u.x, centre.y + radius * u.y});
        continue;
      }
      for (const Point2D& p : stems_[item.index].hull)
        pts.push_back(place(p, h, anchors[g], centre));
    }
    stem.hull = convex_hull(std::move(pts));
  }

  // Writes the bases of stem s and of all its branches, its frame being origin + l * ex + a * ey.
  void place_stem(int s, Point2D origin, Point2D ex, Point2D ey) {
    // An explicit stack: nesting can be as deep as a third of the sequence.
    struct Frame {
      int stem;
      Point2D origin, ex, ey;
    };
    std::vector<Frame> todo{{s, origin, ex, ey}};
    while (!todo.empty()) {
      const Frame f = todo.back();
      todo.pop_back();
      const Stem& stem = stems_[f.stem];
      auto map = [&f](Point2D p) {
        return Point2D{f.origin.x + p.x * f.ex.x + p.y * f.ey.x,
                       f.origin.y + p.x * f.ex.y + p.y * f.ey.y};
      };
      auto turn = [&f](Point2D d) {
        return Point2D{d.x * f.ex.x + d.y * f.ey.x, d.x * f.ex.y + d.y * f.ey.y};
      };
      for (int k = 0; k < stem.length; ++k) {
        points_[stem.first + k] = map({-HALF_PAIR, static_cast<double>(k)});
        points_[stem.last - k] = map({HALF_PAIR, static_cast<double>(k)});
      }
      const double h = centre_offset(stem.radius);
      const Point2D centre{0.0, f.stem == 0 ? 0.0 : stem.length - 1 + h};
      for (std::size_t g = 0; g < stem.items.size(); ++g) {
        const Point2D u = polar(stem.anchors[g]);
        const Item& item = stem.items[g];
        if (!item.branch) {
          points_[item.index] = map({centre.x + stem.radius * u.x, centre.y + stem.radius * u.y});
          continue;
        }
        const Point2D v{u.y, -u.x};
        todo.push_back(
            {item.index, map({centre.x + h * u.x, centre.y + h * u.y}), turn(v), turn(u)});
      }
    }
  }

  int n_;
  std::vector<int> partner_;
  std::vector<Stem> stems_;
  std::vector<Point2D> points_;
};

double orientation(Point2D a, Point2D b, Point2D c) { return cross(a, b, c); }

bool on_segment(Point2D a, Point2D b, Point2D p) {
  return std::min(a.x, b.x) - 1e-12 <= p.x && p.x <= std::max(a.x, b.x) + 1e-12 &&
         std::min(a.y, b.y) - 1e-12 <= p.y && p.y <= std::max(a.y, b.y) + 1e-12;
}

bool segments_meet(Point2D a, Point2D b, Point2D c, Point2D d) {
  constexpr double EPS = 1e-9;
  const double o1 = orientation(a, b, c);
  const double o2 = orientation(a, b, d);
  const double o3 = orientation(c, d, a);
  const double o4 = orientation(c, d, b);
  if (((o1 > EPS && o2 < -EPS) || (o1 < -EPS && o2 > EPS)) &&
      ((o3 > EPS && o4 < -EPS) || (o3 < -EPS && o4 > EPS))) {
    return true;
  }
  return (std::abs(o1) <= EPS && on_segment(a, b, c)) ||
         (std::abs(o2) <= EPS && on_segment(a, b, d)) ||
         (std::abs(o3) <= EPS && on_segment(c, d, a)) ||
         (std::abs(o4) <= EPS && on_segment(c, d, b));
}

}  // namespace

std::vector<Point2D> radial_coordinates(std::string_view structure) {
  if (structure.empty()) return {};
  return Builder(structure).run();
}

OverlapReport measure_overlaps(std::string_view structure, const std::vector<Point2D>& points,
                               double min_distance) {
  const int n = static_cast<int>(points.size());
  if (static_cast<int>(structure.size()) != n)
    throw std::invalid_argument("one point per base is needed");
  OverlapReport report;
  report.closest_bases = n >= 2 ? std::numeric_limits<double>::infinity() : 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const double d = std::hypot(points[i].x - points[j].x, points[i].y - points[j].y);
      report.closest_bases = std::min(report.closest_bases, d);
      if (d < min_distance) ++report.close_pairs;
    }
  }
  std::vector<std::pair<int, int>> segments;
  for (int i = 0; i + 1 < n; ++i) segments.emplace_back(i, i + 1);
  for (const auto& pair : pair_indices(structure)) segments.push_back(pair);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const auto [a, b] = segments[s];
    for (std::size_t r = s + 1; r < segments.size(); ++r) {
      const auto [c, d] = segments[r];
      if (a == c || a == d || b == c || b == d) continue;
      if (segments_meet(points[a], points[b], points[c], points[d])) ++report.crossings;
    }
  }
  return report;
}

}  // namespace coilwork::layout
