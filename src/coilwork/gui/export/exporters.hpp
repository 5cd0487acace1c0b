#pragma once
// Exporters of the structures ticked on the cards: an editable slide deck (one slide per
// structure, every base, bond and text a native shape), a multi-page PDF and one PNG per
// structure. Every file is written to a temporary file beside the target and renamed over it
// only when complete, so a failure leaves an existing target untouched and nothing behind.
//
// GUI thread only: scenes and images are built.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/gui/export/pptx_writer.hpp"
#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/gui/structure/structure_scene.hpp"

namespace coilwork::gui {

// Slide geometry in inches.
inline constexpr double SLIDE_WIDTH_IN = 13.333;
inline constexpr double SLIDE_HEIGHT_IN = 7.5;
inline constexpr InchRect SLIDE_DRAWING_AREA{0.55, 1.82, 8.25, 5.15};
// The editable drawing is laid out on this pixel rectangle, then mapped onto the area.
inline constexpr double SLIDE_LAYOUT_WIDTH_PX = 720.0;
inline constexpr double SLIDE_LAYOUT_HEIGHT_PX = 480.0;
inline constexpr double SLIDE_BASE_DIAMETER_IN = 0.21;
// Longer side of a rendered quadruplex picture.
inline constexpr int G4_PICTURE_MAX_PX = 1800;

inline constexpr int PAGE_WIDTH_PX = 1600;
inline constexpr int PAGE_HEIGHT_PX = 1000;
// US Letter landscape at 144 dpi.
inline constexpr int PDF_PAGE_WIDTH_PX = 1584;
inline constexpr int PDF_PAGE_HEIGHT_PX = 1224;
inline constexpr int PDF_RESOLUTION_DPI = 144;

inline constexpr const char* METADATA_SEPARATOR = "   |   ";
inline constexpr const char* EDITABLE_FOOTNOTE =
    "Editable PPTX: structure lines, bases, metadata, and sequence text are native PowerPoint "
    "objects.";

struct ExportOptions {
  // The quadruplex-aware layouts the exporters' scenes try (empty: the scene's default). A
  // structure one of them draws goes onto its slide as a rendered picture; every other
  // structure becomes editable shapes.
  G4LayoutFn g4_layout{};
  // Pages draw the structure as vector shapes and texts instead of a picture.
  bool vector_structure = false;
};

// ---- Texts ----

// "Structure " + number (from 1) when the payload's title is empty.
std::string slide_title(const StructurePayload& payload, int number);
// The items joined by METADATA_SEPARATOR, and the known-structure line when the reference
// library knows the sequence.
std::string export_metadata_text(const StructurePayload& payload);
// Length, sequence, dot-bracket and, for quadruplex structures, the quadruplex report.
std::string export_sequence_text(const StructurePayload& payload);
// "G-quadruplex cartoon (<view> view) is a rendered image; ..." for a picture slide.
std::string picture_footnote(const StructurePayload& payload);
// Concentrations: at most four significant digits, no trailing zeros (0.5, 1e-05, 0).
std::string format_concentration(double molar);

// ---- The editable drawing ----

struct SlidePoint {
  double x = 0.0;  // inches from the slide's left edge
  double y = 0.0;  // inches from the slide's top edge
};

struct SlideLine {
  SlidePoint from;
  SlidePoint to;
  RgbColor color;
  double width_pt = 1.0;
};

struct SlideBase {
  SlidePoint centre;
  std::string letter;
};

struct SlideEndLabel {
  InchRect box;
  std::string text;  // "5'" or "3'"
};

// Shapes of the editable drawing, each group in creation order: stubs (5' then 3'),
// backbone, pair bonds, bases, end labels.
struct EditableDrawing {
  std::vector<SlideLine> stubs;
  std::vector<SlideLine> backbone;
  std::vector<SlideLine> bonds;
  std::vector<SlideBase> bases;
  std::vector<SlideEndLabel> labels;
};

// Lays the payload out (its stored positions when they cover every base, else the computed
// layout) and maps it onto the slide's drawing area. Layout errors pass through.
EditableDrawing editable_structure_drawing(const StructurePayload& payload);

// ---- Pages ----

// One page: title, metadata, sequence text and the structure drawn by a scene, on a
// width x height page in the painter's coordinates. Errors of the scene pass through before
// anything is painted.
void paint_page(QPainter& painter, const StructurePayload& payload, int width, int height,
                const ExportOptions& options = {});
// The page as an image.
QImage render_page_image(const StructurePayload& payload, int width = PAGE_WIDTH_PX,
                         int height = PAGE_HEIGHT_PX, const ExportOptions& options = {});

// Output files of a PNG export: the target itself for one payload, else the target's stem +
// "_" + two-digit number + its extension (".png" when it has none).
QStringList png_output_paths(const QString& target, std::size_t count);

// ---- The exporters; every failure is raised as std::runtime_error or passes through ----

void export_payloads_to_pptx(const std::vector<StructurePayload>& payloads, const QString& path,
                             const ExportOptions& options = {});
QStringList export_payloads_to_png(const std::vector<StructurePayload>& payloads,
                                   const QString& path, const ExportOptions& options = {});
void export_payloads_to_pdf(const std::vector<StructurePayload>& payloads, const QString& path,
                            const ExportOptions& options = {});
// The PNG pages as SVG files (named as png_output_paths names them), every base, bond and
// text a vector element.
QStringList export_payloads_to_svg(const std::vector<StructurePayload>& payloads,
                                   const QString& path, const ExportOptions& options = {});

}  // namespace coilwork::gui
