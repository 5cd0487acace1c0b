#pragma once
// Schematic cartoons of one G-quadruplex region in a Qt graphics scene, drawn from the region's
// model (layout/g4_model.hpp): "side" (the four strands side by side with horizontal tetrad
// planes), "oblique" (the tetrads stacked in a tilted box with dashed Hoogsteen cycles) and
// "axial" (the bottom tetrad seen down the helix axis with the channel cation). Strand arrows
// point the way each strand runs; lateral and diagonal loops lie on the face the chain runs on,
// propeller loops run down a groove from one face to the other. Fixed drawings; nothing can be
// moved. The two render functions write them as 880 x 560 PNG or SVG files.
#include <QGraphicsScene>
#include <QRectF>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coilwork/buffer.hpp"
#include "coilwork/g4/g4_regions.hpp"

namespace coilwork::gui {

struct CartoonOptions {
  bool show_positions = false;         // 1-based position next to each drawn nucleotide
  std::string background = "#ffffff";  // scene background and fill of PNG images
  // The buffer whose channel cation the axial view names (absent: the default buffer).
  std::optional<Buffer> buffer = std::nullopt;
};

inline constexpr const char* G4_CARTOON_G_FILL = "#cdebd1";
inline constexpr const char* G4_CARTOON_G_BORDER = "#2f7a3a";
inline constexpr const char* G4_CARTOON_G_TEXT = "#0f3a17";
inline constexpr const char* G4_CARTOON_TETRAD_LINE = "#3a8a4a";
inline constexpr const char* G4_CARTOON_BACKBONE = "#3a3a3a";
inline constexpr const char* G4_CARTOON_LOOP_FILL = "#fff0c8";
inline constexpr const char* G4_CARTOON_LOOP_BORDER = "#9a6b1b";
inline constexpr const char* G4_CARTOON_LOOP_TEXT = "#3b2a07";
inline constexpr const char* G4_CARTOON_K_FILL = "#fbe3a7";
inline constexpr const char* G4_CARTOON_K_BORDER = "#a06a14";
inline constexpr const char* G4_CARTOON_HBOND = "#1f6ecc";
inline constexpr const char* G4_CARTOON_AXIS_LABEL = "#1f2a2c";

inline constexpr double G4_CARTOON_G_RADIUS = 14.0;
inline constexpr double G4_CARTOON_LOOP_RADIUS = 9.0;
inline constexpr double G4_CARTOON_TRACK_DX = 80.0;  // side view
inline constexpr double G4_CARTOON_TIER_DY = 38.0;   // side view
inline constexpr double G4_CARTOON_ARROW_LEN = 18.0;
inline constexpr double G4_CARTOON_MARGIN = 38.0;
inline constexpr double G4_CARTOON_TETRAD_LINE_WIDTH = 1.6;
inline constexpr double G4_CARTOON_BACKBONE_WIDTH = 1.4;
inline constexpr double G4_CARTOON_HBOND_WIDTH = 1.8;
inline constexpr double G4_CARTOON_OBLIQUE_TRACK_DX = 112.0;
inline constexpr double G4_CARTOON_OBLIQUE_DEPTH_X = 58.0;
inline constexpr double G4_CARTOON_OBLIQUE_DEPTH_Y = 44.0;
inline constexpr double G4_CARTOON_OBLIQUE_TIER_DY = 58.0;

inline constexpr int G4_CARTOON_EXPORT_WIDTH = 880;
inline constexpr int G4_CARTOON_EXPORT_HEIGHT = 560;

// The caption's topology: the region's label trimmed and lower-cased when it is one of
// "parallel", "antiparallel", "hybrid", "ambiguous"; otherwise "parallel".
std::string cartoon_topology_word(const std::string& topology);

class G4CartoonScene : public QGraphicsScene {
  Q_OBJECT

 public:
  // std::invalid_argument "unknown cartoon mode: '<mode>'" for a mode other than "side",
  // "oblique" and "axial"; "sequence is shorter than the G4 region asked to be drawn" when the
  // sequence ends before the region does.
  G4CartoonScene(const G4Region& region, std::string_view sequence,
                 const std::string& mode = "side", const CartoonOptions& options = {},
                 QObject* parent = nullptr);

  const G4Region& region() const { return region_; }
  const std::string& mode() const { return mode_; }

 private:
  void build_side();
  void build_oblique();
  void build_axial();

  // The strands, tetrads, loops, numbers, end labels and caption of the side and oblique views.
  void build_stack(bool oblique);
  void add_nucleotide(QPointF centre, double radius, const QString& letter, int position,
                      bool guanine);
  // A strand arrow beside a column, from `from` to `to` (the head at `to`).
  void add_arrow(QPointF from, QPointF to);
  // Position numbers beside their discs where they cover no disc and no other number.
  void place_numbers();
  void add_centred_text(const QString& text, QPointF centre, double point_size, const char* colour);
  // Text centred horizontally on x with its top at y.
  void add_text_below(const QString& text, double x, double top, double point_size, bool bold,
                      const char* colour);

  struct Numbered {
    QPointF centre;
    double radius;
    int position;
  };
  std::vector<Numbered> discs_;
  std::vector<QRectF> reserved_;  // end labels, which numbers keep clear of

  G4Region region_;
  std::string sequence_;
  std::string mode_;
  CartoonOptions options_;
};

struct RenderOptions {
  std::string mode = "side";
  std::optional<CartoonOptions> options = std::nullopt;
  int target_width = G4_CARTOON_EXPORT_WIDTH;
  int target_height = G4_CARTOON_EXPORT_HEIGHT;
};

// Paints the cartoon into a target_width x target_height image filled with the background,
// keeping its aspect ratio, and saves it in the format of the path's extension. Returns the
// path; std::runtime_error when the image could not be written.
QString render_g4_to_png(const G4Region& region, std::string_view sequence, const QString& path,
                         const RenderOptions& render = {});
// Writes the cartoon as an SVG document of target_width x target_height (view box the same),
// titled and described; transparent outside the painted scene. Returns the path;
// std::runtime_error when the file could not be written.
QString render_g4_to_svg(const G4Region& region, std::string_view sequence, const QString& path,
                         const RenderOptions& render = {});

}  // namespace coilwork::gui
