#pragma once
// Exporters of the structures ticked on the cards: an editable slide deck (one slide per
// structure, every base, bond and text a native shape, lines glued to their bases, speaker
// notes with the record), a multi-page vector PDF, and one PNG or SVG per structure. Every file is
// written to a temporary file beside the target and renamed over it only when complete, so a
// failure leaves an existing target untouched and nothing behind.
//
// GUI thread only: scenes and images are built.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <optional>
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
// Largest base; bases shrink with the drawing's scale so that long structures fit.
inline constexpr double SLIDE_BASE_DIAMETER_IN = 0.21;
inline constexpr double SLIDE_LETTER_PT = 8.8;

inline constexpr int PAGE_WIDTH_PX = 1600;
inline constexpr int PAGE_HEIGHT_PX = 1000;
// PDF pages are laid out on a 1600-pixel-wide page of the paper's aspect.
inline constexpr int PDF_PAGE_WIDTH_PX = 1600;
inline constexpr int PDF_RESOLUTION_DPI = 144;

inline constexpr const char* METADATA_SEPARATOR = "   |   ";
// Joins a value to its unit so that wrapping never separates them.
inline constexpr const char* NO_BREAK_SPACE = "\u00a0";
// Monospaced font of sequences and dot-brackets, so that they line up.
inline constexpr const char* MONO_FONT = "Courier New";
// Sequence and dot-bracket lines of the slide's sequence box break after this many characters.
inline constexpr std::size_t SEQUENCE_LINE_CHARS = 40;

enum class PageSize { Letter, A4 };

struct ExportOptions {
  // The quadruplex-aware layouts the exporters' scenes try (empty: the scene's default). On a
  // slide, a structure one of them draws keeps its positions and tetrad bonds, as shapes.
  G4LayoutFn g4_layout{};
  // PDF paper, landscape.
  PageSize page_size = PageSize::Letter;
  // PNG and SVG: the structure alone, tight bounds, transparent background.
  bool drawing_only = false;
  // PNG with drawing_only: pixels per inch of a drawing laid out at 96 per inch.
  int dpi = 96;
  // The FASTA record name, for slide titles and notes ("" when the sequence had none); one per
  // payload, or empty.
  std::vector<std::string> record_names{};
};

// ---- Texts ----

// "Structure " + number (from 1) when the payload's title is empty.
std::string slide_title(const StructurePayload& payload, int number);
// The items joined by METADATA_SEPARATOR, and the known-structure line when the reference
// library knows the sequence.
std::string export_metadata_text(const StructurePayload& payload);
// Length, sequence, dot-bracket and, for quadruplex structures, the quadruplex report.
std::string export_sequence_text(const StructurePayload& payload);
// The sequence box of a slide: the sequence and dot-bracket broken into lines of
// SEQUENCE_LINE_CHARS, so that they line up in a monospaced font.
std::string slide_sequence_text(const StructurePayload& payload);
// Speaker notes: record name, sequence, dot-bracket, energy, buffer and engine.
std::string speaker_notes(const StructurePayload& payload, const std::string& record_name);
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
  int from_base = -1;  // 0-based base the line starts at, -1 none
  int to_base = -1;    // 0-based base the line ends at, -1 none (a stub's free end)
  std::string name;
};

struct SlideBase {
  SlidePoint centre;
  std::string letter;
  std::string name;  // letter and 1-based position, "G12"
  bool quadruplex = false;
};

struct SlideEndLabel {
  InchRect box;
  std::string text;  // "5'" or "3'"
};

// Shapes of the editable drawing, each group in creation order: stubs (5' then 3'),
// backbone, pair bonds, quadruplex tetrad bonds, bases, end labels, position numbers.
struct EditableDrawing {
  std::vector<SlideLine> stubs;
  std::vector<SlideLine> backbone;
  std::vector<SlideLine> bonds;
  std::vector<SlideLine> tetrads;
  std::vector<SlideBase> bases;
  std::vector<SlideEndLabel> labels;
  std::vector<SlideEndLabel> numbers;  // every tenth position, 1-based
  double base_diameter_in = SLIDE_BASE_DIAMETER_IN;
  double letter_pt = SLIDE_LETTER_PT;
};

// Inches per layout unit at which the payload's drawing (bases, stubs, labels and numbers)
// fits the slide's drawing area, at most the scale that spaces bases like the cards do.
double editable_drawing_scale(const StructurePayload& payload);
// Lays the payload out (its stored positions when they cover every base, else the computed
// layout), scales it (by `scale` inches per layout unit, else its own fitting scale) and
// centres it in the slide's drawing area. Layout errors pass through.
EditableDrawing editable_structure_drawing(const StructurePayload& payload,
                                           std::optional<double> scale = std::nullopt);

// ---- Pages ----

// One page: title, metadata, sequence text and the structure drawn by a scene, fitted into its
// area (at `px_per_step` page pixels per backbone step when given and it fits, so that pages of
// one sequence share a scale), with 5' and 3' labels and position numbers, on a width x height
// page in the painter's coordinates. Errors of the scene pass through before anything is
// painted.
void paint_page(QPainter& painter, const StructurePayload& payload, int width, int height,
                const ExportOptions& options = {}, const std::string& record_name = {},
                std::optional<double> px_per_step = std::nullopt);
// The structure alone with its 5'/3' labels: its size in pixels at 96 per inch, and painting
// it into a rectangle of that size.
QSizeF drawing_size(const StructurePayload& payload, const ExportOptions& options = {});
void paint_drawing(QPainter& painter, const StructurePayload& payload, const QRectF& target,
                   const ExportOptions& options = {});
// The page as an image.
QImage render_page_image(const StructurePayload& payload, int width = PAGE_WIDTH_PX,
                         int height = PAGE_HEIGHT_PX, const ExportOptions& options = {},
                         const std::string& record_name = {},
                         std::optional<double> px_per_step = std::nullopt);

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
