#pragma once
// A graphics view showing one structure: it creates the StructureScene for its payload and
// either shows it 1:1 (scrolling when needed) or fits the whole drawing into itself.
#include <QGraphicsView>
#include <memory>

#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/gui/structure/structure_scene.hpp"

namespace coilwork::gui {

struct StructureViewOptions {
  // Zoom window: resizable, opens with the drawing fitted (margin 18) and keeps it fitted while
  // resized until the user zooms; then scroll bars and a drag on empty space pan, Ctrl+wheel
  // zooms about the pointer.
  bool fit_to_view = false;
  // Grid and batch cards: fixed (card_size + 4) square, no scroll bars, drawing fitted with
  // margin 8.
  bool thumbnail = false;
};

class StructureView : public QGraphicsView {
  Q_OBJECT

 public:
  // Builds a StructureScene(payload, card_size, card_size); its errors pass through.
  explicit StructureView(std::shared_ptr<StructurePayload> payload, int card_size = 320,
                         QWidget* parent = nullptr, const StructureViewOptions& options = {});
  // Convenience: the view keeps its own copy of the payload.
  explicit StructureView(const StructurePayload& payload, int card_size = 320,
                         QWidget* parent = nullptr, const StructureViewOptions& options = {});

  StructureScene* scene_obj() const { return scene_; }
  // The payload the view was created with (shared with its scene until the scene rebuilds).
  std::shared_ptr<StructurePayload> payload() const { return payload_; }

  int card_size() const { return card_size_; }
  // A thumbnail's new square: the view takes (size + 4) and fits the same drawing into it.
  void set_card_size(int size);
  const StructureViewOptions& options() const { return options_; }

  // In the fitting modes, fits the bounding box of every item, grown by the margin, into the
  // view keeping the aspect ratio (small drawings are enlarged too). Does nothing 1:1.
  void fit_structure();

  // Zoom of a fit_to_view view (nothing otherwise). The scale is scene units to pixels; the
  // limits are half the fitted scale (or less, never below MIN_ZOOM_SCALE) and MAX_ZOOM_SCALE.
  static constexpr double ZOOM_STEP = 1.25;
  static constexpr double MIN_ZOOM_SCALE = 0.02;
  static constexpr double MAX_ZOOM_SCALE = 6.0;
  double zoom_scale() const;
  // Multiplies the scale by `factor` within the limits, about the view's centre.
  void zoom_by(double factor);
  void zoom_in() { zoom_by(ZOOM_STEP); }
  void zoom_out() { zoom_by(1.0 / ZOOM_STEP); }
  // True while the drawing is shown fitted (on open, after Fit, until the user zooms).
  bool is_fitted() const { return fitted_; }
  // After the drawing changed (a drag, an undo): refits when fitted, else only widens the area
  // the scroll bars reach so that every base stays reachable, keeping the scale.
  void refresh_extent();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // On a thumbnail a double click belongs to the card holding it (which opens the zoom
  // window), not to the base under the pointer.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Ctrl+wheel zooms about the pointer; a plain wheel scrolls.
  void wheelEvent(QWheelEvent* event) override;

 signals:
  // The scale changed: a zoom, a fit, a resize while fitted.
  void sig_zoom_changed(double scale);

 private:
  std::shared_ptr<StructurePayload> payload_;
  int card_size_;
  StructureViewOptions options_;
  StructureScene* scene_ = nullptr;
  bool fitted_ = true;

  QRectF drawing_box() const;
  double fitted_scale() const;
  double clamped_scale(double scale) const;
  void set_scale(double scale, ViewportAnchor anchor);
};

}  // namespace coilwork::gui
