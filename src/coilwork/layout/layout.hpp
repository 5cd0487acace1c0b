#pragma once
// Two-dimensional layout of a dot-bracket: one point per nucleotide, turned upright (ends at the
// bottom, opening stem vertical, 5' end left of the 3' end), and scaled into a card's pixel
// rectangle. Pure geometry: no Qt type appears here, so everything runs headless.
#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace coilwork::layout {

// One nucleotide's position. y grows downward (scene convention). Before `normalize_to_rect`
// the units are layout units (about 15 between stacked stem bases), afterwards scene pixels.
struct LayoutPoint {
  int index = 0;  // 0-based position in the sequence
  double x = 0.0;
  double y = 0.0;

  bool operator==(const LayoutPoint&) const = default;
};

// A layout: as produced here, one point per nucleotide in sequence order, index = position.
using Layout = std::vector<LayoutPoint>;

struct Point2D {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const Point2D&) const = default;
};

// Map from nucleotide index to position that iterates in insertion order. The overlap
// relaxation breaks ties between coincident points by their places in this order, so callers
// control the result through the order in which they insert.
class OrderedPointMap {
 public:
  using value_type = std::pair<int, Point2D>;

  OrderedPointMap() = default;
  OrderedPointMap(std::initializer_list<value_type> entries);

  // A new index is appended; an index already present keeps its place and takes the new point.
  void set(int index, Point2D point);
  bool contains(int index) const { return slot_.contains(index); }
  const Point2D& at(int index) const;  // std::out_of_range for an absent index
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // Equal entries in equal order.
  bool operator==(const OrderedPointMap& other) const { return entries_ == other.entries_; }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<int, std::size_t> slot_;
};

// Layout units per backbone step: the distance between consecutive bases along a stem or a
// loop of the stem-loop layout.
inline constexpr double BACKBONE_STEP = 15.0;

// Smallest distance the overlap relaxation enforces by default, in layout units; the
// G-quadruplex-aware layouts relax with it too.
inline constexpr double G4_MIN_SEPARATION = 15.0;

// Stem-loop layout of a dot-bracket over ".", "(", ")", "+" and "~" (G-quadruplex marks are laid
// out as unpaired bases): the radial layout of radial.hpp, in which no bases overlap and no
// lines cross (every stem a straight ladder, every loop a circle just large enough for its
// branches), in layout units and oriented upright. Throws std::invalid_argument for an empty
// structure, other characters and unbalanced brackets.
Layout structure_layout(std::string_view structure);
// The same layout, under the name the structure card and the exporters use.
Layout naview_layout(std::string_view structure);

struct NormalizeOptions {
  double margin = 28.0;
  double preferred_scale = 2.0;
  double min_adjacent_px = 0.0;  // spacing floor between consecutive points, 0 = none
  bool declump = false;          // relax non-neighbouring points that land on each other
  double declump_min_sep = 0.0;
  int declump_iterations = 60;
  double declump_spring_gain = 0.1;
  double declump_push_gain = 0.5;
};

// Scales and centres a layout into a width x height rectangle, keeping the aspect ratio. The
// scale is at most `preferred_scale` and at most what fits inside the margins, except that the
// spacing floor wins over fitting: a layout that needs more room overflows evenly on all sides.
// Same indices in the same order.
Layout normalize_to_rect(const Layout& points, double width, double height,
                         const NormalizeOptions& options = {});

// Base pairs (i, j), 0-based, i < j, in the order in which they close. Characters other than
// "(" and ")" are ignored. Throws std::invalid_argument for unbalanced brackets.
std::vector<std::pair<int, int>> pair_indices(std::string_view structure);

// --- Helpers shared with the G-quadruplex-aware layouts -------------------------------------

struct RelaxOptions {
  double min_dist = G4_MIN_SEPARATION;
  int iterations = 120;
  double push_gain = 0.5;
  double spring_gain = 0.1;
};

// Bounded, deterministic, spring-damped separation of points closer than `min_dist`. Indices in
// `fixed` never move (and two fixed points are never pushed apart); the others are pushed apart
// and pulled back towards their starting positions. Same indices in the same order.
OrderedPointMap relax_overlaps(const OrderedPointMap& coords, const std::set<int>& fixed,
                               const RelaxOptions& options = {});

// The structure with every "+" and "~" replaced by ".".
std::string strip_gquad_marks(std::string_view structure);

// Rotates (and if needed mirrors) a layout about its centroid so that the opening stem, or else
// the direction from the ends towards the centroid, points up and the 5' end is not right of the
// 3' end. Fewer than three points are returned unchanged.
Layout orient_upright(const Layout& points, std::string_view structure);

}  // namespace coilwork::layout
