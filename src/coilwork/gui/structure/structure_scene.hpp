#pragma once
// The graphics scene of one structure: chooses a layout by the kind of structure, scales it into
// the card, makes the items, decorates G-quadruplexes with tetrad bonds and depth ordering, and
// keeps the 5'/3' tags and position ticks in place as bases move.
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QPointF>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/layout.hpp"
#include "coilwork/gui/structure/structure_payload.hpp"

namespace coilwork::gui {

inline constexpr const char* G4_TETRAD_COLOR = "#3a8a4a";
inline constexpr double G4_TETRAD_WIDTH = 1.5;  // cosmetic
// Spacing floor between chain neighbours in scene units: two disc radii plus 3, so discs never
// touch and every letter fits; a view shrinks the whole drawing when it has less room.
inline constexpr double MIN_ADJACENT_PX = 22.0;

using PairKey = std::pair<int, int>;  // (i, j), 0-based, i < j

// Everything needed to bring an edited drawing back: the ground of the zoom window's undo and
// redo.
struct SceneSnapshot {
  std::string sequence;     // the letters shown, edits included
  std::string dot_bracket;  // of the payload the scene draws
  std::vector<Point2D> positions;
  std::optional<std::pair<Point2D, Point2D>> terminus;  // absent on compact scenes
  std::array<bool, 2> term_user_moved{};
  std::vector<PairKey> annotations;  // sorted
  std::vector<PairKey> hard;         // sorted
  std::string view_mode;

  bool operator==(const SceneSnapshot&) const = default;
};

// Where an inserted base goes, in the scene coordinates of `positions` (the bases before the
// insertion): the card centre for an empty drawing, 24 px left of the first or right of the last
// base at the ends, otherwise 16 px off the chain to the right of the direction from the base
// before to the base after.
Point2D insertion_point(const std::vector<Point2D>& positions, int position, double card_width,
                        double card_height);

// A G-quadruplex-aware layout of (dot-bracket, sequence, view mode) in layout units, or nothing
// when the structure is not one it draws.
using G4LayoutFn = std::function<std::optional<Layout>(
    std::string_view dot_bracket, std::string_view sequence, const std::string& mode)>;

class StructureScene : public QGraphicsScene, public StructureItemHost {
  Q_OBJECT

 public:
  // Builds the whole drawing. std::invalid_argument "sequence and dot_bracket lengths must match"
  // when the two strings differ in length; layout and region errors pass through. `g4_layout`
  // replaces the quadruplex-aware layouts (empty: the core's `quadruplex_layout`).
  StructureScene(std::shared_ptr<StructurePayload> payload, double width, double height,
                 QObject* parent = nullptr, G4LayoutFn g4_layout = {});
  ~StructureScene() override;

  // The payload the scene currently draws (shared with the view that made the scene).
  std::shared_ptr<StructurePayload> payload() const { return payload_; }

  // Scene positions of every nucleotide in sequence order, including the user's drags.
  std::vector<Point2D> current_positions() const;
  // The letters shown, in sequence order, including the user's edits.
  std::string current_sequence() const;
  // Centres of the "5'" and "3'" tags; absent on scenes without tags.
  std::optional<std::pair<Point2D, Point2D>> current_terminus_positions() const;
  // The user's annotation pairs and hard-constraint pairs, sorted.
  std::vector<PairKey> annotations() const;
  std::vector<PairKey> hard_constraints() const;

  // Computes the layout afresh (ignoring stored positions and tag targets), forgets the user's
  // drags and moves every base to it.
  void relayout();
  // Switches a quadruplex drawing between "flat" and "oblique"; std::invalid_argument
  // "unknown view mode: '<mode>'" for any other word, before anything changes.
  void set_view_mode(const std::string& mode);

  // True when a quadruplex-aware layout drew the structure.
  bool using_g4_layout() const { return using_g4_layout_; }

  double card_width() const { return width_; }
  double card_height() const { return height_; }
  // The scene's own frame, to store with positions taken from it.
  std::pair<double, double> frame() const { return {width_, height_}; }

  // The items, for exporters and tests.
  const std::vector<NucleotideItem*>& nucleotide_items() const { return nucleotides_; }
  const std::vector<BackboneLine*>& backbone_items() const { return backbone_; }
  const std::map<PairKey, PairLine*>& pair_lines() const { return pair_lines_; }
  const std::map<PairKey, PairLine*>& annotation_lines() const { return annotation_lines_; }
  const std::map<PairKey, PairLine*>& hard_constraint_lines() const { return hard_lines_; }
  const std::map<PairKey, QGraphicsLineItem*>& tetrad_lines() const { return tetrad_lines_; }
  const std::set<PairKey>& back_edges() const { return back_edges_; }
  const std::vector<G4Region>& g4_regions() const { return regions_; }
  // The "5'" and "3'" tags (null on compact scenes) and their tails (null below two bases).
  EndLabel* end_label(int which) const { return tags_.at(which); }
  BackboneLine* end_tail(int which) const { return tails_.at(which); }
  const std::vector<PositionTick*>& position_ticks() const { return ticks_; }

  // Callbacks of the items.
  void on_nucleotide_moved(int index) override;
  void show_context_menu_for(NucleotideItem* item, const QPoint& screen_pos) override;
  void request_edit_base(NucleotideItem* item) override;
  void on_end_label_moved(int which) override;

  // --- Editing ---------------------------------------------------------------------------------
  // Ask for a letter (or a base to insert), then edit; Cancel does nothing.
  void request_insert_base(int position);
  // Inserts an unpaired base without asking; letters other than A C G T U are ignored.
  void insert_base(int position, const QString& letter);
  // Starts the two-click pair flow, or cancels it when picking is already active.
  void begin_pair_drawing(bool hard = true);
  bool pair_mode_active() const;
  void cancel_pair_drawing();
  // Makes `index` the first base of a pair of `kind` ("hard" or "annotation").
  void start_pair_from(int index, const std::string& kind);

  SceneSnapshot snapshot() const;
  void restore(const SceneSnapshot& snapshot);

 signals:
  void sig_base_edited(int index, const QString& old_letter, const QString& new_letter);
  void sig_annotation_pair_added(int i, int j);
  void sig_hard_constraint_added(int i, int j);
  void sig_nucleotide_moved(int index);
  void sig_terminus_moved(int which);
  void sig_pair_mode_changed(bool active);
  void sig_base_inserted(int position);
  void sig_pre_edit();
  void sig_drag_started();
  void sig_drag_committed();

 private:
  void build();
  // Chooses and scales the layout, setting the quadruplex flag, the regions and the tag
  // targets. `use_stored` honours the payload's saved positions.
  Layout compute_layout(bool use_stored);
  bool is_thumbnail() const;
  // True when the payload's stored positions were taken in a scene of this one's size.
  bool stored_in_this_frame(const StructurePayload& p) const;
  bool layout_is_dense() const;

  void add_tetrad_bonds();
  void remove_tetrad_bonds();
  void apply_depth_ordering();

  QPointF position_of(int index) const;
  void set_bond_geometry(QGraphicsLineItem* line, int i, int j) const;
  void update_backbone(int k);
  void update_lines_for(int index);
  void update_all_lines();
  void place_labels();
  void place_tag(int which, const QPointF& centroid);
  // Centre for an end tag (box half-size `half`) next to `base` where it covers no disc, line
  // or the other tag.
  QPointF free_tag_spot(int which, const QPointF& base, const QPointF& neighbour,
                        const QPointF& centroid, const QPointF& half) const;
  void reset_scene_rect();

  // Editing (structure_editing.cpp).
 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  NucleotideItem* nucleotide_at(const QPointF& scene_pos) const;
  void complete_pair(int index);
  void add_drawn_pair(int i, int j, const std::string& kind);
  void show_status(const QString& message) const;
  // Replaces the drawing by one of `payload`, then draws the given pairs (those that fit) and
  // takes the tag flags.
  void rebuild(std::shared_ptr<StructurePayload> payload, const std::vector<PairKey>& annotations,
               const std::vector<PairKey>& hard, std::array<bool, 2> term_user_moved);

  std::optional<std::string> waiting_kind_;
  std::optional<std::pair<int, std::string>> pending_anchor_;
  NucleotideItem* anchor_item_ = nullptr;
  bool drag_active_ = false;
  bool drag_moved_ = false;

  std::shared_ptr<StructurePayload> payload_;
  double width_;
  double height_;
  G4LayoutFn g4_layout_;

  std::vector<NucleotideItem*> nucleotides_;
  std::vector<BackboneLine*> backbone_;  // k joins nucleotides k and k + 1
  std::map<PairKey, PairLine*> pair_lines_;
  std::map<PairKey, PairLine*> annotation_lines_;
  std::map<PairKey, PairLine*> hard_lines_;
  std::map<PairKey, QGraphicsLineItem*> tetrad_lines_;
  std::set<PairKey> back_edges_;
  std::vector<G4Region> regions_;
  bool using_g4_layout_ = false;

  std::array<EndLabel*, 2> tags_{};
  std::array<BackboneLine*, 2> tails_{};
  std::array<bool, 2> tag_user_moved_{};
  std::array<std::optional<QPointF>, 2> tag_targets_{};
  std::vector<PositionTick*> ticks_;
  std::vector<int> tick_indices_;

  bool complete_ = false;     // false while the drawing is being built
  bool placing_tag_ = false;  // true while the scene itself moves a tag
};

}  // namespace coilwork::gui
