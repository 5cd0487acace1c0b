#pragma once
// Everything one structure drawing needs, in one record that the main window, the batch view,
// the grid, the zoom dialog and the exporters create and pass around. A changed version is a
// copy with fields replaced.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/gui/structure/layout.hpp"

namespace coilwork::gui {

struct StructurePayload {
  std::string sequence;     // one letter per base; drawn upper-cased
  std::string dot_bracket;  // same length; "(", ")", "." and "+"/"~" for quadruplex guanines
  std::string title;
  double dg_kcal_mol = 0.0;
  double delta_from_mfe_kcal_mol = 0.0;  // shown only when above 0
  // What the distance is measured from: the MFE when empty, else the name shown ("lowest").
  std::string delta_reference{};
  // A line the card shows under its energy (why the card is what it is), and its tooltip.
  std::string card_note{};
  std::string card_note_detail{};
  std::optional<double> boltzmann_probability{};   // a fraction
  std::optional<double> cumulative_probability{};  // a fraction
  std::string probability_note{};
  // Bases or pairs were changed after the fold: `dg_kcal_mol` is the fold's energy, not this
  // structure's, and the probabilities no longer apply.
  bool edited = false;
  std::string engine_name{};
  std::optional<double> temp_c{};
  std::optional<double> na_m{};
  std::optional<double> mg_m{};
  std::optional<double> k_m{};
  std::optional<double> ca_m{};
  // Thumbnail among many cards: no tags, no ticks, the small spacing floor, dense folds drawn
  // as outlines.
  bool compact = false;
  bool show_position_ticks = false;     // ignored when compact
  std::set<int> conserved_positions{};  // 0-based; highlighted only with a family colour
  std::string family_color{};
  std::string category{};             // grouping key of the card: "hairpin", "g4", or anything else
  std::string view_mode = "oblique";  // quadruplex style: "oblique" or "flat"; empty = "oblique"
  // Saved scene positions, one per base in sequence order; used only when the count matches.
  std::optional<std::vector<Point2D>> layout_override{};
  // Saved centres of the "5'" and "3'" tags, in the coordinates of `layout_override`.
  std::optional<std::pair<Point2D, Point2D>> terminus_positions{};
  // Width and height of the scene the stored positions were taken in. A scene of that size
  // draws them exactly as they were; any other scene (or none given) fits them into itself.
  std::optional<std::pair<double, double>> layout_frame{};
};

}  // namespace coilwork::gui
