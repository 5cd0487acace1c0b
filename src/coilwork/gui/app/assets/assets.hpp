#pragma once
// The brand palette and the loader of the packaged SVG artwork: UI glyphs tinted for
// the surface they sit on, the application mark and icon, the wordmarks and the
// file-type icons. Every rendering is memoised per process (least recently used first
// out), so asking again for the same glyph costs a cache lookup.
#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <optional>
#include <vector>

namespace coilwork::gui {

inline constexpr const char* NAVY = "#081e3d";
inline constexpr const char* NAVY_SURFACE = "#12305a";
inline constexpr const char* CREAM = "#f5ecd9";
inline constexpr const char* MIST = "#8aa0bd";
inline constexpr const char* AMBER = "#f5a623";
inline constexpr const char* CLAY = "#d97757";
inline constexpr const char* DEFAULT_ICON_COLOR = NAVY;   // glyphs on light backgrounds
inline constexpr const char* DARK_BG_ICON_COLOR = CREAM;  // glyphs on dark backgrounds

// Shades that go with the palette on light surfaces.
inline constexpr const char* AMBER_LIGHT = "#ffc04d";  // hover of amber buttons
inline constexpr const char* AMBER_PALE = "#ffd277";   // the off beat of a pulsing amber button
inline constexpr const char* SAND = "#d6d1c2";         // hairlines, frames, slider grooves
inline constexpr const char* INK = "#314341";          // captions and body text
inline constexpr const char* INK_MUTED = "#586866";    // hints and secondary text
// Amber notes: text, background and border.
inline constexpr const char* NOTE_TEXT = "#7a4d00";
inline constexpr const char* NOTE_BACKGROUND = "#fff3d6";
inline constexpr const char* NOTE_BORDER = "#f0c674";

// A style sheet or rich text with %1, %2, ... replaced by the colours, in order.
template <typename... Colours>
QString with_colours(const char* text, Colours... colours) {
  return QString::fromUtf8(text).arg(QLatin1String(colours)...);
}

inline const std::vector<int> DEFAULT_ICON_SIZES{16, 20, 24, 32, 48};
inline const std::vector<int> APP_ICON_SIZES{16, 24, 32, 48, 64, 128, 256, 512};
inline const std::vector<int> FILE_ICON_SIZES{32, 64, 128, 256};

// Below this edge length the compact mark is used, from it up the full mark.
inline constexpr int SMALL_MARK_CUTOFF = 200;

// Glyph names the program asks for; each ships as icons/<name>.svg.
inline const std::vector<QString> GLYPH_NAMES{
    "fold", "refold",    "export", "import",  "motifs",   "align",      "save", "delete",
    "copy", "sequences", "batch",  "compare", "settings", "manuscript", "info"};

struct IconOptions {
  // Replaces every "currentColor" in the glyph; no colour leaves the SVG as it is.
  std::optional<QString> color = QString::fromLatin1(DEFAULT_ICON_COLOR);
  std::vector<int> sizes = DEFAULT_ICON_SIZES;
};

struct MarkOptions {
  std::optional<bool> compact{};
  // Older synonym of `compact` (spelled small_mark: `small` is a macro in Windows headers).
  std::optional<bool> small_mark{};
};

struct WordmarkOptions {
  bool on_dark = true;
  bool with_tagline = false;  // when set, on_dark is ignored
};

// A glyph as an icon with one pixmap per size, tinted with the colour.
QIcon icon(const QString& name, const IconOptions& options = {});
// One square pixmap of a glyph.
QPixmap pixmap(const QString& name, int size,
               const std::optional<QString>& color = QString::fromLatin1(DEFAULT_ICON_COLOR));
// The application icon: compact mark below 200 px, full mark from 200 px up.
QIcon app_icon();
// One square pixmap of the application mark.
QPixmap app_pixmap(int size, const MarkOptions& options = {});
// The wordmark at the given width with its own aspect ratio.
QPixmap wordmark_pixmap(int width, const WordmarkOptions& options = {});
// The icon of a file type, by extension without the dot.
QIcon file_icon(const QString& extension);

// Building blocks, public so that they can be checked on their own.

// Asset file of the mark for a size and options: "app_icon_compact.svg" or "app_icon.svg".
QString mark_asset(int size, const MarkOptions& options = {});
// Raw bytes of a packaged asset (path relative to the asset folder); std::runtime_error
// when it does not exist.
QByteArray read_asset(const QString& relative_path);
// Every "currentColor" replaced by the colour; unchanged without a colour.
QByteArray tint_svg(const QByteArray& svg, const std::optional<QString>& color);
// The document stretched over an n x n transparent ARGB image; an SVG that does not
// parse gives a fully transparent image.
QImage render_svg_square(const QByteArray& svg, int size);
// The document at width w with the height of its declared aspect ratio; square when the
// declared width is not positive.
QImage render_svg_to_width(const QByteArray& svg, int width);

}  // namespace coilwork::gui
