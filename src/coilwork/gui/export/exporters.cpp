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
#include <QSvgGenerator>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "coilwork/atomic_file.hpp"
#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/g4/reference_library.hpp"
#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/layout.hpp"

namespace coilwork::gui {
namespace {

constexpr RgbColor TITLE_COLOR{25, 95, 99};
constexpr RgbColor METADATA_COLOR{48, 62, 65};
constexpr RgbColor SEQUENCE_COLOR{36, 42, 43};
constexpr RgbColor FOOTNOTE_COLOR{96, 112, 116};
constexpr RgbColor LINE_COLOR{35, 35, 35};
constexpr RgbColor WOBBLE_COLOR{31, 110, 204};
constexpr RgbColor CANONICAL_COLOR{204, 31, 31};
constexpr RgbColor BASE_FILL{255, 255, 255};
constexpr RgbColor LETTER_COLOR{16, 16, 16};

constexpr InchRect TITLE_BOX{0.45, 0.25, 7.2, 0.42};
constexpr InchRect METADATA_BOX{0.45, 0.78, 12.2, 0.92};
constexpr InchRect SEQUENCE_BOX{9.05, 1.95, 3.75, 3.1};
constexpr InchRect FOOTNOTE_BOX{9.05, 5.4, 3.75, 0.72};

constexpr double LAYOUT_MARGIN_PX = 38.0;
constexpr double LAYOUT_MIN_ADJACENT_PX = 24.0;
constexpr double STUB_LENGTH_IN = 0.34;
constexpr double LABEL_GAP_IN = 0.12;
constexpr double LABEL_WIDTH_IN = 0.42;
constexpr double LABEL_HEIGHT_IN = 0.28;
constexpr double PICTURE_SOURCE_PAD = 16.0;
constexpr double PAGE_SCENE_SIDE = 620.0;

std::string effective_view_mode(const StructurePayload& p) {
  return p.view_mode.empty() ? "oblique" : p.view_mode;
}

SlidePoint to_slide(double x_px, double y_px) {
  return {SLIDE_DRAWING_AREA.left + x_px * SLIDE_DRAWING_AREA.width / SLIDE_LAYOUT_WIDTH_PX,
          SLIDE_DRAWING_AREA.top + y_px * SLIDE_DRAWING_AREA.height / SLIDE_LAYOUT_HEIGHT_PX};
}

// The vector divided by its length; a zero vector stays zero.
SlidePoint unit(SlidePoint v) {
  double length = std::hypot(v.x, v.y);
  if (length == 0.0) length = 1.0;
  return {v.x / length, v.y / length};
}

std::string upper_letter(char base) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(base))));
}

QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

// Bytes a Qt writer produces into memory, handed to the atomic file writer when complete.
class MemoryDevice {
 public:
  MemoryDevice() { buffer_.open(QIODevice::WriteOnly); }
  QBuffer* device() { return &buffer_; }
  std::string bytes() const { return buffer_.data().toStdString(); }

 private:
  QBuffer buffer_;
};

void require_payloads(const std::vector<StructurePayload>& payloads) {
  if (payloads.empty()) throw std::invalid_argument("no structures to export");
}

// Page sizes are points of a 72-dpi page, that is page pixels; pixel sizes keep the text in
// proportion on any device (an image, or a PDF page drawn at its own resolution).
QFont page_font(const char* family, int point_size, bool bold, QFont::StyleHint hint) {
  QFont font(QString::fromLatin1(family));
  font.setStyleHint(hint);
  font.setPixelSize(point_size);
  font.setBold(bold);
  return font;
}

// The structure drawn by a scene into an image of the given size (the scene's rectangle
// fitted keeping its aspect), white elsewhere.
QImage render_structure_image(const StructurePayload& payload, QSize size,
                              const ExportOptions& options) {
  StructureScene scene(std::make_shared<StructurePayload>(payload), PAGE_SCENE_SIDE,
                       PAGE_SCENE_SIDE, nullptr, options.g4_layout);
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())), scene.sceneRect(),
               Qt::KeepAspectRatio);
  painter.end();
  return image;
}

// The structure as a PNG picture whose longer side is G4_PICTURE_MAX_PX; also its aspect.
std::pair<QByteArray, double> render_scene_picture(StructureScene& scene) {
  const QRectF source = scene.itemsBoundingRect().adjusted(-PICTURE_SOURCE_PAD, -PICTURE_SOURCE_PAD,
                                                           PICTURE_SOURCE_PAD, PICTURE_SOURCE_PAD);
  const double cw = source.width() > 0.0 ? source.width() : 1.0;
  const double ch = source.height() > 0.0 ? source.height() : 1.0;
  const double scale = G4_PICTURE_MAX_PX / std::max(cw, ch);
  const int w = std::max(1, static_cast<int>(cw * scale));
  const int h = std::max(1, static_cast<int>(ch * scale));
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    scene.render(&painter, QRectF(0, 0, w, h), source, Qt::KeepAspectRatio);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw std::runtime_error("PNG encoding failed");
  return {png, cw / ch};
}

void add_editable_drawing(PptxDeck& deck, const StructurePayload& payload) {
  const EditableDrawing d = editable_structure_drawing(payload);
  auto line = [&](const SlideLine& l) {
    deck.add_connector(l.from.x, l.from.y, l.to.x, l.to.y, l.color, l.width_pt);
  };
  std::for_each(d.stubs.begin(), d.stubs.end(), line);
  std::for_each(d.backbone.begin(), d.backbone.end(), line);
  std::for_each(d.bonds.begin(), d.bonds.end(), line);
  const double r = SLIDE_BASE_DIAMETER_IN / 2.0;
  for (const SlideBase& base : d.bases) {
    deck.add_oval(
        {base.centre.x - r, base.centre.y - r, SLIDE_BASE_DIAMETER_IN, SLIDE_BASE_DIAMETER_IN},
        BASE_FILL, BASE_FILL, base.letter,
        {.font = "Arial", .size_pt = 8.8, .bold = true, .color = LETTER_COLOR},
        {.zero_margins = true, .centred = true});
  }
  for (const SlideEndLabel& label : d.labels) {
    deck.add_text_box(label.box, label.text,
                      {.font = "Arial", .size_pt = 10.0, .bold = true, .color = LETTER_COLOR});
  }
}

// The structure shapes of one slide; true when the structure went in as a picture.
bool add_structure(PptxDeck& deck, const StructurePayload& payload, const ExportOptions& options) {
  const int scene_w = static_cast<int>(SLIDE_DRAWING_AREA.width * 96.0);
  const int scene_h = static_cast<int>(SLIDE_DRAWING_AREA.height * 96.0);
  StructureScene scene(std::make_shared<StructurePayload>(payload), scene_w, scene_h, nullptr,
                       options.g4_layout);
  if (!scene.using_g4_layout()) {
    add_editable_drawing(deck, payload);
    return false;
  }
  auto [png, aspect] = render_scene_picture(scene);
  const InchRect& area = SLIDE_DRAWING_AREA;
  double w = area.width;
  double h = area.height;
  if (aspect >= area.width / area.height) {
    h = area.width / aspect;
  } else {
    w = area.height * aspect;
  }
  deck.add_picture({area.left + (area.width - w) / 2.0, area.top + (area.height - h) / 2.0, w, h},
                   png.toStdString(), "G-quadruplex cartoon");
  return true;
}

}  // namespace

// ---- Texts ----------------------------------------------------------------------------------

std::string slide_title(const StructurePayload& payload, int number) {
  return payload.title.empty() ? fmt::format("Structure {}", number) : payload.title;
}

std::string format_concentration(double molar) { return fmt::format("{:.4g}", molar); }

std::string export_metadata_text(const StructurePayload& p) {
  std::vector<std::string> items;
  items.push_back(fmt::format("Delta G: {:+.2f} kcal/mol", p.dg_kcal_mol));
  items.push_back(p.delta_from_mfe_kcal_mol > 0.0
                      ? fmt::format("Delta from MFE: +{:.2f} kcal/mol", p.delta_from_mfe_kcal_mol)
                      : std::string("Delta from MFE: 0.00 kcal/mol"));
  if (p.boltzmann_probability) {
    items.push_back(
        fmt::format("Estimated probability: {:.1f}%", *p.boltzmann_probability * 100.0));
  }
  if (p.cumulative_probability) {
    items.push_back(
        fmt::format("Cumulative probability: {:.1f}%", *p.cumulative_probability * 100.0));
  }
  if (p.temp_c) items.push_back(fmt::format("Temperature: {:.1f} C", *p.temp_c));
  if (p.na_m) items.push_back("Na+: " + format_concentration(*p.na_m) + " M");
  if (p.mg_m) items.push_back("Mg2+: " + format_concentration(*p.mg_m) + " M");
  if (p.k_m) items.push_back("K+: " + format_concentration(*p.k_m) + " M");
  if (p.ca_m) items.push_back("Ca2+: " + format_concentration(*p.ca_m) + " M");
  if (!p.engine_name.empty()) items.push_back("Engine: " + p.engine_name);

  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += METADATA_SEPARATOR;
    text += items[i];
  }
  if (const auto known = lookup(p.sequence)) {
    text += "\nKnown structure: " + known->name + " — " + known->known_motif + " (" +
            known->binding_state + "); predicted FREE fold, reference/bound structure may differ.";
  }
  return text;
}

std::string export_sequence_text(const StructurePayload& p) {
  std::string text = fmt::format("Original sequence ({} nt)\n{}\n\nDot-bracket\n{}",
                                 p.sequence.size(), p.sequence, p.dot_bracket);
  const bool marked = p.dot_bracket.find_first_of("+~") != std::string::npos;
  if (marked && p.sequence.size() == p.dot_bracket.size()) {
    const std::vector<G4Region> regions = find_g4_regions(p.dot_bracket, p.sequence);
    if (!regions.empty()) {
      const std::string block = build_g4_text_report(p.sequence, p.dot_bracket, regions);
      if (!block.empty()) text += "\n\n" + block;
    }
  }
  return text;
}

std::string picture_footnote(const StructurePayload& payload) {
  return "G-quadruplex cartoon (" + effective_view_mode(payload) +
         " view) is a rendered image; metadata and sequence are editable text.";
}

// ---- The editable drawing --------------------------------------------------------------------

EditableDrawing editable_structure_drawing(const StructurePayload& p) {
  const std::size_t n = p.sequence.size();
  if (p.dot_bracket.size() != n) {
    throw std::invalid_argument("sequence and dot_bracket lengths must match");
  }
  Layout scaled;
  std::optional<std::pair<SlidePoint, SlidePoint>> tag_targets;
  if (p.layout_override && p.layout_override->size() == n) {
    Layout stored;
    for (std::size_t i = 0; i < n; ++i) {
      stored.push_back({static_cast<int>(i), (*p.layout_override)[i].x, (*p.layout_override)[i].y});
    }
    if (p.terminus_positions) {
      stored.push_back(
          {static_cast<int>(n), p.terminus_positions->first.x, p.terminus_positions->first.y});
      stored.push_back({static_cast<int>(n + 1), p.terminus_positions->second.x,
                        p.terminus_positions->second.y});
    }
    scaled =
        normalize_to_rect(stored, SLIDE_LAYOUT_WIDTH_PX, SLIDE_LAYOUT_HEIGHT_PX,
                          {.margin = LAYOUT_MARGIN_PX, .min_adjacent_px = 0.0, .declump = false});
    if (p.terminus_positions) {
      const LayoutPoint three = scaled.back();
      scaled.pop_back();
      const LayoutPoint five = scaled.back();
      scaled.pop_back();
      tag_targets.emplace(to_slide(five.x, five.y), to_slide(three.x, three.y));
    }
  } else {
    scaled = normalize_to_rect(
        naview_layout(p.dot_bracket), SLIDE_LAYOUT_WIDTH_PX, SLIDE_LAYOUT_HEIGHT_PX,
        {.margin = LAYOUT_MARGIN_PX, .min_adjacent_px = LAYOUT_MIN_ADJACENT_PX});
  }

  std::vector<SlidePoint> at;
  at.reserve(n);
  for (const LayoutPoint& q : scaled) at.push_back(to_slide(q.x, q.y));

  EditableDrawing d;
  std::array<SlidePoint, 2> stub_ends{};
  std::array<SlidePoint, 2> outward{};
  if (n >= 2) {
    double mean_x = 0.0;
    for (const SlidePoint& q : at) mean_x += q.x;
    mean_x /= static_cast<double>(n);
    for (int which = 0; which < 2; ++which) {
      const SlidePoint t = at[which == 0 ? 0 : n - 1];
      SlidePoint u;
      SlidePoint e;
      if (tag_targets) {
        e = which == 0 ? tag_targets->first : tag_targets->second;
        u = unit({e.x - t.x, e.y - t.y});
      } else {
        if (t.x - mean_x > 1e-6) {
          u = {1.0, 0.0};
        } else if (t.x - mean_x < -1e-6) {
          u = {-1.0, 0.0};
        } else {
          u = which == 0 ? SlidePoint{-1.0, 0.0} : SlidePoint{1.0, 0.0};
        }
        e = {t.x + STUB_LENGTH_IN * u.x, t.y + STUB_LENGTH_IN * u.y};
      }
      stub_ends[which] = e;
      outward[which] = u;
      d.stubs.push_back({t, e, LINE_COLOR, 1.0});
    }
  }
  for (std::size_t k = 0; k + 1 < n; ++k) d.backbone.push_back({at[k], at[k + 1], LINE_COLOR, 1.0});
  for (const auto& [i, j] : pair_indices(p.dot_bracket)) {
    const bool wobble = is_wobble(p.sequence[i], p.sequence[j]);
    d.bonds.push_back({at[i], at[j], wobble ? WOBBLE_COLOR : CANONICAL_COLOR, wobble ? 1.6 : 2.0});
  }
  for (std::size_t k = 0; k < n; ++k) d.bases.push_back({at[k], upper_letter(p.sequence[k])});
  if (n >= 2) {
    for (int which = 0; which < 2; ++which) {
      const SlidePoint u = unit(outward[which]);
      const SlidePoint lp{stub_ends[which].x + LABEL_GAP_IN * u.x,
                          stub_ends[which].y + LABEL_GAP_IN * u.y};
      d.labels.push_back(
          {{lp.x - 0.18, lp.y - 0.12, LABEL_WIDTH_IN, LABEL_HEIGHT_IN}, which == 0 ? "5'" : "3'"});
    }
  }
  return d;
}

// ---- Pages ------------------------------------------------------------------------------------

void paint_page(QPainter& painter, const StructurePayload& payload, int width, int height,
                const ExportOptions& options) {
  // The structure first: a scene error leaves the page unpainted.
  const QRectF structure_rect(70, 220, width - 590, height - 290);
  std::unique_ptr<StructureScene> scene;
  QImage structure;
  if (options.vector_structure) {
    scene = std::make_unique<StructureScene>(std::make_shared<StructurePayload>(payload),
                                             PAGE_SCENE_SIDE, PAGE_SCENE_SIDE, nullptr,
                                             options.g4_layout);
  } else {
    structure = render_structure_image(payload, structure_rect.size().toSize(), options);
  }

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.fillRect(QRectF(0, 0, width, height), Qt::white);

  painter.setFont(page_font("Segoe UI", 26, true, QFont::SansSerif));
  painter.setPen(QColor(QStringLiteral("#195f63")));
  painter.drawText(QRectF(52, 34, width - 104, 46), Qt::AlignLeft | Qt::AlignTop,
                   to_qstring(payload.title));

  // Long sequences and dot-brackets have no spaces: break them anywhere rather than let them
  // run off the page.
  QTextOption wrap(Qt::AlignLeft | Qt::AlignTop);
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  painter.setFont(page_font("Segoe UI", 14, false, QFont::SansSerif));
  painter.setPen(QColor(QStringLiteral("#303e41")));
  painter.drawText(QRectF(52, 92, width - 104, 118), to_qstring(export_metadata_text(payload)),
                   wrap);
  painter.setFont(page_font("Consolas", 12, false, QFont::Monospace));
  painter.drawText(QRectF(width - 455, 210, 390, 540), to_qstring(export_sequence_text(payload)),
                   wrap);

  if (scene) {
    scene->render(&painter, structure_rect, scene->sceneRect(), Qt::KeepAspectRatio);
  } else {
    painter.drawImage(structure_rect, structure);
  }
  painter.restore();
}

QImage render_page_image(const StructurePayload& payload, int width, int height,
                         const ExportOptions& options) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  paint_page(painter, payload, width, height, options);
  painter.end();
  return image;
}

QStringList png_output_paths(const QString& target, std::size_t count) {
  if (count == 1) return {target};
  const QFileInfo info(target);
  const QString suffix =
      info.suffix().isEmpty() ? QStringLiteral(".png") : QStringLiteral(".") + info.suffix();
  const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
  QStringList paths;
  for (std::size_t k = 1; k <= count; ++k) {
    const QString name = stem + QStringLiteral("_%1").arg(k, 2, 10, QLatin1Char('0')) + suffix;
    paths << (info.path() == QStringLiteral(".") && !target.startsWith(QStringLiteral("./"))
                  ? name
                  : info.path() + QLatin1Char('/') + name);
  }
  return paths;
}

// ---- Exporters --------------------------------------------------------------------------------

void export_payloads_to_pptx(const std::vector<StructurePayload>& payloads, const QString& path,
                             const ExportOptions& options) {
  require_payloads(payloads);
  PptxDeck deck(SLIDE_WIDTH_IN, SLIDE_HEIGHT_IN);
  int number = 0;
  for (const StructurePayload& payload : payloads) {
    ++number;
    deck.add_slide();
    deck.add_text_box(TITLE_BOX, slide_title(payload, number),
                      {.font = "Arial", .size_pt = 20, .bold = true, .color = TITLE_COLOR});
    deck.add_text_box(METADATA_BOX, export_metadata_text(payload),
                      {.font = "Arial", .size_pt = 11, .bold = false, .color = METADATA_COLOR});
    const bool picture = add_structure(deck, payload, options);
    deck.add_text_box(SEQUENCE_BOX, export_sequence_text(payload),
                      {.font = "Arial", .size_pt = 12, .bold = false, .color = SEQUENCE_COLOR});
    deck.add_text_box(FOOTNOTE_BOX, picture ? picture_footnote(payload) : EDITABLE_FOOTNOTE,
                      {.font = "Arial", .size_pt = 9, .bold = false, .color = FOOTNOTE_COLOR});
  }
  write_file_atomically(path.toStdString(), deck.to_bytes());
}

QStringList export_payloads_to_png(const std::vector<StructurePayload>& payloads,
                                   const QString& path, const ExportOptions& options) {
  require_payloads(payloads);
  const QStringList paths = png_output_paths(path, payloads.size());
  // Every page is written before any is renamed into place, so a failure leaves none.
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    const QImage page = render_page_image(payloads[k], PAGE_WIDTH_PX, PAGE_HEIGHT_PX, options);
    MemoryDevice encoded;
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
    QPdfWriter writer(file.device());
    writer.setCreator(QStringLiteral("Tessarin"));
    writer.setTitle(QStringLiteral("Tessarin structures"));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setResolution(PDF_RESOLUTION_DPI);
    QPainter painter;
    if (!painter.begin(&writer)) {
      throw std::runtime_error("cannot write " + path.toStdString() + ": PDF writer failed");
    }
    try {
      // The page layout at 1584 x 1224 scaled onto the paintable rectangle. Texts stay text
      // (selectable and searchable); the structure is a 144-dpi image.
      const QRect paintable = writer.pageLayout().paintRectPixels(writer.resolution());
      painter.scale(paintable.width() / double(PDF_PAGE_WIDTH_PX),
                    paintable.height() / double(PDF_PAGE_HEIGHT_PX));
      for (std::size_t k = 0; k < payloads.size(); ++k) {
        if (k > 0 && !writer.newPage()) throw std::runtime_error("PDF writer failed");
        paint_page(painter, payloads[k], PDF_PAGE_WIDTH_PX, PDF_PAGE_HEIGHT_PX, options);
      }
    } catch (...) {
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
  ExportOptions vector_options = options;
  vector_options.vector_structure = true;
  QStringList paths = png_output_paths(path, payloads.size());
  if (payloads.size() > 1 && QFileInfo(path).suffix().isEmpty())
    for (QString& p : paths) p.replace(p.size() - 4, 4, QStringLiteral(".svg"));
  // Every page is written before any is renamed into place, so a failure leaves none.
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    MemoryDevice file;
    QSvgGenerator generator;
    generator.setOutputDevice(file.device());
    generator.setSize(QSize(PAGE_WIDTH_PX, PAGE_HEIGHT_PX));
    generator.setViewBox(QRect(0, 0, PAGE_WIDTH_PX, PAGE_HEIGHT_PX));
    generator.setTitle(to_qstring(payloads[k].title));
    generator.setDescription(QStringLiteral("Tessarin structure"));
    QPainter painter;
    if (!painter.begin(&generator))
      throw std::runtime_error("cannot write " + paths[static_cast<int>(k)].toStdString() +
                               ": SVG writer failed");
    try {
      paint_page(painter, payloads[k], PAGE_WIDTH_PX, PAGE_HEIGHT_PX, vector_options);
    } catch (...) {
      painter.end();
      throw;
    }
    if (!painter.end())
      throw std::runtime_error("cannot write " + paths[static_cast<int>(k)].toStdString() +
                               ": SVG writer failed");
    files.emplace_back(paths[static_cast<int>(k)].toStdString(), file.bytes());
  }
  write_files_atomically(files);
  return paths;
}

}  // namespace coilwork::gui
