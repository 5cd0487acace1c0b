#include "coilwork/gui/g4/g4_cartoon.hpp"

#include "coilwork/atomic_file.hpp"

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
#include <QSvgGenerator>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace coilwork::gui {
namespace {

constexpr double SCENE_PAD = 12.0;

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

QPointF cubic_point(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double t) {
  const double u = 1.0 - t;
  return p0 * (u * u * u) + p1 * (3.0 * u * u * t) + p2 * (3.0 * u * t * t) + p3 * (t * t * t);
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
  (void)disc;
  add_centred_text(letter, centre, guanine ? 10.0 : 8.0,
                   guanine ? G4_CARTOON_G_TEXT : G4_CARTOON_LOOP_TEXT);
  if (options_.show_positions) {
    auto* number = addSimpleText(QString::number(position), cartoon_font(7.0, false));
    number->setBrush(QColor("#5a5a5a"));
    const QRectF box = number->boundingRect();
    number->setPos(centre.x() + radius + 2.0, centre.y() - box.height() / 2.0);
  }
}

void G4CartoonScene::add_arrow(double x, double tip_y) {
  addLine(QLineF(x, tip_y + G4_CARTOON_ARROW_LEN, x, tip_y),
          pen(G4_CARTOON_BACKBONE, G4_CARTOON_BACKBONE_WIDTH));
  const QPolygonF head{
      {QPointF(x, tip_y), QPointF(x - 5.0, tip_y + 7.0), QPointF(x + 5.0, tip_y + 7.0)}};
  addPolygon(head, pen(G4_CARTOON_BACKBONE, G4_CARTOON_BACKBONE_WIDTH),
             QBrush(QColor(G4_CARTOON_BACKBONE)));
}

void G4CartoonScene::add_loop_arc(QPointF a, QPointF b, int loop) {
  const auto [l_start, l_end] = region_.loop_spans[loop];
  const int length = std::max(l_end - l_start, 0);
  const double rise = 22.0 + 11.0 * length;
  const QPointF c1(a.x() + 6.0, a.y() - rise);
  const QPointF c2(b.x() - 6.0, b.y() - rise);
  QPainterPath path(a);
  path.cubicTo(c1, c2, b);
  addPath(path, pen(G4_CARTOON_LOOP_BORDER, G4_CARTOON_BACKBONE_WIDTH), Qt::NoBrush);
  for (int k = 1; k <= length; ++k) {
    const int index = l_start + k - 1;
    const QPointF at = cubic_point(a, c1, c2, b, static_cast<double>(k) / (length + 1));
    add_nucleotide(at, G4_CARTOON_LOOP_RADIUS, QString(QChar::fromLatin1(sequence_[index])),
                   index + 1, false);
  }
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

// --- Side view -------------------------------------------------------------------------------

void G4CartoonScene::build_side() {
  const int tiers = region_.tetrad_count;
  std::array<double, 4> x{};
  for (int k = 0; k < 4; ++k) x[k] = G4_CARTOON_MARGIN + G4_CARTOON_TRACK_DX * k;
  const double top_y = G4_CARTOON_MARGIN + 18.0 + G4_CARTOON_G_RADIUS;
  const double bottom_y = top_y + (tiers - 1) * G4_CARTOON_TIER_DY;
  auto tier_y = [&](int t) { return top_y + (tiers - 1 - t) * G4_CARTOON_TIER_DY; };
  const double overhang = 0.6 * G4_CARTOON_G_RADIUS;

  for (int t = 0; t < tiers; ++t) {
    addLine(QLineF(x[0] - overhang, tier_y(t), x[3] + overhang, tier_y(t)),
            pen(G4_CARTOON_TETRAD_LINE, G4_CARTOON_TETRAD_LINE_WIDTH));
  }
  for (int k = 0; k < 4; ++k) add_arrow(x[k], bottom_y + 16.0);
  for (int k = 0; k < 4; ++k) {
    const int g_start = region_.g_run_spans[k].first;
    for (int t = 0; t < tiers; ++t) {
      add_nucleotide({x[k], tier_y(t)}, G4_CARTOON_G_RADIUS, QStringLiteral("G"), g_start + t + 1,
                     true);
    }
  }
  add_centred_text(QStringLiteral("5'"), {x[0], bottom_y + 50.0}, 10.0, G4_CARTOON_AXIS_LABEL);
  const double clearance = options_.show_positions ? 32.0 : 14.0;
  add_centred_text(QStringLiteral("3'"), {x[3] + G4_CARTOON_G_RADIUS + clearance, top_y}, 10.0,
                   G4_CARTOON_AXIS_LABEL);
  for (int l = 0; l < 3; ++l) {
    add_loop_arc({x[l], top_y - G4_CARTOON_G_RADIUS}, {x[l + 1], top_y - G4_CARTOON_G_RADIUS}, l);
  }
  const QString caption = QString::fromStdString(cartoon_topology_word(region_.topology)) +
                          QStringLiteral("  ·  %1-tetrad G-quadruplex").arg(tiers);
  add_text_below(caption, (x[0] + x[3]) / 2.0, bottom_y + 64.0, 10.0, true, G4_CARTOON_AXIS_LABEL);
}

// --- Oblique view ----------------------------------------------------------------------------

void G4CartoonScene::build_oblique() {
  const int tiers = region_.tetrad_count;
  const double left = G4_CARTOON_MARGIN + G4_CARTOON_G_RADIUS;
  const double right = left + G4_CARTOON_OBLIQUE_TRACK_DX;
  // Corners front left, back left, back right, front right.
  const std::array<double, 4> x{left, left + G4_CARTOON_OBLIQUE_DEPTH_X,
                                right + G4_CARTOON_OBLIQUE_DEPTH_X, right};
  const std::array<double, 4> dy{0.0, -G4_CARTOON_OBLIQUE_DEPTH_Y, -G4_CARTOON_OBLIQUE_DEPTH_Y,
                                 0.0};
  const double base_y = G4_CARTOON_MARGIN + (tiers - 1) * G4_CARTOON_OBLIQUE_TIER_DY +
                        G4_CARTOON_OBLIQUE_DEPTH_Y + G4_CARTOON_G_RADIUS + 18.0;
  auto at = [&](int k, int t) {
    return QPointF(x[k], base_y + dy[k] - t * G4_CARTOON_OBLIQUE_TIER_DY);
  };
  const int top = tiers - 1;

  const double pull = G4_CARTOON_G_RADIUS + 1.5;
  for (int t = 0; t < tiers; ++t) {
    for (int k = 0; k < 4; ++k) {
      const QPointF a = at(k, t);
      const QPointF b = at((k + 1) % 4, t);
      addLine(QLineF(shrink_towards(a, b, pull), shrink_towards(b, a, pull)),
              pen(G4_CARTOON_HBOND, 0.7 * G4_CARTOON_HBOND_WIDTH, Qt::DashLine));
    }
  }
  for (int k = 0; k < 4; ++k) {
    addLine(QLineF(at(k, top), at(k, 0)), pen(G4_CARTOON_BACKBONE, G4_CARTOON_BACKBONE_WIDTH));
  }
  for (int k = 0; k < 4; ++k) add_arrow(x[k], base_y + dy[k] + 16.0);
  for (int k = 0; k < 4; ++k) {
    const int g_start = region_.g_run_spans[k].first;
    for (int t = 0; t < tiers; ++t) {
      add_nucleotide(at(k, t), G4_CARTOON_G_RADIUS, QStringLiteral("G"), g_start + t + 1, true);
    }
  }
  const QPointF raise(0.0, -G4_CARTOON_G_RADIUS);
  for (int l = 0; l < 3; ++l) add_loop_arc(at(l, top) + raise, at(l + 1, top) + raise, l);
  add_centred_text(QStringLiteral("5'"), {x[0], base_y + 50.0}, 10.0, G4_CARTOON_AXIS_LABEL);
  const double clearance = options_.show_positions ? 32.0 : 14.0;
  add_centred_text(QStringLiteral("3'"), {x[3] + G4_CARTOON_G_RADIUS + clearance, at(3, top).y()},
                   10.0, G4_CARTOON_AXIS_LABEL);
  const QString caption = QString::fromStdString(cartoon_topology_word(region_.topology)) +
                          QStringLiteral("  ·  %1-tetrad G-quadruplex  (oblique view)").arg(tiers);
  add_text_below(caption, (left + right + G4_CARTOON_OBLIQUE_DEPTH_X) / 2.0, base_y + 70.0, 10.0,
                 true, G4_CARTOON_AXIS_LABEL);
}

// --- Axial view ------------------------------------------------------------------------------

void G4CartoonScene::build_axial() {
  constexpr double SIDE = 110.0;
  const double half = SIDE / 2.0;
  const QPointF c(G4_CARTOON_MARGIN + half + G4_CARTOON_G_RADIUS,
                  G4_CARTOON_MARGIN + half + G4_CARTOON_G_RADIUS);
  // Top left, top right, bottom right, bottom left: clockwise on screen.
  const std::array<QPointF, 4> corner{c + QPointF(-half, -half), c + QPointF(half, -half),
                                      c + QPointF(half, half), c + QPointF(-half, half)};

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

  constexpr double CATION_RADIUS = 12.0;
  addEllipse(c.x() - CATION_RADIUS, c.y() - CATION_RADIUS, 2.0 * CATION_RADIUS, 2.0 * CATION_RADIUS,
             pen(G4_CARTOON_K_BORDER, 1.2), QBrush(QColor(G4_CARTOON_K_FILL)));
  add_centred_text(QStringLiteral("K⁺"), c, 10.0, G4_CARTOON_K_BORDER);

  for (int k = 0; k < 4; ++k) {
    add_nucleotide(corner[k], G4_CARTOON_G_RADIUS, QStringLiteral("G"),
                   region_.g_run_spans[k].first + 1, true);
  }

  const QPointF start(corner[0].x() - 24.0, corner[0].y() - 16.0);
  addLine(QLineF(start, QPointF(corner[0].x() - 6.0, corner[0].y() - 6.0)),
          pen(G4_CARTOON_BACKBONE, G4_CARTOON_BACKBONE_WIDTH));
  auto* five = addSimpleText(QStringLiteral("5'"), cartoon_font(9.0));
  five->setBrush(QColor(G4_CARTOON_AXIS_LABEL));
  five->setPos(start.x() - 14.0, start.y() - 16.0);

  add_text_below(QStringLiteral("× %1 tetrads").arg(region_.tetrad_count), c.x(),
                 c.y() + half + G4_CARTOON_G_RADIUS + 12.0, 11.0, true, G4_CARTOON_AXIS_LABEL);
  add_text_below(QString::fromStdString(cartoon_topology_word(region_.topology)) +
                     QStringLiteral(" topology  ·  Hoogsteen H-bonds"),
                 c.x(), c.y() + half + G4_CARTOON_G_RADIUS + 34.0, 9.0, false,
                 G4_CARTOON_AXIS_LABEL);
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
