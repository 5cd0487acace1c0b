#include "coilwork/gui/g4/g4_cartoon.hpp"

#include "coilwork/atomic_file.hpp"
#include "coilwork/layout/g4_model.hpp"

#include <QBrush>
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStringList>
#include <QSvgGenerator>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <stdexcept>

namespace coilwork::gui {
namespace {

constexpr double SCENE_PAD = 12.0;
// Loop discs keep this far from the guanine discs' centres.
constexpr double LOOP_CLEARANCE = G4_CARTOON_G_RADIUS + G4_CARTOON_LOOP_RADIUS + 6.0;

QFont cartoon_font(double point_size, bool bold = true) {
  QFont font(QStringLiteral("Segoe UI"));
  font.setPointSizeF(point_size);
  font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
  return font;
}

QPen pen(const char* colour, double width, Qt::PenStyle style = Qt::SolidLine) {
  QPen p{QColor(colour)};
  p.setWidthF(width);
  p.setStyle(style);
  return p;
}

// Moves `from` a distance d towards `to`; stays when the two are (nearly) coincident or not
// farther apart than d.
QPointF shrink_towards(QPointF from, QPointF to, double d) {
  const QPointF delta = to - from;
  const double length = std::hypot(delta.x(), delta.y());
  if (length < 1e-6 || length <= d) return from;
  return from + delta * (d / length);
}

// The part of a width x height target that a source keeping its aspect ratio fills, centred
// (QGraphicsScene::render scales but anchors at the top left).
QRectF centred_target(const QRectF& source, int width, int height) {
  if (source.width() <= 0.0 || source.height() <= 0.0) return QRectF(0, 0, width, height);
  const double scale = std::min(width / source.width(), height / source.height());
  const double w = source.width() * scale;
  const double h = source.height() * scale;
  return QRectF((width - w) / 2.0, (height - h) / 2.0, w, h);
}

}  // namespace

std::string cartoon_topology_word(const std::string& topology) {
  std::size_t first = 0;
  std::size_t last = topology.size();
  while (first < last && std::isspace(static_cast<unsigned char>(topology[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(topology[last - 1]))) --last;
  std::string word = topology.substr(first, last - first);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "parallel" || word == "antiparallel" || word == "hybrid" || word == "ambiguous") {
    return word;
  }
  return "parallel";
}

G4CartoonScene::G4CartoonScene(const G4Region& region, std::string_view sequence,
                               const std::string& mode, const CartoonOptions& options,
                               QObject* parent)
    : QGraphicsScene(parent), region_(region), sequence_(sequence), mode_(mode), options_(options) {
  if (mode != "side" && mode != "axial" && mode != "oblique") {
    throw std::invalid_argument("unknown cartoon mode: '" + mode + "'");
  }
  if (static_cast<int>(sequence.size()) < region.end) {
    throw std::invalid_argument("sequence is shorter than the G4 region asked to be drawn");
  }
  setBackgroundBrush(QColor(QString::fromStdString(options_.background)));
  if (mode == "side") {
    build_side();
  } else if (mode == "oblique") {
    build_oblique();
  } else {
    build_axial();
  }
  setSceneRect(itemsBoundingRect().adjusted(-SCENE_PAD, -SCENE_PAD, SCENE_PAD, SCENE_PAD));
}

// --- Common pieces ---------------------------------------------------------------------------

void G4CartoonScene::add_nucleotide(QPointF centre, double radius, const QString& letter,
                                    int position, bool guanine) {
  auto* disc = addEllipse(centre.x() - radius, centre.y() - radius, 2.0 * radius, 2.0 * radius,
                          pen(guanine ? G4_CARTOON_G_BORDER : G4_CARTOON_LOOP_BORDER, 1.2),
                          QBrush(QColor(guanine ? G4_CARTOON_G_FILL : G4_CARTOON_LOOP_FILL)));
  disc->setZValue(2.0);
  auto* text = addSimpleText(letter, cartoon_font(guanine ? 10.0 : 8.0));
  text->setBrush(QColor(guanine ? G4_CARTOON_G_TEXT : G4_CARTOON_LOOP_TEXT));
  const QRectF box = text->boundingRect();
  text->setPos(centre.x() - box.width() / 2.0, centre.y() - box.height() / 2.0);
  text->setZValue(3.0);
  discs_.push_back({centre, radius, position});
}

void G4CartoonScene::place_numbers() {
  if (!options_.show_positions) return;
  std::vector<QRectF> taken = reserved_;
  for (const Numbered& d : discs_) {
    taken.emplace_back(d.centre.x() - d.radius - 1.0, d.centre.y() - d.radius - 1.0,
                       2.0 * d.radius + 2.0, 2.0 * d.radius + 2.0);
  }
  for (const Numbered& d : discs_) {
    auto* number = addSimpleText(QString::number(d.position), cartoon_font(7.0, false));
    number->setBrush(QColor("#5a5a5a"));
    number->setZValue(4.0);
    const QRectF box = number->boundingRect();
    const double gap = d.radius + 2.0;
    // Right first, then round the disc; the first spot that covers nothing wins.
    const std::array<QPointF, 8> spots{
        {QPointF(gap, -box.height() / 2.0), QPointF(-gap - box.width(), -box.height() / 2.0),
         QPointF(gap * 0.75, -gap * 0.75 - box.height()), QPointF(gap * 0.75, gap * 0.75),
         QPointF(-gap * 0.75 - box.width(), -gap * 0.75 - box.height()),
         QPointF(-gap * 0.75 - box.width(), gap * 0.75),
         QPointF(-box.width() / 2.0, -gap - box.height()), QPointF(-box.width() / 2.0, gap)}};
    QPointF chosen = d.centre + spots[0];
    for (const QPointF& offset : spots) {
      const QRectF rect(d.centre + offset, box.size());
      if (std::none_of(taken.begin(), taken.end(),
                       [&](const QRectF& t) { return t.intersects(rect); })) {
        chosen = d.centre + offset;
        break;
      }
    }
    number->setPos(chosen);
    taken.emplace_back(chosen, box.size());
  }
}

void G4CartoonScene::add_arrow(QPointF from, QPointF to) {
  addLine(QLineF(from, to), pen(G4_CARTOON_BACKBONE, G4_CARTOON_BACKBONE_WIDTH));
  reserved_.push_back(QRectF(from, to).normalized().adjusted(-5.0, -2.0, 5.0, 2.0));
  const QPointF d = to - from;
  const double length = std::hypot(d.x(), d.y());
  const QPointF u = length > 1e-9 ? d / length : QPointF(0.0, -1.0);
  const QPointF normal(-u.y(), u.x());
  const QPolygonF head{{to, to - u * 7.0 + normal * 5.0, to - u * 7.0 - normal * 5.0}};
  addPolygon(head, pen(G4_CARTOON_BACKBONE, G4_CARTOON_BACKBONE_WIDTH),
             QBrush(QColor(G4_CARTOON_BACKBONE)));
}

void G4CartoonScene::add_centred_text(const QString& text, QPointF centre, double point_size,
                                      const char* colour) {
  auto* item = addSimpleText(text, cartoon_font(point_size));
  item->setBrush(QColor(colour));
  const QRectF box = item->boundingRect();
  item->setPos(centre.x() - box.width() / 2.0, centre.y() - box.height() / 2.0);
}

void G4CartoonScene::add_text_below(const QString& text, double x, double top, double point_size,
                                    bool bold, const char* colour) {
  auto* item = addSimpleText(text, cartoon_font(point_size, bold));
  item->setBrush(QColor(colour));
  item->setPos(x - item->boundingRect().width() / 2.0, top);
}

// --- Side and oblique views ------------------------------------------------------------------

void G4CartoonScene::build_side() { build_stack(false); }
void G4CartoonScene::build_oblique() { build_stack(true); }

void G4CartoonScene::build_stack(bool oblique) {
  const layout::G4Model model = layout::g4_model(region_);
  const layout::G4Projection projection =
      oblique ? layout::G4Projection{.mode = "oblique",
                                     .track_dx = G4_CARTOON_OBLIQUE_TRACK_DX,
                                     .tier_dy = G4_CARTOON_OBLIQUE_TIER_DY,
                                     .depth_dx = G4_CARTOON_OBLIQUE_DEPTH_X,
                                     .depth_dy = G4_CARTOON_OBLIQUE_DEPTH_Y,
                                     .loop_rise = 26.0,
                                     .loop_rise_per_nt = 12.0,
                                     .clearance = LOOP_CLEARANCE}
              : layout::G4Projection{.mode = "flat",
                                     .track_dx = G4_CARTOON_TRACK_DX,
                                     .tier_dy = G4_CARTOON_TIER_DY,
                                     .loop_rise = 22.0,
                                     .loop_rise_per_nt = 11.0,
                                     .clearance = LOOP_CLEARANCE};
  const layout::G4Drawing drawing = layout::project_g4(model, projection);
  const int tiers = model.tiers;
  // The top tier of the side view at y = 70, its left column at x = 38, as before the model.
  const QPointF origin(G4_CARTOON_MARGIN + (oblique ? G4_CARTOON_G_RADIUS : 0.0),
                       G4_CARTOON_MARGIN + 18.0 + G4_CARTOON_G_RADIUS +
                           (oblique ? G4_CARTOON_OBLIQUE_DEPTH_Y : 0.0));
  auto at = [&](layout::Point2D p) { return origin + QPointF(p.x, p.y); };
  std::map<int, QPointF> where;
  for (const auto& [index, p] : drawing.guanines) where[index] = at(p);
  // Which strand and corner each guanine has.
  std::array<QPointF, 4> low{}, high{};
  for (int s = 0; s < 4; ++s) {
    low[s] = where.at(model.tetrads[0][s]);
    high[s] = where.at(model.tetrads[tiers - 1][s]);
  }

  // Tetrads: a plane across the side view, a dashed Hoogsteen cycle round the oblique box.
  const double overhang = 0.6 * G4_CARTOON_G_RADIUS;
  const double pull = G4_CARTOON_G_RADIUS + 1.5;
  for (int t = 0; t < tiers; ++t) {
    if (!oblique) {
      double left = 1e18, right = -1e18;
      for (int s = 0; s < 4; ++s) {
        left = std::min(left, where.at(model.tetrads[t][s]).x());
        right = std::max(right, where.at(model.tetrads[t][s]).x());
      }
      const double y = where.at(model.tetrads[t][0]).y();
      addLine(QLineF(left - overhang, y, right + overhang, y),
              pen(G4_CARTOON_TETRAD_LINE, G4_CARTOON_TETRAD_LINE_WIDTH));
      continue;
    }
    std::array<QPointF, 4> corner_point{};
    for (int s = 0; s < 4; ++s) corner_point[model.corner[s]] = where.at(model.tetrads[t][s]);
    for (int c = 0; c < 4; ++c) {
      const QPointF a = corner_point[c];
      const QPointF b = corner_point[(c + 1) % 4];
      addLine(QLineF(shrink_towards(a, b, pull), shrink_towards(b, a, pull)),
              pen(G4_CARTOON_HBOND, 0.7 * G4_CARTOON_HBOND_WIDTH, Qt::DashLine));
    }
  }
  // Strands: the backbone through each column, and an arrow beside it the way it runs.
  const double arrow_dx = G4_CARTOON_G_RADIUS + 7.0;
  for (int s = 0; s < 4; ++s) {
    if (oblique) {
      addLine(QLineF(low[s], high[s]), pen(G4_CARTOON_BACKBONE, G4_CARTOON_BACKBONE_WIDTH));
    }
    const bool up = model.strand_directions[s] == "up";
    const QPointF side(-arrow_dx, 0.0);
    const QPointF tail = (up ? low[s] : high[s]) + side + QPointF(0.0, up ? 6.0 : -6.0);
    const QPointF head = (up ? high[s] : low[s]) + side + QPointF(0.0, up ? -10.0 : 10.0);
    add_arrow(tail, head);
  }
  // Loops along their curves, behind the discs.
  for (int l = 0; l < 3; ++l) {
    const auto& curve = drawing.loops[l].curve;
    QPainterPath path(at(curve[0]));
    path.cubicTo(at(curve[1]), at(curve[2]), at(curve[3]));
    const bool behind = oblique && model.loops[l].from_corner >= 2 && model.loops[l].to_corner >= 2;
    auto* item = addPath(path,
                         pen(G4_CARTOON_LOOP_BORDER, G4_CARTOON_BACKBONE_WIDTH,
                             behind ? Qt::DashLine : Qt::SolidLine),
                         Qt::NoBrush);
    item->setZValue(-1.0);
  }
  for (int t = 0; t < tiers; ++t) {
    for (int s = 0; s < 4; ++s) {
      const int g = model.tetrads[t][s];
      add_nucleotide(where.at(g), G4_CARTOON_G_RADIUS, QStringLiteral("G"), g + 1, true);
    }
  }
  auto letter = [&](int index) { return QString(QChar::fromLatin1(sequence_[index])); };
  for (int l = 0; l < 3; ++l) {
    const auto& bases = model.loops[l].bases;
    for (std::size_t k = 0; k < bases.size(); ++k) {
      add_nucleotide(at(drawing.loops[l].bases[k]), G4_CARTOON_LOOP_RADIUS, letter(bases[k]),
                     bases[k] + 1, false);
    }
  }
  for (const auto* extra : {&drawing.lead, &drawing.trail}) {
    for (const auto& [index, p] : *extra) {
      add_nucleotide(at(p), G4_CARTOON_LOOP_RADIUS, letter(index), index + 1, false);
    }
  }

  // 5' and 3' where the chain enters and leaves: below a bottom end, above a top end, in the
  // first spot round it that covers no disc.
  const QPointF first = drawing.lead.empty() ? low[0] : at(drawing.lead.front().second);
  const QPointF last = drawing.trail.empty() ? (model.three_prime_face == "top" ? high[3] : low[3])
                                             : at(drawing.trail.back().second);
  const double mid_x = (low[0].x() + low[1].x() + low[2].x() + low[3].x()) / 4.0;
  auto end_label = [&](const QString& text, QPointF end, bool below) {
    auto* item = addSimpleText(text, cartoon_font(10.0));
    item->setBrush(QColor(G4_CARTOON_AXIS_LABEL));
    const QSizeF size = item->boundingRect().size();
    const double side = end.x() < mid_x ? -1.0 : 1.0;
    const double v = below ? 1.0 : -1.0;
    const double reach = G4_CARTOON_G_RADIUS + 16.0;
    const std::array<QPointF, 6> directions{{{0.0, v},
                                             {side * 0.7, v * 0.7},
                                             {side, 0.0},
                                             {-side * 0.7, v * 0.7},
                                             {side, -v * 0.5},
                                             {0.0, 2.0 * v}}};
    QPointF centre = end + directions[0] * reach;
    for (const QPointF& dir : directions) {
      const QPointF c = end + dir * reach;
      const QRectF rect(c - QPointF(size.width() / 2.0, size.height() / 2.0), size);
      const bool covers = std::any_of(discs_.begin(), discs_.end(), [&](const Numbered& d) {
        return rect.adjusted(-2, -2, 2, 2)
            .intersects(
                QRectF(d.centre - QPointF(d.radius, d.radius), QSizeF(2 * d.radius, 2 * d.radius)));
      });
      if (!covers) {
        centre = c;
        break;
      }
    }
    item->setPos(centre - QPointF(size.width() / 2.0, size.height() / 2.0));
    reserved_.push_back(item->sceneBoundingRect());
  };
  end_label(QStringLiteral("5'"), first, model.five_prime_face == "bottom");
  end_label(QStringLiteral("3'"), last, model.three_prime_face == "bottom");
  place_numbers();

  QRectF drawn = itemsBoundingRect();
  const QString caption = QString::fromStdString(cartoon_topology_word(region_.topology)) +
                          QStringLiteral("  ·  %1-tetrad G-quadruplex").arg(tiers) +
                          (oblique ? QStringLiteral("  (oblique view)") : QString());
  add_text_below(caption, drawn.center().x(), drawn.bottom() + 10.0, 10.0, true,
                 G4_CARTOON_AXIS_LABEL);
}

// --- Axial view ------------------------------------------------------------------------------

void G4CartoonScene::build_axial() {
  constexpr double SIDE = 110.0;
  const double half = SIDE / 2.0;
  const QPointF c(G4_CARTOON_MARGIN + half + G4_CARTOON_G_RADIUS + 30.0,
                  G4_CARTOON_MARGIN + half + G4_CARTOON_G_RADIUS + 30.0);
  const layout::G4Model model = layout::g4_model(region_);
  const auto square = layout::g4_axial_corners(SIDE);
  std::array<QPointF, 4> corner{};
  for (int k = 0; k < 4; ++k) corner[k] = c + QPointF(square[k].x, square[k].y);

  // Hoogsteen bonds round the tetrad.
  for (int k = 0; k < 4; ++k) {
    const QPointF a = corner[k];
    const QPointF b = corner[(k + 1) % 4];
    const QPointF mid = (a + b) / 2.0;
    const QPointF control = mid + (c - mid) * 0.3;  // bows inward
    const double pull = G4_CARTOON_G_RADIUS + 2.0;
    const QPointF from = shrink_towards(a, control, pull);
    const QPointF tip = shrink_towards(b, control, pull);
    QPainterPath path(from);
    path.quadTo(control, tip);
    addPath(path, pen(G4_CARTOON_HBOND, G4_CARTOON_HBOND_WIDTH), Qt::NoBrush);
    const QPointF d = tip - control;
    const double length = std::hypot(d.x(), d.y());
    const QPointF u = length > 1e-9 ? d / length : QPointF(1.0, 0.0);
    const QPointF normal(-u.y(), u.x());
    const QPolygonF head{{tip, tip - u * 7.0 + normal * 3.85, tip - u * 7.0 - normal * 3.85}};
    addPolygon(head, pen(G4_CARTOON_HBOND, 0.5), QBrush(QColor(G4_CARTOON_HBOND)));
  }

  // Loops seen from the top: top-face loops solid, bottom-face ones dashed; a lateral loop
  // bows out past its edge, a diagonal one crosses the square, a propeller swings wide round
  // the groove.
  for (int l = 0; l < 3; ++l) {
    const layout::G4LoopPath& loop = model.loops[l];
    const QPointF a = corner[loop.from_corner];
    const QPointF b = corner[loop.to_corner];
    const QPointF mid = (a + b) / 2.0;
    QPointF control;
    if (loop.type == "diagonal") {
      const QPointF across = b - a;
      control = mid + QPointF(-across.y(), across.x()) * 0.18;
    } else {
      control = mid + (mid - c) * (loop.type == "propeller" ? 1.6 : 0.9);
    }
    QPainterPath path(shrink_towards(a, control, G4_CARTOON_G_RADIUS));
    path.quadTo(control, shrink_towards(b, control, G4_CARTOON_G_RADIUS));
    const bool bottom = loop.face == "bottom" && loop.type != "propeller";
    auto* item = addPath(path,
                         pen(G4_CARTOON_LOOP_BORDER, G4_CARTOON_BACKBONE_WIDTH + 0.4,
                             bottom ? Qt::DashLine : Qt::SolidLine),
                         Qt::NoBrush);
    item->setZValue(-1.0);
  }

  constexpr double CATION_RADIUS = 15.0;
  const std::string cation =
      layout::g4_channel_cation_label(options_.buffer.value_or(Buffer{}), region_.topology);
  if (!cation.empty()) {
    addEllipse(c.x() - CATION_RADIUS, c.y() - CATION_RADIUS, 2.0 * CATION_RADIUS,
               2.0 * CATION_RADIUS, pen(G4_CARTOON_K_BORDER, 1.2),
               QBrush(QColor(G4_CARTOON_K_FILL)));
    add_centred_text(QString::fromStdString(cation), c, cation.size() > 6 ? 7.5 : 10.0,
                     G4_CARTOON_K_BORDER);
  }

  // The bottom tetrad, each guanine at its strand's corner, with the strand's direction seen
  // from the top: a dot for a strand coming up at the viewer, a cross for one going away.
  for (int s = 0; s < 4; ++s) {
    const QPointF at = corner[model.corner[s]];
    const int g = model.tetrads[0][s];
    add_nucleotide(at, G4_CARTOON_G_RADIUS, QStringLiteral("G"), g + 1, true);
    const QPointF out =
        at + (at - c) * (G4_CARTOON_G_RADIUS + 9.0) / std::hypot((at - c).x(), (at - c).y());
    constexpr double MARK = 6.0;
    addEllipse(out.x() - MARK, out.y() - MARK, 2 * MARK, 2 * MARK, pen(G4_CARTOON_BACKBONE, 1.2),
               QBrush(QColor("#ffffff")));
    if (model.strand_directions[s] == "up") {
      addEllipse(out.x() - 1.8, out.y() - 1.8, 3.6, 3.6, pen(G4_CARTOON_BACKBONE, 1.0),
                 QBrush(QColor(G4_CARTOON_BACKBONE)));
    } else {
      const double r = MARK * 0.7;
      addLine(QLineF(out + QPointF(-r, -r), out + QPointF(r, r)), pen(G4_CARTOON_BACKBONE, 1.2));
      addLine(QLineF(out + QPointF(-r, r), out + QPointF(r, -r)), pen(G4_CARTOON_BACKBONE, 1.2));
    }
  }
  place_numbers();

  const QPointF first = corner[model.corner[0]];
  const QPointF away = (first - c) / std::hypot((first - c).x(), (first - c).y());
  const QPointF start = first + away * 44.0 + QPointF(-away.y(), away.x()) * 14.0;
  addLine(QLineF(start,
                 first + away * (G4_CARTOON_G_RADIUS + 2.0) + QPointF(-away.y(), away.x()) * 8.0),
          pen(G4_CARTOON_BACKBONE, G4_CARTOON_BACKBONE_WIDTH));
  add_centred_text(QStringLiteral("5'"), start + away * 10.0, 9.0, G4_CARTOON_AXIS_LABEL);

  const double below = c.y() + half + G4_CARTOON_G_RADIUS + 40.0;
  add_text_below(QStringLiteral("× %1 tetrads").arg(region_.tetrad_count), c.x(), below, 11.0, true,
                 G4_CARTOON_AXIS_LABEL);
  add_text_below(QString::fromStdString(cartoon_topology_word(region_.topology)) +
                     QStringLiteral(" topology  ·  Hoogsteen H-bonds"),
                 c.x(), below + 22.0, 9.0, false, G4_CARTOON_AXIS_LABEL);
  QStringList tetrads;
  for (const auto& tetrad : model.tetrads) {
    QStringList names;
    for (int g : tetrad) names << QStringLiteral("G%1").arg(g + 1);
    tetrads << names.join(QStringLiteral("·"));
  }
  add_text_below(QStringLiteral("tetrads, bottom first: ") + tetrads.join(QStringLiteral(", ")),
                 c.x(), below + 38.0, 8.0, false, G4_CARTOON_AXIS_LABEL);
  add_text_below(QStringLiteral("loops: solid on the top face, dashed on the bottom face"), c.x(),
                 below + 52.0, 8.0, false, G4_CARTOON_AXIS_LABEL);
}

// --- Rendering -------------------------------------------------------------------------------

QString render_g4_to_png(const G4Region& region, std::string_view sequence, const QString& path,
                         const RenderOptions& render) {
  const CartoonOptions options = render.options.value_or(CartoonOptions{});
  G4CartoonScene scene(region, sequence, render.mode, options);
  QImage image(render.target_width, render.target_height, QImage::Format_ARGB32);
  image.fill(QColor(QString::fromStdString(options.background)));
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    scene.render(&painter,
                 centred_target(scene.sceneRect(), render.target_width, render.target_height),
                 scene.sceneRect(), Qt::KeepAspectRatio);
  }
  // A file that cannot be written is an error, not a silently missing picture.
  QBuffer encoded;
  encoded.open(QIODevice::WriteOnly);
  if (!image.save(&encoded, "PNG"))
    throw std::runtime_error("could not write the image " + path.toStdString() +
                             ": PNG encoding failed");
  write_file_atomically(path.toStdString(), encoded.data().toStdString());
  return path;
}

QString render_g4_to_svg(const G4Region& region, std::string_view sequence, const QString& path,
                         const RenderOptions& render) {
  G4CartoonScene scene(region, sequence, render.mode, render.options.value_or(CartoonOptions{}));
  QBuffer encoded;
  encoded.open(QIODevice::WriteOnly);
  QSvgGenerator generator;
  generator.setOutputDevice(&encoded);
  generator.setSize(QSize(render.target_width, render.target_height));
  generator.setViewBox(QRect(0, 0, render.target_width, render.target_height));
  // At 96 dpi the document's declared size is target_width x target_height CSS pixels.
  generator.setResolution(96);
  generator.setTitle(QStringLiteral("G-quadruplex cartoon"));
  generator.setDescription(QStringLiteral("%1-tetrad %2 G-quadruplex spanning positions %3-%4 "
                                          "(1-based, inclusive).")
                               .arg(region.tetrad_count)
                               .arg(QString::fromStdString(cartoon_topology_word(region.topology)))
                               .arg(region.start + 1)
                               .arg(region.end));
  QPainter painter;
  if (!painter.begin(&generator)) {
    throw std::runtime_error("could not write the SVG file " + path.toStdString());
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  scene.render(&painter,
               centred_target(scene.sceneRect(), render.target_width, render.target_height),
               scene.sceneRect(), Qt::KeepAspectRatio);
  if (!painter.end())
    throw std::runtime_error("could not write the SVG file " + path.toStdString());
  write_file_atomically(path.toStdString(), encoded.data().toStdString());
  return path;
}

}  // namespace coilwork::gui
