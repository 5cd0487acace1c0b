/*
 * Checks the artwork helpers: glyph SVGs tinted by replacing the text currentColor, the app mark
 * chosen between a compact and a full SVG by size and flags, icons built at fixed lists of sizes,
 * wordmarks scaled to a width, and the errors for bad or missing files. Rendered results are
 * compared pixel for pixel with render_svg_square of the expected file. Caching is checked through
 * cacheKey, which matches when the same object comes back. Each fixture test first ensures an
 * application object exists.
 */
#include "coilwork/gui/app/assets/assets.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <stdexcept>
#include <vector>

#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::ensure_app;

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }
};

// QImage equality fails when formats differ, so both sides are converted to one format before
// comparing.
QImage premultiplied(const QImage& image) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Counts every pixel with any alpha at all, so faint antialiased edges count too.
int visible_pixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
  return count;
}

TEST_F(AssetsTest, EveryRequestedGlyphShipsAndFollowsTheRequestedColour) {
  for (const QString& name : GLYPH_NAMES) {
    SCOPED_TRACE(name.toStdString());
    const QByteArray source = read_asset("icons/" + name + ".svg");
    EXPECT_TRUE(source.contains("currentColor"));
    const QImage image = pixmap(name, 48, QStringLiteral("#ff0000"))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(48, 48));
    // Requiring more than 48 visible pixels out of 2304 keeps a blank or nearly blank render from
    // passing.
    EXPECT_GT(visible_pixels(image), 48);
    // Tinted red means no pixel keeps another hue (antialiased edges only fade red out).
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        const QColor c = QColor::fromRgba(image.pixel(x, y));
        if (c.alpha() > 128) ASSERT_TRUE(c.red() > 200 && c.green() < 60 && c.blue() < 60);
      }
  }
}

TEST_F(AssetsTest, TintReplacesEveryCurrentColorAndNothingElse) {
  const QByteArray svg = "<g stroke=\"currentColor\" fill=\"currentColor\" id=\"currentColors\"/>";
  // The tint is a plain text replacement: even currentColors inside the id changes, and passing no
  // colour leaves the bytes as they were.
  EXPECT_EQ(tint_svg(svg, QStringLiteral("#f5ecd9")),
            "<g stroke=\"#f5ecd9\" fill=\"#f5ecd9\" id=\"#f5ecd9s\"/>");
  EXPECT_EQ(tint_svg(svg, std::nullopt), svg);
}

TEST_F(AssetsTest, MarkSelectionFollowsSizeAndFlags) {
  const QString compact = "app_icon_compact.svg", full = "app_icon.svg";
  struct Case {
    int size;
    MarkOptions options;
    QString file;
  };
  // Below 200 px the compact file is chosen, and at 200 px or more the full one. When compact is
  // set it decides alone; otherwise small_mark forces the choice either way.
  const std::vector<Case> cases = {
      {199, {}, compact},
      {200, {}, full},
      {16, {}, compact},
      {512, {}, full},
      {200, {.compact = true}, compact},
      {28, {.compact = false}, full},
      {28, {.small_mark = false}, full},
      {300, {.small_mark = true}, compact},
      {28, {.compact = false, .small_mark = true}, full},  // compact decides
  };
  for (const Case& c : cases) EXPECT_EQ(mark_asset(c.size, c.options), c.file) << c.size;

  const QImage mark = app_pixmap(28).toImage();
  EXPECT_EQ(mark.size(), QSize(28, 28));
  // At 28 px, app_pixmap draws the compact file, the same choice as mark_asset's size rule.
  EXPECT_EQ(premultiplied(mark), premultiplied(render_svg_square(read_asset(compact), 28)));
}

TEST_F(AssetsTest, AppIconHoldsEveryIconSizeFromTheRightMark) {
  const QIcon icon = app_icon();
  const QList<QSize> sizes = icon.availableSizes();
  // Exactly 8 sizes must hold all of APP_ICON_SIZES, each drawn from the file that the 200 px rule
  // picks.
  ASSERT_EQ(sizes.size(), 8);
  for (int n : APP_ICON_SIZES) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(sizes.contains(QSize(n, n)));
    const QString file = n < 200 ? "app_icon_compact.svg" : "app_icon.svg";
    EXPECT_EQ(premultiplied(icon.pixmap(QSize(n, n)).toImage()),
              premultiplied(render_svg_square(read_asset(file), n)));
  }
}

TEST_F(AssetsTest, CachedArtworkIsReturnedAgainUntilEvicted) {
  const QIcon cream = icon("fold", {.color = QString(CREAM)});
  const QIcon navy = icon("fold");
  EXPECT_EQ(icon("fold", {.color = QString(CREAM)}).cacheKey(), cream.cacheKey());
  EXPECT_EQ(icon("fold").cacheKey(), navy.cacheKey());
  EXPECT_NE(cream.cacheKey(), navy.cacheKey());
  // The requested size list is part of the cache key.
  EXPECT_NE(icon("fold", {.sizes = {16, 32}}).cacheKey(), navy.cacheKey());
  EXPECT_EQ(app_icon().cacheKey(), app_icon().cacheKey());
  EXPECT_EQ(app_pixmap(64).cacheKey(), app_pixmap(64).cacheKey());
  EXPECT_EQ(wordmark_pixmap(200).cacheKey(), wordmark_pixmap(200).cacheKey());
  EXPECT_EQ(file_icon("csv").cacheKey(), file_icon("csv").cacheKey());

  // The glyph-pixmap memo holds 64 entries: 64 newer ones push the first out.
  const qint64 first = pixmap("copy", 17).cacheKey();
  EXPECT_EQ(pixmap("copy", 17).cacheKey(), first);
  // Sizes 100 to 163 are 64 new entries, enough to evict size 17 even after its one reuse.
  for (int n = 100; n < 164; ++n) pixmap("copy", n);
  EXPECT_NE(pixmap("copy", 17).cacheKey(), first);
}

TEST_F(AssetsTest, WordmarksKeepTheirAspectRatio) {
  const QByteArray wide =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"100\" "
      "viewBox=\"0 0 400 100\"><rect width=\"400\" height=\"100\" fill=\"red\"/></svg>";
  // A 400 by 100 image drawn 240 wide keeps its 4:1 ratio: 240 × 100 / 400 = 60 high.
  EXPECT_EQ(render_svg_to_width(wide, 240).size(), QSize(240, 60));
  const QByteArray no_width =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"100\"></svg>";
  // A zero width gives no ratio, so the render falls back to a 240 by 240 square.
  EXPECT_EQ(render_svg_to_width(no_width, 240).size(), QSize(240, 240));

  const QSize on_dark = wordmark_pixmap(360).size();
  EXPECT_EQ(on_dark.width(), 360);
  // The light and the dark wordmark come out the same size.
  EXPECT_EQ(wordmark_pixmap(360, {.on_dark = false}).size(), on_dark);
  const QImage tagline = wordmark_pixmap(260, {.on_dark = false, .with_tagline = true}).toImage();
  EXPECT_EQ(tagline.width(), 260);
  // The tagline variant is still wider than it is tall, and it is not empty.
  EXPECT_LT(tagline.height(), 260);
  EXPECT_GT(visible_pixels(tagline), 0);
}

TEST_F(AssetsTest, UnreadableArtworkIsTransparentAndMissingArtworkAnError) {
  // Unparseable SVG still yields a fully transparent square of the requested size rather than an
  // error.
  const QImage broken = render_svg_square("this is not svg", 16);
  EXPECT_EQ(broken.size(), QSize(16, 16));
  EXPECT_EQ(visible_pixels(broken), 0);

  // Unknown names throw instead, so a missing file is caught at the call.
  EXPECT_THROW(icon("no_such_glyph"), std::runtime_error);
  EXPECT_THROW(pixmap("no_such_glyph", 16), std::runtime_error);
  EXPECT_THROW(file_icon("no_such_type"), std::runtime_error);
}

TEST_F(AssetsTest, FileIconsExistForImportedAndExportedTypes) {
  for (const char* ext : {"xlsx", "xlsm", "xls", "csv", "tsv", "docx", "json", "txt", "fastq", "fq",
                          "gz", "pdf", "pptx", "png", "svg"}) {
    SCOPED_TRACE(ext);
    const QIcon icon = file_icon(QString::fromLatin1(ext));
    const QList<QSize> sizes = icon.availableSizes();
    // Each file type carries exactly the 4 FILE_ICON_SIZES. At 32 px, more than 200 of its 1024
    // pixels are drawn.
    ASSERT_EQ(sizes.size(), 4);
    for (int n : FILE_ICON_SIZES) EXPECT_TRUE(sizes.contains(QSize(n, n)));
    EXPECT_GT(visible_pixels(icon.pixmap(QSize(32, 32)).toImage()), 200);
  }
}

}  // namespace
}  // namespace coilwork::gui
