#pragma once
// A small writer of Office Open XML slide decks: the package is the repository's default
// template (theme, one master, the seven standard layouts) plus blank slides holding native
// text boxes, straight connectors, ovals with text and pictures, so that every shape stays
// editable in presentation programs. Geometry is given in inches.
#include <memory>
#include <string>

namespace coilwork::gui {

inline constexpr double EMU_PER_INCH = 914400.0;
inline constexpr double EMU_PER_POINT = 12700.0;

struct RgbColor {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const RgbColor&) const = default;
};

struct InchRect {
  double left = 0.0;
  double top = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct TextStyle {
  std::string font = "Arial";
  double size_pt = 12.0;
  bool bold = false;
  RgbColor color{};
};

// Inner text layout of an oval's text body.
struct ShapeTextLayout {
  bool zero_margins = false;
  bool centred = false;  // centred horizontally and anchored in the vertical middle
};

class PptxDeck {
 public:
  // The slide size in inches; every slide uses the template's blank (seventh) layout.
  PptxDeck(double width_in, double height_in);
  ~PptxDeck();
  PptxDeck(const PptxDeck&) = delete;
  PptxDeck& operator=(const PptxDeck&) = delete;

  // Appends a blank slide; shapes go to the last slide added, later shapes on top.
  void add_slide();
  int slide_count() const;

  // One paragraph; line feeds become line breaks inside it; word wrap on.
  void add_text_box(const InchRect& rect, const std::string& text, const TextStyle& style);
  // A straight line from (x1, y1) to (x2, y2).
  void add_connector(double x1, double y1, double x2, double y2, RgbColor color, double width_pt);
  void add_oval(const InchRect& rect, RgbColor fill, RgbColor outline, const std::string& text,
                const TextStyle& style, const ShapeTextLayout& layout = {});
  // `png` is the encoded image.
  void add_picture(const InchRect& rect, std::string png, const std::string& description = {});

  // The whole package as the bytes of a .pptx file. std::runtime_error when the template or
  // the archive cannot be built.
  std::string to_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace coilwork::gui
