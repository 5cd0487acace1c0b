#pragma once
// A graphics view showing one structure: it creates the StructureScene for its payload and
// either shows it 1:1 (scrolling when needed) or fits the whole drawing into itself.
#include <QGraphicsView>
#include <memory>

#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/gui/structure/structure_scene.hpp"

namespace coilwork::gui {

struct StructureViewOptions {
  // Zoom window: resizable (at least 380 x 380), no scroll bars, drawing fitted with margin 18.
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

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // On a thumbnail a double click belongs to the card holding it (which opens the zoom
  // window), not to the base under the pointer.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::shared_ptr<StructurePayload> payload_;
  int card_size_;
  StructureViewOptions options_;
  StructureScene* scene_ = nullptr;
};

}  // namespace coilwork::gui
