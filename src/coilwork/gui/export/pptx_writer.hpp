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

// A connector end glued to a shape's connection site (an ellipse has eight, numbered from the
// top anticlockwise: 0 top, 2 left, 4 bottom, 6 right); shape id 0 leaves the end free.
struct Glue {
  int shape_id = 0;
  int site = 0;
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

  // Every shape gets the next id of its slide (the id connectors glue to) and returns it; an
  // empty name gives the name a presentation program would give it ("Oval 3").
  int next_shape_id() const;

  // One paragraph; line feeds become line breaks inside it; word wrap on.
  int add_text_box(const InchRect& rect, const std::string& text, const TextStyle& style,
                   const std::string& name = {}, const ShapeTextLayout& layout = {});
  // A straight connector from (x1, y1) to (x2, y2), its ends optionally glued to shapes so
  // that it follows them when they move.
  int add_connector(double x1, double y1, double x2, double y2, RgbColor color, double width_pt,
                    Glue start = {}, Glue end = {}, const std::string& name = {});
  int add_oval(const InchRect& rect, RgbColor fill, RgbColor outline, const std::string& text,
               const TextStyle& style, const ShapeTextLayout& layout = {},
               const std::string& name = {});
  // `png` is the encoded image.
  int add_picture(const InchRect& rect, std::string png, const std::string& description = {});

  // Shapes added between the two calls form one group (not nested), framed by their bounds.
  int begin_group(const std::string& name);
  void end_group();

  // The speaker notes of the last slide added (plain text, line feeds become paragraphs).
  void set_notes(const std::string& text);

  // The whole package as the bytes of a .pptx file. std::runtime_error when the template or
  // the archive cannot be built.
  std::string to_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace coilwork::gui
