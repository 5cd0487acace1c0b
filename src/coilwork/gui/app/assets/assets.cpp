#include "coilwork/gui/app/assets/assets.hpp"

#include <QCache>
#include <QFile>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>
#include <cmath>
#include <stdexcept>

// The SVG files are compiled into the static GUI library; a static library's resource
// initialiser is only linked in when something references it, hence the explicit call.
static void init_asset_resources() { Q_INIT_RESOURCE(assets); }

namespace coilwork::gui {
namespace {

const QString ASSET_ROOT = QStringLiteral(":/coilwork/assets/");

// Least-recently-used memo of rendered artwork. QCache evicts the least recently
// accessed entry once `capacity` entries (cost 1 each) are held.
template <typename T>
class ArtCache {
 public:
  explicit ArtCache(int capacity) : cache_(capacity) {}

  template <typename Make>
  T get(const QString& key, Make make) {
    if (const T* hit = cache_.object(key)) return *hit;
    T* made = new T(make());
    const T result = *made;
    cache_.insert(key, made);
    return result;
  }

 private:
  QCache<QString, T> cache_;
};

QString color_key(const std::optional<QString>& color) {
  return color ? *color : QStringLiteral("<untinted>");
}

QString sizes_key(const std::vector<int>& sizes) {
  QStringList parts;
  for (int s : sizes) parts << QString::number(s);
  return parts.join(',');
}

QImage blank_image(int width, int height) {
  QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

QImage draw_svg(const QByteArray& svg, int width, int height) {
  QImage image = blank_image(width, height);
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  renderer.render(&painter, QRectF(0, 0, image.width(), image.height()));
  return image;
}

QIcon icon_from(const QByteArray& svg, const std::vector<int>& sizes) {
  QIcon result;
  for (int n : sizes) result.addPixmap(QPixmap::fromImage(render_svg_square(svg, n)));
  return result;
}

}  // namespace

QByteArray read_asset(const QString& relative_path) {
  static const bool resources_ready = (init_asset_resources(), true);
  (void)resources_ready;
  QFile file(ASSET_ROOT + relative_path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("missing asset: " + relative_path.toStdString());
  return file.readAll();
}

QByteArray tint_svg(const QByteArray& svg, const std::optional<QString>& color) {
  if (!color) return svg;
  QByteArray tinted = svg;
  return tinted.replace(QByteArrayLiteral("currentColor"), color->toLatin1());
}

QImage render_svg_square(const QByteArray& svg, int size) { return draw_svg(svg, size, size); }

QImage render_svg_to_width(const QByteArray& svg, int width) {
  const QSize declared = QSvgRenderer(svg).defaultSize();
  if (declared.width() <= 0) return render_svg_square(svg, width);
  const int height = std::max(
      1, static_cast<int>(std::nearbyint(double(width) * declared.height() / declared.width())));
  return draw_svg(svg, width, height);
}

QString mark_asset(int size, const MarkOptions& options) {
  bool compact = size < SMALL_MARK_CUTOFF;
  if (options.compact)
    compact = *options.compact;
  else if (options.small_mark)
    compact = *options.small_mark;
  return compact ? QStringLiteral("app_icon_compact.svg") : QStringLiteral("app_icon.svg");
}

QIcon icon(const QString& name, const IconOptions& options) {
  static ArtCache<QIcon> cache(256);
  const QString key = name + '|' + color_key(options.color) + '|' + sizes_key(options.sizes);
  return cache.get(key, [&] {
    return icon_from(tint_svg(read_asset("icons/" + name + ".svg"), options.color), options.sizes);
  });
}

QPixmap pixmap(const QString& name, int size, const std::optional<QString>& color) {
  static ArtCache<QPixmap> cache(64);
  const QString key = name + '|' + QString::number(size) + '|' + color_key(color);
  return cache.get(key, [&] {
    return QPixmap::fromImage(
        render_svg_square(tint_svg(read_asset("icons/" + name + ".svg"), color), size));
  });
}

QIcon app_icon() {
  static ArtCache<QIcon> cache(1);
  return cache.get(QStringLiteral("app_icon"), [] {
    QIcon result;
    for (int n : APP_ICON_SIZES)
      result.addPixmap(QPixmap::fromImage(render_svg_square(read_asset(mark_asset(n)), n)));
    return result;
  });
}

QPixmap app_pixmap(int size, const MarkOptions& options) {
  static ArtCache<QPixmap> cache(16);
  auto flag = [](const std::optional<bool>& b) {
    return b ? QString::number(int(*b)) : QStringLiteral("-");
  };
  const QString key =
      QString::number(size) + '|' + flag(options.compact) + '|' + flag(options.small_mark);
  return cache.get(key, [&] {
    return QPixmap::fromImage(render_svg_square(read_asset(mark_asset(size, options)), size));
  });
}

QPixmap wordmark_pixmap(int width, const WordmarkOptions& options) {
  static ArtCache<QPixmap> cache(8);
  const QString key = QString::number(width) + '|' + QString::number(int(options.on_dark)) + '|' +
                      QString::number(int(options.with_tagline));
  return cache.get(key, [&] {
    const QString file = options.with_tagline ? QStringLiteral("wordmark_with_tagline.svg")
                         : options.on_dark    ? QStringLiteral("wordmark_on_dark.svg")
                                              : QStringLiteral("wordmark.svg");
    return QPixmap::fromImage(render_svg_to_width(read_asset(file), width));
  });
}

QIcon file_icon(const QString& extension) {
  static ArtCache<QIcon> cache(32);
  return cache.get(extension, [&] {
    return icon_from(read_asset("file_icons/" + extension + ".svg"), FILE_ICON_SIZES);
  });
}

}  // namespace coilwork::gui
