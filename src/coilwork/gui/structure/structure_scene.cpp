/*
 * Builds and maintains the drawing of one payload. It makes a disc item per base, a backbone
 * segment between each two consecutive bases and a line for each pair of the dot-bracket; when a
 * quadruplex layout covers the sequence, it adds tetrad bonds and orders front and back faces by
 * depth, and a scene that is not compact adds 5'/3' tags with leader tails and, on request,
 * position ticks. compute_layout picks the positions: saved ones copied exactly, saved ones fitted
 * to the scene, or a quadruplex or stem-loop layout fitted to the scene. Item callbacks keep the
 * lines and tags attached while bases move, and `complete_` makes them do nothing during building
 * and teardown.
 */
#include "coilwork/gui/structure/structure_scene.hpp"

#include <QBrush>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "coilwork/layout/card_layout.hpp"
#include "coilwork/layout/g4_model.hpp"

namespace coilwork::gui {
namespace {

// Margin passed to normalize_to_rect by both fitting paths of compute_layout.
constexpr double LAYOUT_MARGIN = 30.0;
// Padding added on every side of the items' bounds in reset_scene_rect.
constexpr double SCENE_RECT_PAD = 12.0;
// is_thumbnail compares the shorter side with this, so a 200 × 300 scene is a thumbnail because
// 200 < 250.
constexpr double THUMBNAIL_SIDE = 250.0;  // a card with a smaller side is a thumbnail

// Plain stacking: tetrad bonds under the backbone, the backbone under the discs.
constexpr double TETRAD_Z = -1.0;
constexpr double BACKBONE_Z = 0.0;
constexpr double NUCLEOTIDE_Z = 3.0;
// Oblique quadruplex: the front face covers the back face.
constexpr double FRONT_NUCLEOTIDE_Z = 5.0;
// Each back layer sits below its plain level and each front layer above it, so in the oblique view
// every front disc, segment and bond covers its back counterpart.
constexpr double BACK_NUCLEOTIDE_Z = 1.0;
constexpr double FRONT_BACKBONE_Z = 0.5;
constexpr double BACK_BACKBONE_Z = -1.5;
constexpr double FRONT_TETRAD_Z = 0.7;
constexpr double BACK_TETRAD_Z = -1.8;

// An empty mode counts as "oblique", as the payload's field says.
std::string effective_mode(const std::string& mode) { return mode.empty() ? "oblique" : mode; }

Point2D to_point(const QPointF& p) { return {p.x(), p.y()}; }

// Cosmetic so the bond keeps its width at any zoom; a hidden (back) edge is dashed.
QPen tetrad_pen(bool back) {
  QPen pen{QColor(G4_TETRAD_COLOR)};
  pen.setWidthF(G4_TETRAD_WIDTH);
  pen.setCosmetic(true);
  pen.setCapStyle(Qt::RoundCap);
  if (back) pen.setStyle(Qt::DashLine);
  return pen;
}

// Depth of a base in apply_depth_ordering; `none` is a base outside every region, and every base
// in the flat view.
enum class Depth { none, front, back };

}  // namespace

// Builds at once, so a bad payload throws from the constructor; a given `g4_layout` takes the
// place of the library's quadruplex layout.
StructureScene::StructureScene(std::shared_ptr<StructurePayload> payload, double width,
                               double height, QObject* parent, G4LayoutFn g4_layout)
    : QGraphicsScene(parent),
      payload_(std::move(payload)),
      width_(width),
      height_(height),
      g4_layout_(std::move(g4_layout)) {
  // Rejected before build, which dereferences the payload.
  if (!payload_) throw std::invalid_argument("payload must not be null");
  build();
}

StructureScene::~StructureScene() {
  // Tear the items down while the scene is still whole, so that no item calls back into a
  // half-destroyed host.
  complete_ = false;
  clear();
}

// --- Building ----------------------------------------------------------------------------------

void StructureScene::build() {
  // Items may report moves while they are placed; with `complete_` false those callbacks return
  // early until every line exists.
  complete_ = false;
  const StructurePayload& p = *payload_;
  // Checked before any item is made, so a failed build leaves no items behind.
  if (p.sequence.size() != p.dot_bracket.size()) {
    throw std::invalid_argument("sequence and dot_bracket lengths must match");
  }
  // Saved positions may apply here; relayout passes false and discards them.
  const Layout layout = compute_layout(true);
  const int n = static_cast<int>(p.sequence.size());

  // Conserved positions are highlighted only when a family colour is set.
  const bool highlight = !p.family_color.empty();
  const QString family_colour = QString::fromStdString(p.family_color);
  nucleotides_.reserve(n);
  for (int i = 0; i < n; ++i) {
    // Each base is labelled with its letter as a single Latin-1 character.
    auto* item = new NucleotideItem(i, QString(QChar::fromLatin1(p.sequence[i])), this);
    item->setPos(layout[i].x, layout[i].y);
    addItem(item);
    if (highlight && p.conserved_positions.contains(i)) item->set_highlight(family_colour);
    nucleotides_.push_back(item);
  }
  // Must follow the placement loop: layout_is_dense reads the items' positions.
  if (p.compact && layout_is_dense()) {
    for (auto* item : nucleotides_) item->set_outline_only(true);
  }

  // n − 1 segments; segment k joins bases k and k + 1, and a sequence of at most one base has
  // none.
  for (int k = 0; k + 1 < n; ++k) {
    auto* line = new BackboneLine();
    addItem(line);
    backbone_.push_back(line);
  }

  // The pair's kind comes from its two letters; the line is keyed by its (i, j) indices for later
  // updates.
  for (const auto& [i, j] : pair_indices(p.dot_bracket)) {
    const char* kind = is_wobble(p.sequence[i], p.sequence[j]) ? KIND_WOBBLE : KIND_CANONICAL;
    auto* line = new PairLine(kind);
    addItem(line);
    pair_lines_[{i, j}] = line;
  }

  // Bonds come before depth ordering because apply_depth_ordering also sets the bonds' Z values.
  if (using_g4_layout_ && !regions_.empty()) {
    add_tetrad_bonds();
    apply_depth_ordering();
  }

  // A compact scene gets no tags, tails or ticks.
  if (!p.compact) {
    for (int which = 0; which < 2; ++which) {
      tags_[which] = new EndLabel(which == 0 ? "5'" : "3'", which, this);
      addItem(tags_[which]);
    }
    // A tail needs a terminal base and a neighbour, so only with two bases or more.
    if (n >= 2) {
      for (int which = 0; which < 2; ++which) {
        tails_[which] = new BackboneLine();
        addItem(tails_[which]);
      }
    }
    if (p.show_position_ticks) {
      // Ticks every stride bases, labelled 1-based: 12 bases give stride 5 and labels 5 and 10; 30
      // bases give stride 10 and labels 10, 20 and 30.
      const int stride = n >= 15 ? 10 : 5;
      for (int index = stride - 1; index < n; index += stride) {
        auto* tick = new PositionTick(index + 1);
        addItem(tick);
        ticks_.push_back(tick);
        tick_indices_.push_back(index);
      }
    }
  }

  // Lines need the final positions, tag placement reads the pair lines' geometry, and the scene
  // rect must cover the tags, hence this order.
  update_all_lines();
  place_labels();
  reset_scene_rect();
  complete_ = true;
}

// Exact comparison: a scene whose size differs even slightly from the saved frame fits the
// positions anew.
bool StructureScene::stored_in_this_frame(const StructurePayload& p) const {
  return p.layout_frame && p.layout_frame->first == width_ && p.layout_frame->second == height_;
}

bool StructureScene::is_thumbnail() const { return std::min(width_, height_) < THUMBNAIL_SIDE; }

// Also decides `using_g4_layout_` and `regions_` as a side effect, so it runs again on every
// relayout and mode switch.
Layout StructureScene::compute_layout(bool use_stored) {
  const StructurePayload& p = *payload_;
  const std::string mode = effective_mode(p.view_mode);

  // The buffer's dominant cation decides the topology where the loops alone do not, in the
  // layout as in the regions.
  const auto cation = dominant_cation({.na_m = p.na_m.value_or(0.0),
                                       .mg_m = p.mg_m.value_or(0.0),
                                       .k_m = p.k_m.value_or(0.0),
                                       .ca_m = p.ca_m.value_or(0.0)});
  // An empty result means the structure is not drawn as a quadruplex.
  std::optional<Layout> g4 =
      g4_layout_ ? g4_layout_(p.dot_bracket, p.sequence, mode)
                 : layout::quadruplex_layout(p.dot_bracket, p.sequence, mode, cation);
  // A partial layout would leave bases without a position, so it counts as no layout.
  if (g4 && g4->size() != p.sequence.size()) g4.reset();  // a layout must cover every base
  if (g4) {
    using_g4_layout_ = true;
    // The buffer calls the topology and credits the cation as the card's title does.
    const Buffer buffer{.temp_c = p.temp_c.value_or(Buffer{}.temp_c),
                        .na_m = p.na_m.value_or(0.0),
                        .mg_m = p.mg_m.value_or(0.0),
                        .k_m = p.k_m.value_or(0.0),
                        .ca_m = p.ca_m.value_or(0.0)};
    // Temperature falls back to the Buffer default; absent concentrations count as zero.
    regions_ = find_g4_regions(p.dot_bracket, p.sequence, {.buffer = buffer});
  } else {
    using_g4_layout_ = false;
    regions_.clear();
  }

  // Only the stored paths set targets; without one, place_tag searches a free spot.
  tag_targets_ = {};
  const std::size_t n = p.sequence.size();
  // First case: saved in a scene of exactly this size, copied without scaling.
  if (use_stored && p.layout_override && p.layout_override->size() == n &&
      stored_in_this_frame(p)) {
    // Saved in a scene of this size: the drawing comes back point for point, tags included.
    Layout stored;
    stored.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      stored.push_back({static_cast<int>(i), (*p.layout_override)[i].x, (*p.layout_override)[i].y});
    if (p.terminus_positions) {
      tag_targets_[0] = QPointF(p.terminus_positions->first.x, p.terminus_positions->first.y);
      tag_targets_[1] = QPointF(p.terminus_positions->second.x, p.terminus_positions->second.y);
    }
    return stored;
  }
  // Second case: saved in another frame. The tag centres are appended as points n and n + 1 so
  // that they scale together with the bases.
  if (use_stored && p.layout_override && p.layout_override->size() == n) {
    Layout stored;
    stored.reserve(n + 2);
    for (std::size_t i = 0; i < n; ++i) {
      const Point2D& q = (*p.layout_override)[i];
      stored.push_back({static_cast<int>(i), q.x, q.y});
    }
    // A thumbnail draws no tags, so they take no room in its fit.
    const bool tags = p.terminus_positions && !p.compact;
    if (tags) {
      stored.push_back(
          {static_cast<int>(n), p.terminus_positions->first.x, p.terminus_positions->first.y});
      stored.push_back({static_cast<int>(n + 1), p.terminus_positions->second.x,
                        p.terminus_positions->second.y});
    }
    // No minimum spacing and no declumping, so the saved shape is kept and only scaled and moved.
    Layout scaled =
        normalize_to_rect(stored, width_, height_,
                          {.margin = LAYOUT_MARGIN, .min_adjacent_px = 0.0, .declump = false});
    // Popped in reverse push order: the last point is the 3' tag, the one before it the 5' tag.
    if (tags) {
      tag_targets_[1] = QPointF(scaled.back().x, scaled.back().y);
      scaled.pop_back();
      tag_targets_[0] = QPointF(scaled.back().x, scaled.back().y);
      scaled.pop_back();
    }
    return scaled;
  }

  // Third case: the quadruplex layout when there is one, else the stem-loop layout of the
  // dot-bracket.
  const Layout raw = g4 ? *g4 : naview_layout(p.dot_bracket);
  // Every scene spaces its bases so that the discs never touch and the letters fit; a view
  // too small for that shows the drawing shrunk, without letters. The stem-loop layout has no
  // overlaps to relax, and the quadruplex layouts relaxed theirs already.
  return normalize_to_rect(raw, width_, height_,
                           {.margin = LAYOUT_MARGIN, .min_adjacent_px = MIN_ADJACENT_PX});
}

// Counts pairs of non-neighbouring bases (j ≥ i + 2) whose centres are closer than 1.4 radii; the
// third such pair makes the layout dense, and fewer than three bases never are.
bool StructureScene::layout_is_dense() const {
  const int n = static_cast<int>(nucleotides_.size());
  if (n < 3) return false;
  const double limit = 1.4 * NUCLEOTIDE_RADIUS;
  int close = 0;
  for (int i = 0; i < n; ++i) {
    const QPointF a = position_of(i);
    for (int j = i + 2; j < n; ++j) {
      const QPointF d = position_of(j) - a;
      if (std::hypot(d.x(), d.y()) < limit && ++close >= 3) return true;
    }
  }
  return false;
}

// --- Quadruplex decoration -----------------------------------------------------------------------

void StructureScene::add_tetrad_bonds() {
  // Any mode other than "flat" is drawn oblique.
  const bool oblique = effective_mode(payload_->view_mode) != "flat";
  const int n = static_cast<int>(nucleotides_.size());
  for (const G4Region& region : regions_) {
    const layout::G4Model model = layout::g4_model(region);
    for (const auto& tetrad : model.tetrads) {
      // The four guanines of one tetrad: in the oblique box the closed cycle round the corners,
      // whose two sides at the hidden back-left corner are dashed; in the flat view a bar
      // joining the columns from left to right.
      std::vector<std::pair<int, int>> edges;  // (guanine, guanine)
      std::vector<bool> hidden;
      if (oblique) {
        std::array<int, 4> at_corner{};
        // model.corner[s] is the corner of strand s, so this inverts it to the guanine at each
        // corner.
        for (int s = 0; s < 4; ++s) at_corner[model.corner[s]] = tetrad[s];
        for (int c = 0; c < 4; ++c) {
          // Corners joined in a cycle: 0-1, 1-2, 2-3, 3-0; the last two edges touch the hidden
          // corner.
          edges.emplace_back(at_corner[c], at_corner[(c + 1) % 4]);
          hidden.push_back(c >= 2);  // back edge 2-3 and left edge 3-0
        }
      } else {
        std::array<int, 4> by_x = tetrad;
        // A tetrad with an index out of range is skipped whole, because the sort below reads every
        // position.
        if (std::any_of(by_x.begin(), by_x.end(), [&](int g) { return g < 0 || g >= n; })) continue;
        // Sorted left to right, the four guanines give three bars between neighbours.
        std::sort(by_x.begin(), by_x.end(),
                  [&](int a, int b) { return position_of(a).x() < position_of(b).x(); });
        for (int k = 0; k < 3; ++k) {
          edges.emplace_back(by_x[k], by_x[k + 1]);
          hidden.push_back(false);
        }
      }
      for (std::size_t e = 0; e < edges.size(); ++e) {
        const auto [a, b] = edges[e];
        // In the oblique view edges are not prefiltered, so invalid or self edges are dropped
        // here.
        if (a < 0 || b < 0 || a >= n || b >= n || a == b) continue;
        // Normalised key: an edge shared by two tetrads is drawn once, and the first one seen sets
        // its dash.
        const PairKey key{std::min(a, b), std::max(a, b)};
        if (tetrad_lines_.contains(key)) continue;
        auto* line = new QGraphicsLineItem();
        line->setPen(tetrad_pen(hidden[e]));
        line->setZValue(TETRAD_Z);
        addItem(line);
        set_bond_geometry(line, key.first, key.second);
        tetrad_lines_[key] = line;
        if (hidden[e]) back_edges_.insert(key);
      }
    }
  }
}

void StructureScene::remove_tetrad_bonds() {
  for (auto& [key, line] : tetrad_lines_) {
    removeItem(line);
    delete line;
  }
  tetrad_lines_.clear();
  back_edges_.clear();
}

// Only the oblique view marks bases; in the flat view every base stays `none` and takes the plain
// Z values.
void StructureScene::apply_depth_ordering() {
  const int n = static_cast<int>(nucleotides_.size());
  const bool oblique = effective_mode(payload_->view_mode) != "flat";
  std::vector<Depth> depth(n, Depth::none);
  if (oblique) {
    auto mark = [&](int i, Depth d) {
      if (i >= 0 && i < n) depth[i] = d;
    };
    // The strands at the back corners (2 and 3) are drawn shifted up and right, behind the
    // front ones; a loop is behind when both its corners are.
    for (const G4Region& region : regions_) {
      const layout::G4Model model = layout::g4_model(region);
      // Strands at corners 2 and 3 are behind.
      auto strand_depth = [&](int s) { return model.corner[s] >= 2 ? Depth::back : Depth::front; };
      for (int s = 0; s < 4; ++s) {
        for (int i = region.g_run_spans[s].first; i < region.g_run_spans[s].second; ++i)
          mark(i, strand_depth(s));
      }
      // Loop l joins strand l to strand l + 1.
      for (int l = 0; l < 3; ++l) {
        const Depth d = strand_depth(l) == Depth::back && strand_depth(l + 1) == Depth::back
                            ? Depth::back
                            : Depth::front;
        // A base marked by several regions keeps the last mark.
        for (int i : model.loops[l].bases) mark(i, d);
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    nucleotides_[i]->setZValue(depth[i] == Depth::front  ? FRONT_NUCLEOTIDE_Z
                               : depth[i] == Depth::back ? BACK_NUCLEOTIDE_Z
                                                         : NUCLEOTIDE_Z);
  }
  // The back wins over the front: a segment from a front base to a back base goes to -1.5.
  for (int k = 0; k < static_cast<int>(backbone_.size()); ++k) {
    const Depth a = depth[k];
    const Depth b = depth[k + 1];
    const Depth d = (a == Depth::back || b == Depth::back)     ? Depth::back
                    : (a == Depth::front || b == Depth::front) ? Depth::front
                                                               : Depth::none;
    backbone_[k]->setZValue(d == Depth::back    ? BACK_BACKBONE_Z
                            : d == Depth::front ? FRONT_BACKBONE_Z
                                                : BACKBONE_Z);
  }
  // Flat bonds sit at the plain level; oblique ones go by whether the edge was hidden.
  for (auto& [key, line] : tetrad_lines_) {
    if (!oblique) {
      line->setZValue(TETRAD_Z);
    } else {
      line->setZValue(back_edges_.contains(key) ? BACK_TETRAD_Z : FRONT_TETRAD_Z);
    }
  }
}

// --- Geometry ----------------------------------------------------------------------------------

QPointF StructureScene::position_of(int index) const { return nucleotides_[index]->pos(); }

// Trims the line by one radius at each end: bases at (0, 0) and (30, 0) give a line from (r, 0) to
// (30 − r, 0). Coincident bases get a zero-length line instead of a division by zero.
void StructureScene::set_bond_geometry(QGraphicsLineItem* line, int i, int j) const {
  const QPointF a = position_of(i);
  const QPointF b = position_of(j);
  const QPointF d = b - a;
  const double length = std::hypot(d.x(), d.y());
  if (length < 1e-6) {
    line->setLine(QLineF(a, b));
    return;
  }
  // Disc edge to disc edge.
  const QPointF u = d / length;
  line->setLine(QLineF(a + u * NUCLEOTIDE_RADIUS, b - u * NUCLEOTIDE_RADIUS));
}

void StructureScene::update_backbone(int k) {
  // Out of range is ignored, so update_lines_for may pass -1 for the first base or n − 1 for the
  // last.
  if (k < 0 || k >= static_cast<int>(backbone_.size())) return;
  backbone_[k]->setLine(QLineF(position_of(k), position_of(k + 1)));
}

// Redraws the two segments at the base and every bond touching it, scanning each line map in full.
void StructureScene::update_lines_for(int index) {
  update_backbone(index - 1);
  update_backbone(index);
  auto touch = [&](const auto& lines) {
    for (const auto& [key, line] : lines) {
      if (key.first == index || key.second == index) set_bond_geometry(line, key.first, key.second);
    }
  };
  touch(pair_lines_);
  touch(annotation_lines_);
  touch(hard_lines_);
  touch(tetrad_lines_);
}

void StructureScene::update_all_lines() {
  for (int k = 0; k < static_cast<int>(backbone_.size()); ++k) update_backbone(k);
  auto all = [&](const auto& lines) {
    for (const auto& [key, line] : lines) set_bond_geometry(line, key.first, key.second);
  };
  all(pair_lines_);
  all(annotation_lines_);
  all(hard_lines_);
  all(tetrad_lines_);
}

// The centroid gives the fallback direction for tags and the outward direction of ticks.
void StructureScene::place_labels() {
  const int n = static_cast<int>(nucleotides_.size());
  if (n == 0) return;
  QPointF centroid(0.0, 0.0);
  for (const auto* item : nucleotides_) centroid += item->pos();
  centroid /= n;

  for (int which = 0; which < 2; ++which) {
    if (!tags_[which]) continue;
    // A lone base has no direction to put its tags in.
    tags_[which]->setVisible(n >= 2);
    if (n >= 2) place_tag(which, centroid);
  }
  for (std::size_t k = 0; k < ticks_.size(); ++k) {
    const QPointF anchor = position_of(tick_indices_[k]);
    // Each tick points away from the centroid at its base.
    ticks_[k]->place(anchor, anchor - centroid);
  }
}

// A tag the user dragged keeps its place and only its tail follows the base; otherwise it goes to
// its saved target or to a searched free spot.
void StructureScene::place_tag(int which, const QPointF& centroid) {
  const int n = static_cast<int>(nucleotides_.size());
  EndLabel* tag = tags_[which];
  const int terminal = which == 0 ? 0 : n - 1;
  const int neighbour = which == 0 ? 1 : n - 2;
  const QPointF base = position_of(terminal);
  const QRectF box = tag->boundingRect();
  const QPointF half(box.width() / 2.0, box.height() / 2.0);

  if (tag_user_moved_[which]) {
    if (tails_[which]) tails_[which]->setLine(QLineF(base, tag->pos() + half));
    return;
  }
  QPointF target;
  if (tag_targets_[which]) {
    target = *tag_targets_[which];
  } else {
    target = free_tag_spot(which, base, position_of(neighbour), centroid, half);
  }
  // Tells on_end_label_moved that this move is not the user's, so the tag is not marked as moved.
  placing_tag_ = true;
  tag->setPos(target - half);
  placing_tag_ = false;
  if (tails_[which]) tails_[which]->setLine(QLineF(base, target));
}

QPointF StructureScene::free_tag_spot(int which, const QPointF& base, const QPointF& neighbour,
                                      const QPointF& centroid, const QPointF& half) const {
  // Candidate spots around the end base, the direction away from its neighbour first, then
  // turning both ways; the first whose box and leader touch no disc, no line and not the other
  // tag wins, else the one with the most room.
  const int n = static_cast<int>(nucleotides_.size());
  // Direction fallbacks: away from the neighbour, else away from the centroid, else left for 5'
  // and right for 3'.
  QPointF away = base - neighbour;
  if (std::hypot(away.x(), away.y()) < 1e-6) away = base - centroid;
  if (std::hypot(away.x(), away.y()) < 1e-6) away = QPointF(which == 0 ? -1.0 : 1.0, 0.0);
  const double heading = std::atan2(away.y(), away.x());
  const double step = std::hypot((base - neighbour).x(), (base - neighbour).y());
  const double clear_r = NUCLEOTIDE_RADIUS + 2.0;
  std::vector<QLineF> lines;
  for (int k = 0; k + 1 < n; ++k) lines.emplace_back(position_of(k), position_of(k + 1));
  for (const auto& [ij, line] : pair_lines_) lines.push_back(line->line());
  const EndLabel* other = tags_[1 - which];
  // Only the 3' tag avoids the other one, because place_labels places the 5' tag first.
  const bool other_placed = other && other->isVisible() && which == 1;
  const QRectF other_box = other_placed ? other->sceneBoundingRect() : QRectF();

  // Clearance of a tag box at `spot`: the smallest gap to a disc, and of the leader to a disc; a
  // line crossing or ending in the box, or the other tag within 3 pixels, forces -1. Non-negative
  // means free.
  auto room = [&](const QPointF& spot) {
    const QRectF box(spot - half, spot + half);
    double worst = 1e9;
    for (int k = 0; k < n; ++k) {
      const QPointF c = position_of(k);
      const double dx = std::max({box.left() - c.x(), 0.0, c.x() - box.right()});
      const double dy = std::max({box.top() - c.y(), 0.0, c.y() - box.bottom()});
      worst = std::min(worst, std::hypot(dx, dy) - clear_r);
      // The leader starts at the end base, so that disc is not checked against it.
      if (k != (which == 0 ? 0 : n - 1)) {
        // The leader from the end base to the tag must not run over another disc.
        const QLineF leader(base, spot);
        const QPointF d = leader.p2() - leader.p1();
        const double len2 = d.x() * d.x() + d.y() * d.y();
        if (len2 > 0.0) {
          const double t = std::clamp(
              ((c.x() - base.x()) * d.x() + (c.y() - base.y()) * d.y()) / len2, 0.0, 1.0);
          worst = std::min(worst,
                           std::hypot(base.x() + t * d.x() - c.x(), base.y() + t * d.y() - c.y()) -
                               NUCLEOTIDE_RADIUS);
        }
      }
    }
    for (const QLineF& line : lines) {
      QPointF hit;
      const QLineF edges[4] = {{box.topLeft(), box.topRight()},
                               {box.topRight(), box.bottomRight()},
                               {box.bottomRight(), box.bottomLeft()},
                               {box.bottomLeft(), box.topLeft()}};
      for (const QLineF& e : edges)
        if (e.intersects(line, &hit) == QLineF::BoundedIntersection) worst = std::min(worst, -1.0);
      if (box.contains(line.p1()) || box.contains(line.p2())) worst = std::min(worst, -1.0);
    }
    if (other_placed && box.adjusted(-3, -3, 3, 3).intersects(other_box))
      worst = std::min(worst, -1.0);
    return worst;
  };

  QPointF best;
  double best_room = -1e18;
  // Three reaches of 24 turns each, 72 spots at most; the first free one wins.
  for (const double reach_factor : {1.0, 1.6, 2.4}) {
    // When 1.3 × step exceeds 2.2 radii, a step of 40 gives reaches 61, 97.6 and 146.4.
    const double reach = (std::max(1.3 * step, 2.2 * NUCLEOTIDE_RADIUS) + 9.0) * reach_factor;
    for (int k = 0; k < 24; ++k) {
      // 0, +15°, -15°, +30°, ...
      const double turn = (k % 2 == 1 ? 1.0 : -1.0) * ((k + 1) / 2) * (std::numbers::pi / 12.0);
      const QPointF spot(base.x() + reach * std::cos(heading + turn),
                         base.y() + reach * std::sin(heading + turn));
      const double r = room(spot);
      if (r >= 0.0) return spot;
      if (r > best_room) {
        best_room = r;
        best = spot;
      }
    }
  }
  // The least crowded spot; the first candidate always beats the -1e18 start, so `best` is always
  // set.
  return best;
}

void StructureScene::reset_scene_rect() {
  // The padded items' bounds joined with the nominal frame: the rect never shrinks below width ×
  // height and grows when tags or lines stick out.
  const QRectF items = itemsBoundingRect().adjusted(-SCENE_RECT_PAD, -SCENE_RECT_PAD,
                                                    SCENE_RECT_PAD, SCENE_RECT_PAD);
  setSceneRect(items.united(QRectF(0.0, 0.0, width_, height_)));
}

// --- Queries -----------------------------------------------------------------------------------

std::vector<Point2D> StructureScene::current_positions() const {
  std::vector<Point2D> out;
  out.reserve(nucleotides_.size());
  // Positions in base order, the form `layout_override` stores.
  for (const auto* item : nucleotides_) out.push_back(to_point(item->pos()));
  return out;
}

std::string StructureScene::current_sequence() const {
  std::string out;
  out.reserve(nucleotides_.size());
  // Reads each item's letter, so a base changed on its item shows here.
  for (const auto* item : nucleotides_) out += item->base().toStdString();
  return out;
}

std::optional<std::pair<Point2D, Point2D>> StructureScene::current_terminus_positions() const {
  // Centres, not corners, matching what `terminus_positions` stores; compact scenes have no tags
  // and give nothing.
  if (!tags_[0] || !tags_[1]) return std::nullopt;
  auto centre = [](const EndLabel* tag) {
    const QRectF box = tag->boundingRect();
    return to_point(tag->pos() + QPointF(box.width() / 2.0, box.height() / 2.0));
  };
  return std::pair{centre(tags_[0]), centre(tags_[1])};
}

std::vector<PairKey> StructureScene::annotations() const {
  std::vector<PairKey> out;
  for (const auto& [key, line] : annotation_lines_) out.push_back(key);
  return out;
}

std::vector<PairKey> StructureScene::hard_constraints() const {
  std::vector<PairKey> out;
  for (const auto& [key, line] : hard_lines_) out.push_back(key);
  return out;
}

// --- Relayout and view mode --------------------------------------------------------------------

void StructureScene::relayout() {
  // Forgets dragged tags and saved positions; the same items are moved rather than rebuilt.
  tag_user_moved_ = {};
  const Layout layout = compute_layout(false);
  for (std::size_t i = 0; i < nucleotides_.size(); ++i) {
    nucleotides_[i]->setPos(layout[i].x, layout[i].y);
  }
  update_all_lines();
  place_labels();
  reset_scene_rect();
}

void StructureScene::set_view_mode(const std::string& mode) {
  // Throws before any change, so an unknown mode leaves the scene as it was.
  if (mode != "flat" && mode != "oblique") {
    throw std::invalid_argument("unknown view mode: '" + mode + "'");
  }
  if (mode == effective_mode(payload_->view_mode)) return;
  // Written into the shared payload, so every holder of this pointer sees the new mode.
  payload_->view_mode = mode;
  // Old bonds go first: they belong to the previous mode's corners and would otherwise be redrawn
  // by relayout.
  remove_tetrad_bonds();
  relayout();
  if (using_g4_layout_ && !regions_.empty()) {
    add_tetrad_bonds();
    apply_depth_ordering();
    // Again, because the bonds added after relayout may reach past the rect it computed.
    reset_scene_rect();
  }
}

// --- Item callbacks ----------------------------------------------------------------------------

void StructureScene::on_nucleotide_moved(int index) {
  // Ignored while building or tearing down, or for an index outside the items.
  if (!complete_ || index < 0 || index >= static_cast<int>(nucleotides_.size())) return;
  drag_moved_ = true;
  update_lines_for(index);
  place_labels();
  emit sig_nucleotide_moved(index);
}

void StructureScene::on_end_label_moved(int which) {
  // Also ignores moves made by place_tag itself.
  if (!complete_ || placing_tag_ || which < 0 || which > 1 || !tags_[which]) return;
  tag_user_moved_[which] = true;
  if (tails_[which]) {
    const QRectF box = tags_[which]->boundingRect();
    const QPointF centre = tags_[which]->pos() + QPointF(box.width() / 2.0, box.height() / 2.0);
    // The tail runs from the end base to the tag's centre.
    tails_[which]->setLine(QLineF(position_of(which == 0 ? 0 : nucleotides_.size() - 1), centre));
  }
  emit sig_terminus_moved(which);
}

}  // namespace coilwork::gui
