/*
 * Turns structure payloads into PowerPoint slides, PNG images, PDF pages and SVG files. Slides
 * carry an editable drawing: the layout is normalised to backbone steps, scaled into the slide's
 * drawing area, and drawn as connectors glued to oval bases. Images, PDF and SVG either paint the
 * scene alone or a full page with the title, metadata, wrapped sequence column and the scene
 * fitted into its area. Every card of one sequence shares one scale, so cards compare side by
 * side. Each exporter refuses an empty list, builds all output in memory, and only then hands it
 * to the atomic file writers.
 */
#include "coilwork/gui/export/exporters.hpp"

#include <fmt/format.h>
#include <QBuffer>
#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSvgGenerator>
#include <QTextOption>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

#include "coilwork/atomic_file.hpp"
#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/g4/reference_library.hpp"
#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/layout.hpp"

namespace coilwork::gui {
namespace {

// Colours of the slide shapes and text, as 0–255 red, green and blue; the page painter sets its
// own pens.
constexpr RgbColor TITLE_COLOR{25, 95, 99};
constexpr RgbColor METADATA_COLOR{48, 62, 65};
constexpr RgbColor SEQUENCE_COLOR{36, 42, 43};
constexpr RgbColor LINE_COLOR{35, 35, 35};
constexpr RgbColor WOBBLE_COLOR{31, 110, 204};
constexpr RgbColor CANONICAL_COLOR{204, 31, 31};
constexpr RgbColor BASE_FILL{255, 255, 255};
constexpr RgbColor QUADRUPLEX_FILL{255, 236, 204};
constexpr RgbColor TETRAD_COLOR{217, 119, 6};
constexpr RgbColor LETTER_COLOR{16, 16, 16};
constexpr RgbColor NUMBER_COLOR{96, 112, 116};

// Slide boxes in inches, as left, top, width and height.
constexpr InchRect TITLE_BOX{0.45, 0.25, 12.4, 0.42};
constexpr InchRect METADATA_BOX{0.45, 0.78, 12.2, 0.92};
constexpr InchRect SEQUENCE_BOX{9.05, 1.95, 3.75, 4.9};

// Room the drawing keeps inside the area for the end stubs and labels (sideways) and the
// position numbers (all round), in inches.
constexpr double AREA_MARGIN_X_IN = 0.8;
constexpr double AREA_MARGIN_Y_IN = 0.42;
// Widest spacing of neighbouring bases, as on the cards.
constexpr double BASE_STEP_IN = 0.34;
// Size of a position number's box and its gap beyond the base's rim, in inches.
constexpr double NUMBER_GAP_IN = 0.12;
constexpr double NUMBER_WIDTH_IN = 0.36;
constexpr double NUMBER_HEIGHT_IN = 0.18;
// The end stub's length, and the 5'/3' label box with its gap beyond the stub's end, in inches.
constexpr double STUB_LENGTH_IN = 0.34;
constexpr double LABEL_GAP_IN = 0.12;
constexpr double LABEL_WIDTH_IN = 0.42;
constexpr double LABEL_HEIGHT_IN = 0.28;
// Scene pixels added on every side of the items' bounds before fitting, so edge strokes and text
// are not clipped.
constexpr double DRAWING_PAD_PX = 16.0;
// The square scene, in pixels, in which a page's drawing is laid out before it is scaled onto its
// target.
constexpr double PAGE_SCENE_SIDE = 620.0;

// The vector divided by its length; a zero vector stays zero.
SlidePoint unit(SlidePoint v) {
  // A zero length is replaced by 1, so a zero vector divides to zero instead of to NaN.
  double length = std::hypot(v.x, v.y);
  if (length == 0.0) length = 1.0;
  return {v.x / length, v.y / length};
}

std::string upper_letter(char base) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(base))));
}

QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

// Bytes a Qt writer produces into memory, handed to the atomic file writer when complete.
class MemoryDevice {
 public:
  // The buffer is opened at construction, so a writer can write into it at once; bytes() copies
  // everything written so far.
  MemoryDevice() { buffer_.open(QIODevice::WriteOnly); }
  QBuffer* device() { return &buffer_; }
  std::string bytes() const { return buffer_.data().toStdString(); }

 private:
  QBuffer buffer_;
};

// Every exporter calls this first, so an empty list throws before any file is touched.
void require_payloads(const std::vector<StructurePayload>& payloads) {
  if (payloads.empty()) throw std::invalid_argument("no structures to export");
}

// Page sizes are points of a 72-dpi page, that is page pixels; pixel sizes keep the text in
// proportion on any device (an image, or a PDF page drawn at its own resolution).
QFont page_font(const char* family, int point_size, bool bold, QFont::StyleHint hint) {
  // The size is set in pixels, not points, so a page laid out in page pixels keeps its text in
  // proportion however it is scaled.
  QFont font(QString::fromLatin1(family));
  font.setStyleHint(hint);
  font.setPixelSize(point_size);
  font.setBold(bold);
  return font;
}

std::string upper_letter_at(const std::string& sequence, std::size_t k) {
  // No bounds check: callers pass k below the sequence's length.
  return upper_letter(sequence[k]);
}

// The page's drawing of a payload: never compact, so that it carries its 5' and 3' tags, and
// with position numbers.
StructurePayload page_payload(const StructurePayload& payload) {
  // A copy, so the caller's payload keeps its own compact and tick settings.
  StructurePayload p = payload;
  p.compact = false;
  p.show_position_ticks = true;
  return p;
}

std::unique_ptr<StructureScene> page_scene(const StructurePayload& payload,
                                           const ExportOptions& options) {
  // The scene gets its own shared copy of the page payload, laid out in a PAGE_SCENE_SIDE square
  // with the export's G4 layout choice.
  return std::make_unique<StructureScene>(std::make_shared<StructurePayload>(page_payload(payload)),
                                          PAGE_SCENE_SIDE, PAGE_SCENE_SIDE, nullptr,
                                          options.g4_layout);
}

// Everything the scene draws, with a little room.
QRectF drawing_bounds(const StructureScene& scene) {
  // Both sizes are forced positive, so the divisions in fitted_zoom and the render's source
  // rectangle never see zero.
  QRectF bounds = scene.itemsBoundingRect().adjusted(-DRAWING_PAD_PX, -DRAWING_PAD_PX,
                                                     DRAWING_PAD_PX, DRAWING_PAD_PX);
  if (bounds.width() <= 0.0) bounds.setWidth(1.0);
  if (bounds.height() <= 0.0) bounds.setHeight(1.0);
  return bounds;
}

// The scene fitted into the target keeping its aspect, centred.
void render_fitted(QPainter& painter, StructureScene& scene, const QRectF& target) {
  // Save and restore keep the caller's painter state unchanged by the hints set here.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  scene.render(&painter, target, drawing_bounds(scene), Qt::KeepAspectRatio);
  painter.restore();
}

// The text of the slide's sequence box or a page's sequence column, the long lines cut.
std::vector<std::string> chunks(const std::string& text, std::size_t width) {
  // Cuts every `width` characters: "ACGUACG" at width 3 gives "ACG", "UAC", "G". An empty text
  // still yields one empty line.
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < text.size(); k += width) lines.push_back(text.substr(k, width));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // Lines joined with newlines, none after the last.
  for (std::size_t k = 0; k < lines.size(); ++k) text += (k > 0 ? "\n" : "") + lines[k];
  return text;
}

std::string titled(const StructurePayload& payload, int number, const std::string& record_name) {
  // With a record name the title reads "name — title"; without one, the title alone.
  const std::string title = slide_title(payload, number);
  return record_name.empty() ? title : record_name + " — " + title;
}

// The buffer a payload was folded in; an ion it does not record counts as absent.
Buffer payload_buffer(const StructurePayload& p) {
  // A temperature the payload lacks falls back to Buffer's default; a missing ion is taken as zero
  // molar.
  return {.temp_c = p.temp_c.value_or(Buffer{}.temp_c),
          .na_m = p.na_m.value_or(0.0),
          .mg_m = p.mg_m.value_or(0.0),
          .k_m = p.k_m.value_or(0.0),
          .ca_m = p.ca_m.value_or(0.0)};
}

std::string record_name_of(const ExportOptions& options, std::size_t k) {
  // Record names may be fewer than payloads; a missing one comes back empty, which drops the name
  // from titles and notes.
  return k < options.record_names.size() ? options.record_names[k] : std::string();
}

// ---- The editable drawing ----

// The payload's points in backbone steps (the typical distance of neighbours is 1, whatever the
// units of stored or computed positions, so that cards of one sequence share a scale), one per
// base in sequence order, and its tag targets.
struct RawLayout {
  // One point per base in sequence order; `tags` holds the 5' and 3' tag positions when known.
  std::vector<SlidePoint> points;
  std::optional<std::pair<SlidePoint, SlidePoint>> tags;
};

RawLayout raw_layout_as_stored(const StructurePayload& p);
double typical_step(const std::vector<SlidePoint>& points);

RawLayout raw_layout(const StructurePayload& p) {
  // Dividing by the typical step puts the layout in backbone units: stored neighbours about 20
  // apart become about 1 apart, whatever the source units.
  RawLayout raw = raw_layout_as_stored(p);
  const double step = typical_step(raw.points);
  auto shrink = [step](SlidePoint& q) {
    q.x /= step;
    q.y /= step;
  };
  std::for_each(raw.points.begin(), raw.points.end(), shrink);
  if (raw.tags) {
    shrink(raw.tags->first);
    shrink(raw.tags->second);
  }
  return raw;
}

// Both strings must be the same length, or base indices into the dot-bracket would run past the
// sequence.
RawLayout raw_layout_as_stored(const StructurePayload& p) {
  const std::size_t n = p.sequence.size();
  if (p.dot_bracket.size() != n) {
    throw std::invalid_argument("sequence and dot_bracket lengths must match");
  }
  RawLayout raw;
  // Stored positions are used only when there is one per base; tag positions come only with them.
  if (p.layout_override && p.layout_override->size() == n) {
    for (const Point2D& q : *p.layout_override) raw.points.push_back({q.x, q.y});
    if (p.terminus_positions) {
      raw.tags.emplace(SlidePoint{p.terminus_positions->first.x, p.terminus_positions->first.y},
                       SlidePoint{p.terminus_positions->second.x, p.terminus_positions->second.y});
    }
    return raw;
  }
  // Otherwise the naview layout of the dot-bracket is used. Indices outside the sequence are
  // ignored, and a base it leaves unset stays at the origin.
  raw.points.assign(n, SlidePoint{});
  for (const LayoutPoint& q : naview_layout(p.dot_bracket)) {
    if (q.index >= 0 && static_cast<std::size_t>(q.index) < n) raw.points[q.index] = {q.x, q.y};
  }
  return raw;
}

// The typical distance of neighbouring bases, 1 when there is none: the shorter steps (the
// 20th percentile) rule, so that a quadruplex's close-packed guanines get room
// where the stem around it has long steps.
double typical_step(const std::vector<SlidePoint>& points) {
  // Coincident neighbours (distance below 1e-9) are skipped, so stacked points cannot drive the
  // step to zero.
  std::vector<double> steps;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const double d = std::hypot(points[k + 1].x - points[k].x, points[k + 1].y - points[k].y);
    if (d > 1e-9) steps.push_back(d);
  }
  if (steps.empty()) return 1.0;
  // The element at rank size/5 after a partial sort: 12 steps give rank 2, the third shortest;
  // fewer than 5 steps give the shortest.
  const std::size_t rank = steps.size() / 5;
  std::nth_element(steps.begin(), steps.begin() + rank, steps.end());
  return steps[rank];
}

// An axis-aligned box as its minimum (x0, y0) and maximum (x1, y1) corners.
struct Bounds {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

// The tag targets count too, so the end labels fit in the area with the bases. An empty layout
// gives an all-zero box.
Bounds bounds_of(const RawLayout& raw) {
  std::vector<SlidePoint> all = raw.points;
  if (raw.tags) {
    all.push_back(raw.tags->first);
    all.push_back(raw.tags->second);
  }
  Bounds b;
  if (all.empty()) return b;
  b = {all[0].x, all[0].y, all[0].x, all[0].y};
  for (const SlidePoint& q : all) {
    b.x0 = std::min(b.x0, q.x);
    b.y0 = std::min(b.y0, q.y);
    b.x1 = std::max(b.x1, q.x);
    b.y1 = std::max(b.y1, q.y);
  }
  return b;
}

// Inches per backbone step: the smaller of the scale that fits the bounds inside the margins and
// the one that keeps neighbours BASE_STEP_IN apart. Were the area 8 inches wide, 6.4 would remain
// after the margins, and a layout 40 steps wide would get 0.16 in per step. The 1e-9 floors keep a
// one-point layout finite.
double fitting_scale(const RawLayout& raw) {
  const Bounds b = bounds_of(raw);
  const InchRect& a = SLIDE_DRAWING_AREA;
  const double fit = std::min((a.width - 2.0 * AREA_MARGIN_X_IN) / std::max(b.x1 - b.x0, 1e-9),
                              (a.height - 2.0 * AREA_MARGIN_Y_IN) / std::max(b.y1 - b.y0, 1e-9));
  return std::min(fit, BASE_STEP_IN / typical_step(raw.points));
}

// The payload as its slide draws it: a structure the scene lays out as a quadruplex keeps the
// scene's positions, its tetrad bonds and which bases form the quadruplex.
struct SlideSource {
  // The payload to draw, the tetrad bonds as base index pairs, and one quadruplex flag per base;
  // the two vectors stay empty for a non-quadruplex structure.
  StructurePayload payload;
  std::vector<std::pair<int, int>> tetrads;
  std::vector<bool> quadruplex;
};

SlideSource slide_source(const StructurePayload& payload, const ExportOptions& options) {
  SlideSource source{payload, {}, {}};
  // The scene is built at 96 pixels per inch of the slide's drawing area, non-compact, so its
  // quadruplex layout matches what the slide shows.
  const int scene_w = static_cast<int>(SLIDE_DRAWING_AREA.width * 96.0);
  const int scene_h = static_cast<int>(SLIDE_DRAWING_AREA.height * 96.0);
  StructurePayload drawn = payload;
  drawn.compact = false;
  StructureScene scene(std::make_shared<StructurePayload>(drawn), scene_w, scene_h, nullptr,
                       options.g4_layout);
  // Without a G4 layout the payload is returned unchanged, and raw_layout_as_stored later falls
  // back to its own layout.
  if (!scene.using_g4_layout()) return source;
  // The scene's positions become the override, so raw_layout_as_stored takes them when there is
  // one per base.
  source.payload.layout_override = scene.current_positions();
  source.payload.terminus_positions = scene.current_terminus_positions();
  for (const auto& [key, line] : scene.tetrad_lines()) source.tetrads.push_back(key);
  source.quadruplex.assign(payload.sequence.size(), false);
  for (const G4Region& region : scene.g4_regions()) {
    for (const G4Span& run : region.g_run_spans) {
      // Each run is a half-open span [first, second), clamped to the sequence, and its bases are
      // flagged as quadruplex.
      for (int k = std::max(0, run.first);
           k < run.second && k < static_cast<int>(source.quadruplex.size()); ++k) {
        source.quadruplex[k] = true;
      }
    }
  }
  return source;
}

// Centre of an end label whose stub ends at `stub_end` heading `u`.
SlidePoint label_centre(SlidePoint stub_end, SlidePoint u) {
  // The label box's top-left corner sits 0.18 in left of and 0.12 in above the point LABEL_GAP_IN
  // past the stub's end, as drawing_of places it; half the box is added back to get its centre.
  return {stub_end.x + LABEL_GAP_IN * u.x - 0.18 + LABEL_WIDTH_IN / 2.0,
          stub_end.y + LABEL_GAP_IN * u.y - 0.12 + LABEL_HEIGHT_IN / 2.0};
}

// The direction of an end's stub when no tag position is known: `preferred` when its label
// stands clear, nearer its own base than the chain's other end and off the other label;
// otherwise the first turn of 45 degrees either way that does, else the one with most room.
// (Both ends of a closed structure meet at its foot; a label sent sideways from one end could
// stand at the other.)
SlidePoint free_label_direction(const std::vector<SlidePoint>& at, int base, SlidePoint preferred,
                                const SlidePoint* other_label) {
  // `at` holds the bases already placed in slide inches; the other end is the chain's opposite
  // terminus.
  const int n = static_cast<int>(at.size());
  const int other_end = base == 0 ? n - 1 : 0;
  const SlidePoint t = at[base];
  const double heading = std::atan2(preferred.y, preferred.x);
  const double reach = STUB_LENGTH_IN + LABEL_GAP_IN;
  SlidePoint best = preferred;
  double best_room = -1e9;
  // Turns are tried in order: straight, 45° either way, 90° either way, 135° either way, then
  // straight back.
  for (const int turn : {0, 1, -1, 2, -2, 3, -3, 4}) {
    const double a = heading + turn * M_PI / 4.0;
    const SlidePoint u{std::cos(a), std::sin(a)};
    const SlidePoint c = label_centre({t.x + STUB_LENGTH_IN * u.x, t.y + STUB_LENGTH_IN * u.y}, u);
    double room = 1e9;
    // Room is the distance from the label's centre to the nearest other base, and to the other
    // label less 0.2 in.
    for (int k = 0; k < n; ++k)
      if (k != base) room = std::min(room, std::hypot(c.x - at[k].x, c.y - at[k].y));
    if (other_label)
      room = std::min(room, std::hypot(c.x - other_label->x, c.y - other_label->y) - 0.2);
    const double own = std::hypot(c.x - t.x, c.y - t.y);
    // Clear means room of at least 0.75 of the stub-plus-gap reach (0.345 in) and a centre more
    // than 0.1 in farther from the other end than from its own base.
    const bool clear = room >= 0.75 * reach &&
                       std::hypot(c.x - at[other_end].x, c.y - at[other_end].y) > own + 0.1;
    if (clear) return u;
    // With no clear direction the one with most room wins; on equal room the earlier turn stays.
    if (room > best_room) {
      best_room = room;
      best = u;
    }
  }
  return best;
}

EditableDrawing drawing_of(const SlideSource& source, std::optional<double> scale_in) {
  const StructurePayload& p = source.payload;
  const std::size_t n = p.sequence.size();
  const RawLayout raw = raw_layout(p);
  // An explicit scale lets all cards of one sequence share the smallest fitting scale.
  const double scale = scale_in ? *scale_in : fitting_scale(raw);
  const Bounds b = bounds_of(raw);
  const InchRect& area = SLIDE_DRAWING_AREA;
  const double mid_x = (b.x0 + b.x1) / 2.0;
  const double mid_y = (b.y0 + b.y1) / 2.0;
  // `place` puts the middle of the layout's bounds at the area's centre and scales steps to
  // inches.
  auto place = [&](SlidePoint q) {
    return SlidePoint{area.left + area.width / 2.0 + (q.x - mid_x) * scale,
                      area.top + area.height / 2.0 + (q.y - mid_y) * scale};
  };
  std::vector<SlidePoint> at;
  at.reserve(n);
  for (const SlidePoint& q : raw.points) at.push_back(place(q));

  EditableDrawing d;
  // The base circle is capped at the slide's standard diameter and at 0.8 of the placed spacing:
  // at 0.25 in per step it is at most 0.2 in, leaving a visible gap between neighbours. The letter
  // size shrinks in the same ratio.
  d.base_diameter_in = std::min(SLIDE_BASE_DIAMETER_IN, 0.8 * typical_step(raw.points) * scale);
  d.letter_pt = SLIDE_LETTER_PT * d.base_diameter_in / SLIDE_BASE_DIAMETER_IN;

  std::array<SlidePoint, 2> stub_ends{};
  std::array<SlidePoint, 2> outward{};
  std::array<SlidePoint, 2> label_centres{};
  // Stubs and end labels need two distinct ends, so shorter sequences get neither.
  if (n >= 2) {
    double mean_x = 0.0;
    for (const SlidePoint& q : at) mean_x += q.x;
    mean_x /= static_cast<double>(n);
    for (int which = 0; which < 2; ++which) {
      const int base = which == 0 ? 0 : static_cast<int>(n) - 1;
      const SlidePoint t = at[base];
      SlidePoint u;
      SlidePoint e;
      // With known tag targets the stub runs from the base to the placed tag.
      if (raw.tags) {
        e = place(which == 0 ? raw.tags->first : raw.tags->second);
        u = unit({e.x - t.x, e.y - t.y});
      } else {
        // Otherwise the stub first points horizontally away from the mean x of all bases; an end
        // exactly at the mean sends 5' left and 3' right.
        if (t.x - mean_x > 1e-6) {
          u = {1.0, 0.0};
        } else if (t.x - mean_x < -1e-6) {
          u = {-1.0, 0.0};
        } else {
          u = which == 0 ? SlidePoint{-1.0, 0.0} : SlidePoint{1.0, 0.0};
        }
        // The 3' end is handled second, so it can avoid the 5' label already recorded in
        // label_centres[0].
        u = free_label_direction(at, base, u, which == 1 ? &label_centres[0] : nullptr);
        e = {t.x + STUB_LENGTH_IN * u.x, t.y + STUB_LENGTH_IN * u.y};
      }
      label_centres[which] = label_centre(e, u);
      stub_ends[which] = e;
      outward[which] = u;
      // The stub is glued at its base only; a to_base of -1 leaves its outer end free.
      d.stubs.push_back({t, e, LINE_COLOR, 1.0, base, -1, which == 0 ? "5' end" : "3' end"});
    }
  }
  // Backbone segments are named with 1-based positions, so segment k joins bases k+1 and k+2.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    d.backbone.push_back({at[k], at[k + 1], LINE_COLOR, 1.0, static_cast<int>(k),
                          static_cast<int>(k + 1), fmt::format("Backbone {}-{}", k + 1, k + 2)});
  }
  // Partners are kept so that position numbers can also point away from a paired base.
  std::vector<int> partner(n, -1);
  for (const auto& [i, j] : pair_indices(p.dot_bracket)) {
    // Wobble pairs get the blue, thinner line; all other pairs red at 2 points.
    const bool wobble = is_wobble(p.sequence[i], p.sequence[j]);
    d.bonds.push_back({at[i], at[j], wobble ? WOBBLE_COLOR : CANONICAL_COLOR, wobble ? 1.6 : 2.0, i,
                       j, fmt::format("Pair {}-{}", i + 1, j + 1)});
    partner[i] = j;
    partner[j] = i;
  }
  for (const auto& [i, j] : source.tetrads) {
    // Tetrad pairs with an index outside the sequence are skipped rather than indexing past `at`.
    if (i < 0 || j < 0 || static_cast<std::size_t>(std::max(i, j)) >= n) continue;
    d.tetrads.push_back(
        {at[i], at[j], TETRAD_COLOR, 1.2, i, j, fmt::format("Tetrad {}-{}", i + 1, j + 1)});
  }
  for (std::size_t k = 0; k < n; ++k) {
    const std::string letter = upper_letter_at(p.sequence, k);
    // Each base is named by its letter and 1-based position; it is flagged only when the source
    // marked it, so editable_structure_drawing flags none.
    d.bases.push_back({at[k], letter, fmt::format("{}{}", letter, k + 1),
                       k < source.quadruplex.size() && source.quadruplex[k]});
  }
  if (n >= 2) {
    for (int which = 0; which < 2; ++which) {
      const SlidePoint u = unit(outward[which]);
      // The label box takes the same offset from the point past the stub's end that label_centre
      // assumed when choosing the direction.
      const SlidePoint lp{stub_ends[which].x + LABEL_GAP_IN * u.x,
                          stub_ends[which].y + LABEL_GAP_IN * u.y};
      d.labels.push_back(
          {{lp.x - 0.18, lp.y - 0.12, LABEL_WIDTH_IN, LABEL_HEIGHT_IN}, which == 0 ? "5'" : "3'"});
    }
  }
  // Position numbers beside every tenth base, on the side away from its neighbours.
  for (std::size_t k = 9; k < n; k += 10) {
    // Starting at index 9 numbers bases 10, 20, 30…; the offset sums vectors pointing from each
    // neighbour and the partner to the base.
    SlidePoint away{0.0, 0.0};
    for (const long m :
         {static_cast<long>(k) - 1, static_cast<long>(k) + 1, static_cast<long>(partner[k])}) {
      // An unpaired base's partner of -1 and neighbours past either end fail this test and add
      // nothing.
      if (m < 0 || static_cast<std::size_t>(m) >= n) continue;
      away.x += at[k].x - at[m].x;
      away.y += at[k].y - at[m].y;
    }
    // When the pulls cancel, the number goes above the base, since slide y grows downward.
    if (std::hypot(away.x, away.y) < 1e-9) away = {0.0, -1.0};
    const SlidePoint u = unit(away);
    const double reach = d.base_diameter_in / 2.0 + NUMBER_GAP_IN;
    const SlidePoint c{at[k].x + reach * u.x, at[k].y + reach * u.y};
    d.numbers.push_back({{c.x - NUMBER_WIDTH_IN / 2.0, c.y - NUMBER_HEIGHT_IN / 2.0,
                          NUMBER_WIDTH_IN, NUMBER_HEIGHT_IN},
                         std::to_string(k + 1)});
  }
  return d;
}

// The ellipse's connection site facing `toward` from `centre` (sites every 45 degrees from the
// top, anticlockwise on the slide) and the site's point.
std::pair<int, SlidePoint> facing_site(SlidePoint centre, SlidePoint toward, double radius) {
  // Sites are numbered from the top (0) turning anticlockwise on the slide. A target to the right
  // gives angle 0, (−90−0)/45 = −2, and −2 % 8 = −2, lifted by 8 to site 6, whose point lies at
  // the right of the rim.
  const double angle = std::atan2(toward.y - centre.y, toward.x - centre.x) * 180.0 / M_PI;
  int site = static_cast<int>(std::lround((-90.0 - angle) / 45.0)) % 8;
  // C++'s % keeps the sign of a negative dividend, hence the lift into 0–7.
  if (site < 0) site += 8;
  const double a = (-90.0 - 45.0 * site) * M_PI / 180.0;
  return {site, {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)}};
}

// The drawing as one group: lines glued to their bases' connection sites, then the bases (named
// by letter and position, on top of the lines' ends), the end labels and the position numbers.
void add_drawing(PptxDeck& deck, const EditableDrawing& d) {
  // The glue targets are computed before the ovals exist: the ovals follow the line_count
  // connectors, and base k is taken to receive id first_base_id + k.
  deck.begin_group("Structure");
  const int line_count =
      static_cast<int>(d.stubs.size() + d.backbone.size() + d.bonds.size() + d.tetrads.size());
  const int first_base_id = deck.next_shape_id() + line_count;
  const double r = d.base_diameter_in / 2.0;
  auto line = [&](const SlideLine& l) {
    SlidePoint from = l.from;
    SlidePoint to = l.to;
    Glue start;
    Glue end;
    // A glued end is moved from the base's centre to its rim site facing the other end, so the
    // line meets the oval's edge.
    if (l.from_base >= 0) {
      const auto [site, point] = facing_site(l.from, l.to, r);
      start = {first_base_id + l.from_base, site};
      from = point;
    }
    if (l.to_base >= 0) {
      const auto [site, point] = facing_site(l.to, l.from, r);
      end = {first_base_id + l.to_base, site};
      to = point;
    }
    deck.add_connector(from.x, from.y, to.x, to.y, l.color, l.width_pt, start, end, l.name);
  };
  std::for_each(d.stubs.begin(), d.stubs.end(), line);
  std::for_each(d.backbone.begin(), d.backbone.end(), line);
  std::for_each(d.bonds.begin(), d.bonds.end(), line);
  std::for_each(d.tetrads.begin(), d.tetrads.end(), line);
  // Bases come after every line, so the ovals sit on top of the lines' ends.
  for (const SlideBase& base : d.bases) {
    deck.add_oval({base.centre.x - r, base.centre.y - r, 2.0 * r, 2.0 * r},
                  base.quadruplex ? QUADRUPLEX_FILL : BASE_FILL,
                  base.quadruplex ? QUADRUPLEX_FILL : BASE_FILL, base.letter,
                  {.font = "Arial", .size_pt = d.letter_pt, .bold = true, .color = LETTER_COLOR},
                  {.zero_margins = true, .centred = true}, base.name);
  }
  for (const SlideEndLabel& label : d.labels) {
    deck.add_text_box(label.box, label.text,
                      {.font = "Arial", .size_pt = 10.0, .bold = true, .color = LETTER_COLOR},
                      label.text + " label");
  }
  for (const SlideEndLabel& number : d.numbers) {
    deck.add_text_box(number.box, number.text,
                      {.font = "Arial", .size_pt = 7.0, .bold = false, .color = NUMBER_COLOR},
                      "Position " + number.text, {.zero_margins = true, .centred = true});
  }
  deck.end_group();
}

}  // namespace

// ---- Texts ----------------------------------------------------------------------------------

std::string slide_title(const StructurePayload& payload, int number) {
  // An untitled payload is called "Structure N", with N its 1-based place in the export.
  return payload.title.empty() ? fmt::format("Structure {}", number) : payload.title;
}

// Four significant digits: 0.15 prints "0.15" and 0.00001 prints "1e-05".
std::string format_concentration(double molar) { return fmt::format("{:.4g}", molar); }

std::string export_metadata_text(const StructurePayload& p) {
  std::vector<std::string> items;
  // The no-break space keeps each value with its unit when the box wraps.
  const std::string nb = NO_BREAK_SPACE;
  items.push_back(fmt::format("Delta G: {:+.2f}{}kcal/mol", p.dg_kcal_mol, nb));
  // A delta of zero or less prints as "0.00", so the minimum-energy structure never shows a sign
  // or a negative zero.
  items.push_back(p.delta_from_mfe_kcal_mol > 0.0 ? fmt::format("Delta from MFE: +{:.2f}{}kcal/mol",
                                                                p.delta_from_mfe_kcal_mol, nb)
                                                  : "Delta from MFE: 0.00" + nb + "kcal/mol");
  if (p.boltzmann_probability) {
    items.push_back(
        fmt::format("Estimated probability: {:.1f}%", *p.boltzmann_probability * 100.0));
  }
  if (p.cumulative_probability) {
    items.push_back(
        fmt::format("Cumulative probability: {:.1f}%", *p.cumulative_probability * 100.0));
  }
  if (p.temp_c) items.push_back(fmt::format("Temperature: {:.1f}{}C", *p.temp_c, nb));
  if (p.na_m) items.push_back("Na+: " + format_concentration(*p.na_m) + nb + "M");
  if (p.mg_m) items.push_back("Mg2+: " + format_concentration(*p.mg_m) + nb + "M");
  if (p.k_m) items.push_back("K+: " + format_concentration(*p.k_m) + nb + "M");
  if (p.ca_m) items.push_back("Ca2+: " + format_concentration(*p.ca_m) + nb + "M");
  if (!p.engine_name.empty()) items.push_back("Engine: " + p.engine_name);

  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += METADATA_SEPARATOR;
    text += items[i];
  }
  // A sequence found in the reference library gets one extra line naming the known structure and
  // warning that the prediction is a free fold.
  if (const auto known = lookup(p.sequence)) {
    text += "\nKnown structure: " + known->name + " — " + known->known_motif + " (" +
            known->binding_state + "); predicted FREE fold, reference/bound structure may differ.";
  }
  return text;
}

std::string export_sequence_text(const StructurePayload& p) {
  std::string text = fmt::format("Original sequence ({} nt)\n{}\n\nDot-bracket\n{}",
                                 p.sequence.size(), p.sequence, p.dot_bracket);
  // The G4 report is built only when the dot-bracket carries '+' or '~' marks and matches the
  // sequence in length.
  const bool marked = p.dot_bracket.find_first_of("+~") != std::string::npos;
  if (marked && p.sequence.size() == p.dot_bracket.size()) {
    // In the payload's buffer, so that the report names the topology and cation of the title.
    const std::vector<G4Region> regions =
        find_g4_regions(p.dot_bracket, p.sequence, {.buffer = payload_buffer(p)});
    if (!regions.empty()) {
      const std::string block = build_g4_text_report(p.sequence, p.dot_bracket, regions);
      if (!block.empty()) text += "\n\n" + block;
    }
  }
  return text;
}

std::string slide_sequence_text(const StructurePayload& p) {
  // The slide's text is the same as the export text, but with the sequence and dot-bracket cut to
  // SEQUENCE_LINE_CHARS per line.
  std::string text = fmt::format("Original sequence ({} nt)\n{}\n\nDot-bracket\n{}",
                                 p.sequence.size(), joined(chunks(p.sequence, SEQUENCE_LINE_CHARS)),
                                 joined(chunks(p.dot_bracket, SEQUENCE_LINE_CHARS)));
  const std::string full = export_sequence_text(p);
  // The first blank line after the dot-bracket opens the G4 block, if there is one; without it
  // nothing is appended.
  const std::size_t block = full.find("\n\n", full.find("Dot-bracket"));
  if (block != std::string::npos) text += full.substr(block);
  return text;
}

std::string speaker_notes(const StructurePayload& p, const std::string& record_name) {
  std::vector<std::string> lines;
  if (!record_name.empty()) lines.push_back("Record: " + record_name);
  if (!p.title.empty()) lines.push_back("Card: " + p.title);
  lines.push_back(fmt::format("Sequence ({} nt): {}", p.sequence.size(), p.sequence));
  lines.push_back("Dot-bracket: " + p.dot_bracket);
  std::string energy = fmt::format("Delta G: {:+.2f} kcal/mol", p.dg_kcal_mol);
  if (p.delta_from_mfe_kcal_mol > 0.0) {
    energy += fmt::format(" (+{:.2f} kcal/mol from the MFE)", p.delta_from_mfe_kcal_mol);
  }
  lines.push_back(energy);
  std::vector<std::string> buffer;
  if (p.temp_c) buffer.push_back(fmt::format("{:.1f} C", *p.temp_c));
  // Only the ions the payload records are listed; the buffer line is left out when none is
  // recorded and no temperature either.
  for (const auto& [ion, value] : {std::pair{"Na+", p.na_m}, std::pair{"Mg2+", p.mg_m},
                                   std::pair{"K+", p.k_m}, std::pair{"Ca2+", p.ca_m}}) {
    if (value) buffer.push_back(std::string(ion) + " " + format_concentration(*value) + " M");
  }
  if (!buffer.empty()) {
    std::string b = "Buffer: ";
    for (std::size_t k = 0; k < buffer.size(); ++k) b += (k > 0 ? ", " : "") + buffer[k];
    lines.push_back(b);
  }
  lines.push_back("Engine: " +
                  (p.engine_name.empty() ? std::string("not recorded") : p.engine_name));
  return joined(lines);
}

// ---- The editable drawing --------------------------------------------------------------------

double editable_drawing_scale(const StructurePayload& payload) {
  // Callers can take the smallest of these over several payloads and pass it to
  // editable_structure_drawing to share one scale.
  return fitting_scale(raw_layout(payload));
}

EditableDrawing editable_structure_drawing(const StructurePayload& payload,
                                           std::optional<double> scale) {
  // No scene is consulted, so this drawing has no tetrad bonds or quadruplex fill.
  return drawing_of(SlideSource{payload, {}, {}}, scale);
}

// ---- Pages ------------------------------------------------------------------------------------

namespace {

QRectF page_structure_rect(int width, int height) {
  // The structure area starts below the title and metadata (y 220), ends 30 pixels above the
  // bottom, and stops 20 pixels left of the sequence column at width − 560.
  return QRectF(60, 220, width - 640, height - 250);
}

// Scene pixels per backbone step.
double scene_step(const StructureScene& scene) {
  std::vector<SlidePoint> points;
  // The scene's own positions in pixels, so the result is scene pixels per step.
  for (const Point2D& q : scene.current_positions()) points.push_back({q.x, q.y});
  return typical_step(points);
}

// Target pixels per scene pixel that fit the scene's drawing into the target.
double fitted_zoom(const StructureScene& scene, const QRectF& target) {
  // The fit is the tighter of the two ratios, so the whole drawing stays inside the target.
  const QRectF b = drawing_bounds(scene);
  return std::min(target.width() / b.width(), target.height() / b.height());
}

// The pages' pixels per backbone step: for every payload, the smallest over the payloads of
// its sequence, so that the cards of one sequence are drawn at one scale.
std::vector<double> shared_page_steps(const std::vector<StructurePayload>& payloads,
                                      const ExportOptions& options, int width, int height) {
  // Each payload's value is target pixels per step when fitted alone; the minimum per sequence
  // wins. Two cards of one sequence fitting at 12 and 9 px per step both get 9.
  const QRectF rect = page_structure_rect(width, height);
  std::map<std::string, double> best;
  for (const StructurePayload& payload : payloads) {
    const auto scene = page_scene(payload, options);
    const double v = fitted_zoom(*scene, rect) * scene_step(*scene);
    // emplace keeps the first value for a repeated sequence; later payloads lower it with min.
    auto [it, fresh] = best.emplace(payload.sequence, v);
    if (!fresh) it->second = std::min(it->second, v);
  }
  std::vector<double> steps;
  for (const StructurePayload& payload : payloads) steps.push_back(best.at(payload.sequence));
  return steps;
}

std::optional<double> step_of(const std::vector<double>& steps, std::size_t k) {
  // An empty list (drawing-only export) gives no shared scale.
  return k < steps.size() ? std::optional<double>(steps[k]) : std::nullopt;
}

}  // namespace

QSizeF drawing_size(const StructurePayload& payload, const ExportOptions& options) {
  // The padded bounds of the page scene in scene pixels, which drawing-only exports use as their
  // image size at 96 dpi.
  return drawing_bounds(*page_scene(payload, options)).size();
}

void paint_drawing(QPainter& painter, const StructurePayload& payload, const QRectF& target,
                   const ExportOptions& options) {
  auto scene = page_scene(payload, options);
  render_fitted(painter, *scene, target);
}

void paint_page(QPainter& painter, const StructurePayload& payload, int width, int height,
                const ExportOptions& options, const std::string& record_name,
                std::optional<double> px_per_step) {
  // The structure first: a scene error leaves the page unpainted.
  auto scene = page_scene(payload, options);
  // The shared scale applies only when given; otherwise the structure is fitted to the whole area.
  QRectF structure_rect = page_structure_rect(width, height);
  if (px_per_step) {
    // Drawn at the shared scale (never larger than fits), centred in its area.
    const double zoom =
        std::min(fitted_zoom(*scene, structure_rect), *px_per_step / scene_step(*scene));
    const QSizeF size = drawing_bounds(*scene).size() * zoom;
    structure_rect =
        QRectF(structure_rect.center().x() - size.width() / 2.0,
               structure_rect.center().y() - size.height() / 2.0, size.width(), size.height());
  }

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.fillRect(QRectF(0, 0, width, height), Qt::white);

  painter.setFont(page_font("Segoe UI", 34, true, QFont::SansSerif));
  painter.setPen(QColor(QStringLiteral("#195f63")));
  const QString title =
      to_qstring(record_name.empty() ? payload.title : record_name + " — " + payload.title);
  // The title band spans 30–82 pixels, and the metadata below it 92–212, above the structure area.
  painter.drawText(QRectF(52, 30, width - 104, 52), Qt::AlignLeft | Qt::AlignTop, title);

  // Long sequences and dot-brackets have no spaces: break them anywhere rather than let them
  // run off the page.
  QTextOption wrap(Qt::AlignLeft | Qt::AlignTop);
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  painter.setFont(page_font("Segoe UI", 20, false, QFont::SansSerif));
  painter.setPen(QColor(QStringLiteral("#303e41")));
  painter.drawText(QRectF(52, 92, width - 104, 120), to_qstring(export_metadata_text(payload)),
                   wrap);
  QFont mono = page_font("Consolas", 19, false, QFont::Monospace);
  // The fallback families cover systems without Consolas.
  mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                    QStringLiteral("Liberation Mono"), QStringLiteral("Courier New")});
  painter.setFont(mono);
  // The sequence column's rectangle matches the top and height of the structure area.
  painter.drawText(QRectF(width - 560, 220, 520, height - 250),
                   to_qstring(slide_sequence_text(payload)), wrap);

  // The structure is painted last, above the texts.
  render_fitted(painter, *scene, structure_rect);
  painter.restore();
}

QImage render_page_image(const StructurePayload& payload, int width, int height,
                         const ExportOptions& options, const std::string& record_name,
                         std::optional<double> px_per_step) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  paint_page(painter, payload, width, height, options, record_name, px_per_step);
  painter.end();
  return image;
}

// One file keeps the target name as given. Several get a two-digit counter: "out/fold.png" with 3
// payloads gives out/fold_01.png, out/fold_02.png and out/fold_03.png, and a target without a
// suffix gets ".png".
QStringList png_output_paths(const QString& target, std::size_t count) {
  if (count == 1) return {target};
  const QFileInfo info(target);
  const QString suffix =
      info.suffix().isEmpty() ? QStringLiteral(".png") : QStringLiteral(".") + info.suffix();
  const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
  QStringList paths;
  for (std::size_t k = 1; k <= count; ++k) {
    const QString name = stem + QStringLiteral("_%1").arg(k, 2, 10, QLatin1Char('0')) + suffix;
    // A bare relative name stays bare rather than gaining "./", unless the target itself began
    // with "./".
    paths << (info.path() == QStringLiteral(".") && !target.startsWith(QStringLiteral("./"))
                  ? name
                  : info.path() + QLatin1Char('/') + name);
  }
  return paths;
}

// ---- Exporters --------------------------------------------------------------------------------

namespace {

// The drawing alone at `dpi` (96: one pixel per layout pixel), transparent around it.
QImage render_drawing_image(const StructurePayload& payload, const ExportOptions& options) {
  // The zoom turns scene pixels (96 per inch) into the requested dpi; a dpi below 1 zooms as if it
  // were 1.
  const double zoom = std::max(options.dpi, 1) / 96.0;
  const QSizeF size = drawing_size(payload, options) * zoom;
  QImage image(std::max(1, static_cast<int>(std::ceil(size.width()))),
               std::max(1, static_cast<int>(std::ceil(size.height()))),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // PNG records resolution per metre: 300 dpi becomes 300 / 0.0254 ≈ 11811.
  image.setDotsPerMeterX(static_cast<int>(std::lround(options.dpi / 0.0254)));
  image.setDotsPerMeterY(static_cast<int>(std::lround(options.dpi / 0.0254)));
  QPainter painter(&image);
  paint_drawing(painter, payload, QRectF(QPointF(0, 0), QSizeF(image.size())), options);
  painter.end();
  return image;
}

// SVG for every reader: the size in pixels (the generator writes millimetres of its own
// resolution) and a generic family after every font, for machines without it.
QByteArray portable_svg(QByteArray svg, QSizeF size) {
  QString text = QString::fromUtf8(svg);
  // Only the first width and height in the opening <svg> tag are replaced; the lazy prefix stops
  // each match inside that tag.
  static const QRegularExpression width(QStringLiteral("(<svg[^>]*?)width=\"[^\"]*\""));
  static const QRegularExpression height(QStringLiteral("(<svg[^>]*?)height=\"[^\"]*\""));
  text.replace(width, QStringLiteral("\\1width=\"%1px\"").arg(std::ceil(size.width())));
  text.replace(height, QStringLiteral("\\1height=\"%1px\"").arg(std::ceil(size.height())));
  // The capture stops at a quote or comma, so a family attribute already listing fallbacks does
  // not match and is left as it is.
  static const QRegularExpression family(QStringLiteral("font-family=\"([^\",]*)\""));
  QString out;
  qsizetype last = 0;
  auto it = family.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    const QString name = m.captured(1);
    // Names that look monospaced get the generic "monospace"; all others get "sans-serif".
    const bool mono = name.contains(QStringLiteral("Consolas")) ||
                      name.contains(QStringLiteral("Mono")) ||
                      name.contains(QStringLiteral("Courier"));
    // The text is rebuilt piece by piece: the part before each match, then the rewritten
    // attribute, then the tail after the last match.
    out += text.mid(last, m.capturedStart() - last);
    out += QStringLiteral("font-family=\"%1, %2\"")
               .arg(name, mono ? QStringLiteral("monospace") : QStringLiteral("sans-serif"));
    last = m.capturedEnd();
  }
  out += text.mid(last);
  return out.toUtf8();
}

}  // namespace

void export_payloads_to_pptx(const std::vector<StructurePayload>& payloads, const QString& path,
                             const ExportOptions& options) {
  require_payloads(payloads);
  // Every card of one sequence is drawn at the same scale, so that they compare side by side.
  std::vector<SlideSource> sources;
  std::map<std::string, double> scales;
  // Scales are computed from the slide source's payload, so a quadruplex uses the scene positions
  // the slide will draw.
  for (const StructurePayload& payload : payloads) {
    sources.push_back(slide_source(payload, options));
    const double scale = fitting_scale(raw_layout(sources.back().payload));
    auto [it, fresh] = scales.emplace(payload.sequence, scale);
    if (!fresh) it->second = std::min(it->second, scale);
  }
  PptxDeck deck(SLIDE_WIDTH_IN, SLIDE_HEIGHT_IN);
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    const StructurePayload& payload = payloads[k];
    const std::string name = record_name_of(options, k);
    deck.add_slide();
    deck.add_text_box(TITLE_BOX, titled(payload, static_cast<int>(k) + 1, name),
                      {.font = "Arial", .size_pt = 20, .bold = true, .color = TITLE_COLOR},
                      "Title");
    deck.add_text_box(METADATA_BOX, export_metadata_text(payload),
                      {.font = "Arial", .size_pt = 11, .bold = false, .color = METADATA_COLOR},
                      "Metadata");
    // Each drawing uses the smallest fitting scale of its sequence, so no card of that sequence
    // overflows its area.
    add_drawing(deck, drawing_of(sources[k], scales.at(payload.sequence)));
    deck.add_text_box(SEQUENCE_BOX, slide_sequence_text(payload),
                      {.font = MONO_FONT, .size_pt = 10, .bold = false, .color = SEQUENCE_COLOR},
                      "Sequence");
    deck.set_notes(speaker_notes(payload, name));
  }
  // The deck is written in one step only after every slide has been built, so a failing slide
  // writes nothing.
  write_file_atomically(path.toStdString(), deck.to_bytes());
}

QStringList export_payloads_to_png(const std::vector<StructurePayload>& payloads,
                                   const QString& path, const ExportOptions& options) {
  require_payloads(payloads);
  const QStringList paths = png_output_paths(path, payloads.size());
  // Drawing-only images are sized to the drawing itself and need no shared page scale.
  const std::vector<double> steps =
      options.drawing_only ? std::vector<double>{}
                           : shared_page_steps(payloads, options, PAGE_WIDTH_PX, PAGE_HEIGHT_PX);
  // Every page is written before any is renamed into place, so a failure leaves none.
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    const QImage page = options.drawing_only
                            ? render_drawing_image(payloads[k], options)
                            : render_page_image(payloads[k], PAGE_WIDTH_PX, PAGE_HEIGHT_PX, options,
                                                record_name_of(options, k), step_of(steps, k));
    MemoryDevice encoded;
    // Encoding into memory: a failure throws before any file has been written.
    if (!page.save(encoded.device(), "PNG")) {
      throw std::runtime_error("cannot write " + paths[static_cast<int>(k)].toStdString() +
                               ": PNG encoding failed");
    }
    files.emplace_back(paths[static_cast<int>(k)].toStdString(), encoded.bytes());
  }
  write_files_atomically(files);
  return paths;
}

void export_payloads_to_pdf(const std::vector<StructurePayload>& payloads, const QString& path,
                            const ExportOptions& options) {
  require_payloads(payloads);
  MemoryDevice file;
  {
    // The writer lives in this block, so it is destroyed before the buffer's bytes are read.
    QPdfWriter writer(file.device());
    writer.setCreator(QStringLiteral("Tessarin"));
    writer.setTitle(QStringLiteral("Tessarin structures"));
    writer.setPageSize(
        QPageSize(options.page_size == PageSize::A4 ? QPageSize::A4 : QPageSize::Letter));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(PDF_RESOLUTION_DPI);
    QPainter painter;
    // begin can fail, for example when the device cannot be written, and is checked before any
    // painting.
    if (!painter.begin(&writer)) {
      throw std::runtime_error("cannot write " + path.toStdString() + ": PDF writer failed");
    }
    try {
      // The page laid out 1600 pixels wide at the paper's aspect and scaled onto it; texts
      // and the structure stay vectors (selectable, sharp at any zoom).
      const QRect paintable = writer.pageLayout().paintRectPixels(writer.resolution());
      // The page is laid out PDF_PAGE_WIDTH_PX wide and scaled onto the paintable area. The layout
      // height follows the paper's aspect, so the page fills the sheet.
      const double zoom = paintable.width() / double(PDF_PAGE_WIDTH_PX);
      const int page_height = static_cast<int>(std::lround(paintable.height() / zoom));
      painter.scale(zoom, zoom);
      const std::vector<double> steps =
          shared_page_steps(payloads, options, PDF_PAGE_WIDTH_PX, page_height);
      for (std::size_t k = 0; k < payloads.size(); ++k) {
        // Every page after the first needs a new page first; the painter already stands on page
        // one.
        if (k > 0 && !writer.newPage()) throw std::runtime_error("PDF writer failed");
        paint_page(painter, payloads[k], PDF_PAGE_WIDTH_PX, page_height, options,
                   record_name_of(options, k), step_of(steps, k));
      }
    } catch (...) {
      // The painter is ended before the exception propagates, so the writer is not left mid-page.
      painter.end();
      throw;
    }
    if (!painter.end()) {
      throw std::runtime_error("cannot write " + path.toStdString() + ": PDF writer failed");
    }
  }
  write_file_atomically(path.toStdString(), file.bytes());
}

QStringList export_payloads_to_svg(const std::vector<StructurePayload>& payloads,
                                   const QString& path, const ExportOptions& options) {
  require_payloads(payloads);
  QStringList paths = png_output_paths(path, payloads.size());
  // When several files get the default ".png" from png_output_paths, its last four characters are
  // swapped for ".svg". A single target, or one with its own suffix, is kept as given.
  if (payloads.size() > 1 && QFileInfo(path).suffix().isEmpty())
    for (QString& p : paths) p.replace(p.size() - 4, 4, QStringLiteral(".svg"));
  const std::vector<double> steps =
      options.drawing_only ? std::vector<double>{}
                           : shared_page_steps(payloads, options, PAGE_WIDTH_PX, PAGE_HEIGHT_PX);
  // Every page is written before any is renamed into place, so a failure leaves none.
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    const QSizeF size = options.drawing_only ? drawing_size(payloads[k], options)
                                             : QSizeF(PAGE_WIDTH_PX, PAGE_HEIGHT_PX);
    MemoryDevice file;
    QSvgGenerator generator;
    generator.setOutputDevice(file.device());
    // A view box equal to the size makes one SVG unit one layout pixel; portable_svg then writes
    // that size in pixels.
    generator.setSize(size.toSize());
    generator.setViewBox(QRectF(QPointF(0, 0), size));
    generator.setTitle(to_qstring(payloads[k].title));
    generator.setDescription(QStringLiteral("Tessarin structure"));
    QPainter painter;
    if (!painter.begin(&generator))
      throw std::runtime_error("cannot write " + paths[static_cast<int>(k)].toStdString() +
                               ": SVG writer failed");
    try {
      if (options.drawing_only) {
        paint_drawing(painter, payloads[k], QRectF(QPointF(0, 0), size), options);
      } else {
        paint_page(painter, payloads[k], PAGE_WIDTH_PX, PAGE_HEIGHT_PX, options,
                   record_name_of(options, k), step_of(steps, k));
      }
    } catch (...) {
      painter.end();
      throw;
    }
    if (!painter.end())
      throw std::runtime_error("cannot write " + paths[static_cast<int>(k)].toStdString() +
                               ": SVG writer failed");
    // Every file is encoded and post-processed in memory; write_files_atomically then puts them in
    // place together.
    files.emplace_back(paths[static_cast<int>(k)].toStdString(),
                       portable_svg(QByteArray::fromStdString(file.bytes()), size).toStdString());
  }
  write_files_atomically(files);
  return paths;
}

}  // namespace coilwork::gui
