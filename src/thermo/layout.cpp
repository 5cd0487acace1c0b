#include "thermo/layout.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "thermo/dot_bracket.hpp"
namespace thermo {
namespace {

// The reference layout works in single precision (angles and positions are floats, the
// trigonometry and the sums in double); we keep exactly that so that our coordinates agree with
// it to the last float bit instead of drifting apart along long backbones.
constexpr double PI = std::numbers::pi;
constexpr float BACKBONE_STEP = 15.0f;
constexpr float START_X = 100.0f;
constexpr float START_Y = 100.0f;

// Partner of every position, 1-based; 0 marks an unpaired base. Slots 0 and n + 1 stand for the
// two open ends of the exterior loop and are never paired.
std::vector<int> partner_table(std::string_view structure) {
  const BracketPairs brackets = read_brackets(structure);
  if (!brackets.unmatched_close.empty())
    throw std::invalid_argument("unbalanced ')' at position " +
                                std::to_string(brackets.unmatched_close.front()));
  if (!brackets.unmatched_open.empty())
    throw std::invalid_argument("unmatched '(' at positions " +
                                position_list(brackets.unmatched_open));
  return partners(brackets, structure.size());
}

// One loop still to be visited: `closing_5p` and `closing_3p` are the bases of its closing pair
// (0 and n + 1 for the exterior loop), `first` the first position inside it.
struct PendingLoop {
  int closing_5p;
  int first;
  int closing_3p;
};

// Interior angle of the backbone polygon at every vertex (1-based, with the virtual ends).
// A loop of v vertices is a regular polygon, interior angle pi (v - 2) / v, at each of its
// vertices (its closing pair, its unpaired bases and the outer pair of each branch). A helix
// runs straight: its inner bases get pi and its two terminal pairs a right angle on top of the
// angle of the loop they close.
std::vector<float> interior_angles(const std::vector<int>& partner, int n) {
  std::vector<float> angle(static_cast<std::size_t>(n) + 2, 0.0f);
  auto add = [&angle](int v, double amount) {
    angle[v] = static_cast<float>(static_cast<double>(angle[v]) + amount);
  };

  // The right angles of a helix are added before any loop angle reaches the same vertex (a loop
  // is finished only after all its branches were walked); the two loop angles of a lone pair
  // commute. So the visiting order does not change a single bit of the result.
  std::vector<PendingLoop> pending{{0, 0, n + 1}};
  std::vector<std::pair<int, int>> arcs;  // runs of consecutive vertices of the current loop
  while (!pending.empty()) {
    const PendingLoop loop = pending.back();
    pending.pop_back();
    arcs.clear();
    int vertices = 2;  // the closing pair
    int arc_start = loop.closing_5p;
    int p = loop.first;
    while (p != loop.closing_3p) {
      // Slot 0 (the 5' open end) counts as an unpaired vertex of the exterior loop.
      const int q = p == 0 ? 0 : partner[p];
      if (q == 0) {
        ++p;
        ++vertices;
        continue;
      }
      vertices += 2;
      arcs.emplace_back(arc_start, p);
      arc_start = q;

      // Follow the helix opened by (p, q) inward while the pairs stack directly.
      int i = p;
      int j = q;
      int ladder = 0;
      do {
        ++i;
        --j;
        ++ladder;
      } while (partner[i] == j && partner[i] > i);
      if (ladder >= 2) {
        add(p + ladder - 1, PI / 2.0);
        add(q - ladder + 1, PI / 2.0);
        add(p, PI / 2.0);
        add(q, PI / 2.0);
        for (int fill = 1; fill <= ladder - 2; ++fill) {
          angle[p + fill] = static_cast<float>(PI);
          angle[q - fill] = static_cast<float>(PI);
        }
      }
      if (i <= j) pending.push_back({i - 1, i, j + 1});
      p = q + 1;
    }
    arcs.emplace_back(arc_start, loop.closing_3p);

    const auto polygon = static_cast<float>(PI * (vertices - 2) / static_cast<float>(vertices));
    for (const auto& [from, to] : arcs) {
      for (int v = from; v <= to; ++v) angle[v] += polygon;
    }
  }
  return angle;
}

}  // namespace

std::vector<Coordinate> simple_xy_coordinates(std::string_view structure) {
  const int n = static_cast<int>(structure.size());
  const std::vector<int> partner = partner_table(structure);
  if (n == 0) return {};
  const std::vector<float> angle = interior_angles(partner, n);

  // Walk the backbone: a fixed step, turning at each base by the exterior angle pi - interior.
  // The positions live in float arrays of their own: GCC 12 at -O2 otherwise widens the
  // unrounded double sums straight into the output and the float rounding is lost.
  std::vector<float> xs(static_cast<std::size_t>(n));
  std::vector<float> ys(static_cast<std::size_t>(n));
  xs[0] = START_X;
  ys[0] = START_Y;
  float heading = 0.0f;
  for (int i = 1; i < n; ++i) {
    const double h = static_cast<double>(heading);
    xs[i] = static_cast<float>(static_cast<double>(xs[i - 1]) +
                               static_cast<double>(BACKBONE_STEP) * std::cos(h));
    ys[i] = static_cast<float>(static_cast<double>(ys[i - 1]) +
                               static_cast<double>(BACKBONE_STEP) * std::sin(h));
    heading = static_cast<float>(h + (PI - static_cast<double>(angle[i + 1])));
  }
  std::vector<Coordinate> points(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) points[i] = {xs[i], ys[i]};
  return points;
}

}  // namespace thermo
