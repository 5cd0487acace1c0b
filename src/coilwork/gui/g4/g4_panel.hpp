#pragma once
// The read-only G-quadruplex detail dialog of one folded structure: a region picker, the
// selected region's oblique and axial cartoons side by side, its statistics, and exports
// (PNG/SVG cartoons of the region, JSON/CSV of all regions, the text report to the clipboard).
#include <QDialog>
#include <QFrame>
#include <QGraphicsView>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/gui/app/file_names.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QGraphicsScene;
class QVBoxLayout;

namespace coilwork::gui {

class G4CartoonScene;

// The statistics panel's text for one region (labels padded to 29 characters); a "Cation:" line
// follows the topology when the region is credited with one, and the channel line is added when
// the correction is not zero.
QString g4_statistics_text(const G4Region& region, const std::string& sequence,
                           double gquad_cation_dg_kcal_mol = 0.0);
// The dialog's wording of a topology label.
QString g4_topology_description(const std::string& topology);
// The same with the region's loop types in sequence order where its topology decides them.
QString g4_topology_description(const G4Region& region);
// "#{k}  positions {start + 1}–{end}  ({tetrad_count}-tetrad)", k counted from 1.
QString g4_region_combo_text(const G4Region& region, int number);
// "g4_region_{start + 1:04}_{end:04}{extension}".
QString g4_region_file_name(const G4Region& region, const QString& extension);
// The two files written beside a chosen cartoon path: "{stem}_oblique{ext}" and
// "{stem}_axial{ext}" in the same folder, ext being the chosen path's extension as typed.
std::pair<QString, QString> g4_cartoon_side_paths(const QString& chosen_path);

// A titled frame holding one cartoon view that fits its scene on every change and resize.
class CartoonViewport : public QFrame {
  Q_OBJECT

 public:
  explicit CartoonViewport(const QString& title, QWidget* parent = nullptr);

  // Shows a scene (the viewport does not own it) and fits it.
  void set_scene(QGraphicsScene* scene);
  QGraphicsView* view() const { return view_; }
  QLabel* title_label() const { return title_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The view's own viewport reaches its final size after the frame's resize (a hidden dialog
  // lays out lazily), so its resizes refit too.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit();
  bool fitting_ = false;

  QLabel* title_ = nullptr;
  QGraphicsView* view_ = nullptr;
};

struct G4DetailOptions {
  QString title = {};
  double gquad_cation_dg_kcal_mol = 0.0;
  std::optional<std::string> cation_context = std::nullopt;  // "K", "Na", "Mg", "Ca" or absent
  // The structure's buffer: it calls topologies and credits cations as the card titles do, and
  // the axial view names its channel cation (absent: the cation context alone).
  std::optional<Buffer> buffer = std::nullopt;
};

class G4DetailDialog : public QDialog {
  Q_OBJECT

 public:
  // std::invalid_argument when sequence and structure differ in length.
  G4DetailDialog(const std::string& sequence, const std::string& structure,
                 const G4DetailOptions& options = {}, QWidget* parent = nullptr);
  ~G4DetailDialog() override;

  const std::vector<G4Region>& regions() const { return regions_; }
  int selected_index() const { return selected_; }
  void show_region(int index);

  // The save dialog and the message boxes, replaceable so that the exports can be driven
  // without a user. The path chooser gets (title, default file name, filter) and returns the
  // chosen path, or nothing when cancelled.
  using SavePathFn = std::function<std::optional<QString>(
      const QString& title, const QString& default_name, const QString& filter)>;
  enum class NoticeKind { information, warning };
  using NoticeFn = std::function<void(NoticeKind kind, const QString& title, const QString& text)>;
  void set_save_path_fn(SavePathFn fn) { save_path_fn_ = std::move(fn); }
  void set_notice_fn(NoticeFn fn) { notice_fn_ = std::move(fn); }

  void export_png();
  void export_svg();
  void export_json();
  void export_csv();
  void copy_text();

  QComboBox* region_combo() const { return combo_; }
  QLabel* subtitle_label() const { return subtitle_; }
  QLabel* empty_state_label() const { return empty_label_; }
  QLabel* statistics_label() const { return stats_; }
  CartoonViewport* oblique_viewport() const { return oblique_; }
  CartoonViewport* axial_viewport() const { return axial_; }
  G4CartoonScene* oblique_scene() const { return oblique_scene_.get(); }
  G4CartoonScene* axial_scene() const { return axial_scene_.get(); }
  // Every push button of the dialog, in layout order.
  std::vector<QPushButton*> buttons() const;

 private:
  void build_with_regions(QVBoxLayout* root);
  void build_empty_state(QVBoxLayout* root);
  void export_cartoons(const QString& format);
  void export_table(const QString& format);
  std::optional<QString> ask_path(const QString& title, const QString& default_name,
                                  const QString& filter) const;
  void notify(NoticeKind kind, const QString& title, const QString& text);

  std::string sequence_;
  std::string structure_;
  double correction_ = 0.0;
  std::optional<Buffer> buffer_;
  std::vector<G4Region> regions_;
  int selected_ = 0;

  QLabel* subtitle_ = nullptr;
  QLabel* empty_label_ = nullptr;
  QComboBox* combo_ = nullptr;
  CartoonViewport* oblique_ = nullptr;
  CartoonViewport* axial_ = nullptr;
  QLabel* stats_ = nullptr;
  std::unique_ptr<G4CartoonScene> oblique_scene_;
  std::unique_ptr<G4CartoonScene> axial_scene_;
  SavePathFn save_path_fn_;
  NoticeFn notice_fn_;
};

}  // namespace coilwork::gui
