/*
 * Shows the G-quadruplex regions found in a folded sequence in a dialog, and builds the texts it
 * needs: topology descriptions, a fixed-width statistics block, combo entries and export file
 * names. G4DetailDialog finds its regions once, from the dot-bracket structure and the sequence,
 * and lists them in a combo box. Choosing a region sets `selected_`, builds fresh oblique and
 * axial G4CartoonScene objects and hands each to a CartoonViewport, which keeps its scene fitted
 * to the panel on every resize. The PNG and SVG exports write the selected region's two cartoons,
 * while JSON, CSV and the copied text cover every region. File choice and user notices go through
 * `ask_path` and `notify`, which defer to `save_path_fn_` and `notice_fn_` when those are set.
 */
#include "coilwork/gui/g4/g4_panel.hpp"

#include <fmt/format.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringList>
#include <QVBoxLayout>
#include <stdexcept>

#include "coilwork/atomic_file.hpp"
#include "coilwork/g4/g4_export.hpp"
#include "coilwork/gui/app/assets/assets.hpp"
#include "coilwork/gui/g4/g4_cartoon.hpp"

namespace coilwork::gui {
namespace {

// Labels are padded to this many characters so that, in the monospaced stats font, every value
// starts in the same column; the longest label, "Span (1-based, inclusive):", is 26 characters.
constexpr int STATS_LABEL_WIDTH = 29;
// Scene units added on each side of the scene rectangle before it is fitted, so the drawing does
// not touch the frame.
constexpr double VIEWPORT_PAD = 12.0;

QFont ui_font(const QString& family, double point_size, QFont::Weight weight = QFont::Normal) {
  QFont font(family);
  font.setPointSizeF(point_size);
  font.setWeight(weight);
  return font;
}
QFont heading_font() { return ui_font(QStringLiteral("Segoe UI"), 12.0, QFont::DemiBold); }
QFont body_font() { return ui_font(QStringLiteral("Segoe UI"), 10.0); }
QFont stats_font() { return ui_font(QStringLiteral("Consolas"), 10.0); }

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// leftJustified pads with spaces but does not truncate, so a label longer than the width pushes
// its value right.
QString padded(const QString& label) { return label.leftJustified(STATS_LABEL_WIDTH, ' '); }

}  // namespace

// --- Texts and names ---------------------------------------------------------------------------

// No cation is named here: the model binds K+ best in every topology, and the cation a region
// is credited with has its own line.
QString g4_topology_description(const std::string& topology) {
  if (topology == "parallel") return QStringLiteral("parallel (propeller loops)");
  if (topology == "antiparallel") return QStringLiteral("antiparallel (lateral or diagonal loops)");
  if (topology == "hybrid") return QStringLiteral("hybrid 3+1 (telomeric-style)");
  if (topology == "ambiguous") {
    return QStringLiteral("ambiguous (loop pattern doesn't match any signature)");
  }
  // Any other label is shown as it is.
  return q(topology);
}

QString g4_topology_description(const G4Region& region) {
  // Without a geometry for the region, only the topology word can be described.
  const auto geometry = g4_geometry(region);
  if (!geometry) return g4_topology_description(region.topology);
  const auto& t = geometry->loop_types;
  // Three equal loop types collapse to one word, e.g. "propeller loops"; otherwise all three are
  // listed in order, e.g. "hybrid 3+1 (propeller, lateral and propeller loops)".
  const QString loops = t[0] == t[1] && t[1] == t[2]
                            ? q(t[0]) + QStringLiteral(" loops")
                            : QStringLiteral("%1, %2 and %3 loops").arg(q(t[0]), q(t[1]), q(t[2]));
  // Only "hybrid" is renamed; other topology labels are used verbatim.
  const QString name =
      region.topology == "hybrid" ? QStringLiteral("hybrid 3+1") : q(region.topology);
  return QStringLiteral("%1 (%2)").arg(name, loops);
}

QString g4_statistics_text(const G4Region& region, const std::string& sequence,
                           double gquad_cation_dg_kcal_mol) {
  QString topology = g4_topology_description(region);
  // The confidence is shown only when it is anything other than exactly "high".
  if (region.topology_confidence != "high") {
    topology +=
        QStringLiteral("  ·  loop-pattern call, %1 confidence").arg(q(region.topology_confidence));
  }
  const auto runs = region.g_run_sequences(sequence);
  QStringList tracts;
  // The spans read as 0-based starts and exclusive ends, so adding 1 to the start gives 1-based
  // inclusive positions: a span {3, 7} prints as "@ 4–7".
  for (int k = 0; k < 4; ++k) {
    tracts << QStringLiteral("%1 @ %2–%3")
                  .arg(q(runs[k]))
                  .arg(region.g_run_spans[k].first + 1)
                  .arg(region.g_run_spans[k].second);
  }
  const auto loop_texts = region.loop_sequences(sequence);
  QStringList loops;
  for (const auto& loop : loop_texts) {
    // A loop of zero length prints as "(0 nt)" rather than as an empty pair of quotes.
    loops << (loop.empty() ? QStringLiteral("(0 nt)")
                           : QStringLiteral("'%1' (%2 nt)").arg(q(loop)).arg(loop.size()));
  }
  QStringList lines{
      padded(QStringLiteral("Span (1-based, inclusive):")) +
          QStringLiteral("%1–%2").arg(region.start + 1).arg(region.end),
      padded(QStringLiteral("Topology:")) + topology,
  };
  // The cation line appears only when cation_symbol yields a symbol for the region's cation.
  if (const auto symbol = cation_symbol(region.cation)) {
    lines << padded(QStringLiteral("Cation:")) + q(*symbol) + QStringLiteral(" (main channel ion)");
  }
  lines << QStringList{
      padded(QStringLiteral("Tetrad count:")) + QString::number(region.tetrad_count),
      padded(QStringLiteral("G-tracts (5'→3'):")) + tracts.join(QStringLiteral("   ")),
      padded(QStringLiteral("Loops (between tracts):")) + loops.join(QStringLiteral("   ")),
      padded(QStringLiteral("Matched G4 sub-sequence:")) + q(region.matched_sequence(sequence)),
  };
  // A correction of exactly 0.0 is taken to mean none, and its line is left out.
  if (gquad_cation_dg_kcal_mol != 0.0) {
    lines << q(
        fmt::format("K⁺/Na⁺ channel ΔG (whole fold): {:+.2f} kcal/mol", gquad_cation_dg_kcal_mol));
  }
  return lines.join('\n');
}

// Region 1 starting at 0-based 9 and ending at 30 with three tetrads gives "#1  positions 10–30
// (3-tetrad)".
QString g4_region_combo_text(const G4Region& region, int number) {
  return QStringLiteral("#%1  positions %2–%3  (%4-tetrad)")
      .arg(number)
      .arg(region.start + 1)
      .arg(region.end)
      .arg(region.tetrad_count);
}

QString g4_region_file_name(const G4Region& region, const QString& extension) {
  // {:04d} pads to at least four digits: start 9 and end 30 with ".png" gives
  // "g4_region_0010_0030.png"; larger numbers keep all their digits.
  return q(fmt::format("g4_region_{:04d}_{:04d}", region.start + 1, region.end)) + extension;
}

std::pair<QString, QString> g4_cartoon_side_paths(const QString& chosen_path) {
  const QFileInfo info(chosen_path);
  const QString name = info.fileName();
  // Only the file name is searched for a dot, so dots in folder names never count, and a leading
  // dot (as in ".png") is not treated as an extension.
  const qsizetype dot = name.lastIndexOf('.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  // The folder is whatever precedes the file name, separator included: "/out/fold.png" gives
  // "/out/fold_oblique.png" and "/out/fold_axial.png".
  const QString folder = chosen_path.left(chosen_path.size() - name.size());
  return {folder + stem + QStringLiteral("_oblique") + extension,
          folder + stem + QStringLiteral("_axial") + extension};
}

// --- Cartoon viewport --------------------------------------------------------------------------

CartoonViewport::CartoonViewport(const QString& title, QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 6);
  layout->setSpacing(4);
  title_ = new QLabel(title, this);
  title_->setFont(ui_font(QStringLiteral("Segoe UI"), 10.0, QFont::DemiBold));
  title_->setStyleSheet(QStringLiteral("color: #1f2a2c;"));
  layout->addWidget(title_);
  view_ = new QGraphicsView(this);
  view_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                        QPainter::SmoothPixmapTransform);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setDragMode(QGraphicsView::ScrollHandDrag);
  view_->setMinimumHeight(360);
  // The inner viewport can change size without the frame changing, for instance when scroll bars
  // appear, so its resizes are watched as well.
  view_->viewport()->installEventFilter(this);
  layout->addWidget(view_, 1);
}

bool CartoonViewport::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::Resize) fit();
  // The event is passed on, never consumed.
  return QFrame::eventFilter(watched, event);
}

void CartoonViewport::set_scene(QGraphicsScene* scene) {
  view_->setScene(scene);
  fit();
}

void CartoonViewport::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  fit();
}

void CartoonViewport::fit() {
  QGraphicsScene* scene = view_->scene();
  if (!scene || fitting_) return;
  // Fitting can show or hide scroll bars, which resizes the viewport again.
  fitting_ = true;
  // The destructor clears the guard on every return path, including the early return below.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{fitting_};
  const QRectF grown =
      scene->sceneRect().adjusted(-VIEWPORT_PAD, -VIEWPORT_PAD, VIEWPORT_PAD, VIEWPORT_PAD);
  // A degenerate rectangle is skipped, since fitting it would have no defined scale.
  if (grown.width() <= 0.0 || grown.height() <= 0.0) return;
  // The cartoon fills its panel, keeping its aspect ratio.
  view_->setSceneRect(grown);
  view_->fitInView(grown, Qt::KeepAspectRatio);
}

// --- Dialog ------------------------------------------------------------------------------------

G4DetailDialog::G4DetailDialog(const std::string& sequence, const std::string& structure,
                               const G4DetailOptions& options, QWidget* parent)
    : QDialog(parent),
      sequence_(sequence),
      structure_(structure),
      correction_(options.gquad_cation_dg_kcal_mol),
      buffer_(options.buffer),
      regions_(
          find_g4_regions(structure, sequence,
                          {.cation_context = options.cation_context, .buffer = options.buffer})) {
  setWindowTitle(options.title.isEmpty() ? QStringLiteral("G-quadruplex detail") : options.title);
  try {
    // app_icon may throw; a null icon is also left unset.
    const QIcon app = app_icon();
    if (!app.isNull()) setWindowIcon(app);
  } catch (const std::exception&) {
    // A missing application icon leaves the platform's default.
  }
  resize(1080, 780);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(14, 14, 14, 12);
  root->setSpacing(10);

  auto* header = new QVBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(2);
  auto* heading = new QLabel(windowTitle(), this);
  heading->setFont(heading_font());
  header->addWidget(heading);
  subtitle_ = new QLabel(QStringLiteral("%1 G-quadruplex region(s) detected in a %2-nt sequence.")
                             .arg(regions_.size())
                             .arg(sequence_.size()),
                         this);
  subtitle_->setFont(body_font());
  subtitle_->setStyleSheet(QStringLiteral("color: #555;"));
  header->addWidget(subtitle_);
  root->addLayout(header);

  // Without regions the dialog offers only a message and a Close button; combo_, the viewports and
  // stats_ are then never created.
  if (regions_.empty()) {
    build_empty_state(root);
  } else {
    build_with_regions(root);
  }
}

G4DetailDialog::~G4DetailDialog() {
  // The views must let go of the scenes before the scenes go.
  if (oblique_) oblique_->view()->setScene(nullptr);
  if (axial_) axial_->view()->setScene(nullptr);
}

void G4DetailDialog::build_empty_state(QVBoxLayout* root) {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  empty_label_ =
      new QLabel(QStringLiteral("No G-quadruplex marks (`+` / `~`) were found in the current\n"
                                "dot-bracket structure.\n\n"
                                "Enable the G-quad engine option and re-fold a sequence with\n"
                                "four G-runs to populate this view."),
                 panel);
  empty_label_->setFont(body_font());
  empty_label_->setStyleSheet(QStringLiteral("color: #777;"));
  empty_label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(empty_label_);
  root->addWidget(panel, 1);

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  root->addLayout(row);
}

void G4DetailDialog::build_with_regions(QVBoxLayout* root) {
  auto* picker = new QHBoxLayout();
  picker->setContentsMargins(0, 0, 0, 0);
  picker->setSpacing(8);
  picker->addWidget(new QLabel(QStringLiteral("Region:"), this));
  combo_ = new QComboBox(this);
  // Each item's data is the 0-based index into regions_, while its text shows the 1-based number.
  for (int k = 0; k < static_cast<int>(regions_.size()); ++k) {
    combo_->addItem(g4_region_combo_text(regions_[k], k + 1), k);
  }
  picker->addWidget(combo_, 1);
  root->addLayout(picker);

  auto* cartoons = new QHBoxLayout();
  cartoons->setContentsMargins(0, 0, 0, 0);
  cartoons->setSpacing(10);
  oblique_ = new CartoonViewport(QStringLiteral("Oblique view (stacked tetrads)"), this);
  axial_ = new CartoonViewport(QStringLiteral("Axial tetrad view"), this);
  cartoons->addWidget(oblique_, 3);
  cartoons->addWidget(axial_, 2);
  root->addLayout(cartoons, 1);

  auto* details = new QGroupBox(QStringLiteral("Region details"), this);
  auto* details_layout = new QHBoxLayout(details);
  details_layout->setContentsMargins(10, 6, 10, 10);
  stats_ = new QLabel(details);
  stats_->setFont(stats_font());
  stats_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  stats_->setWordWrap(true);
  details_layout->addWidget(stats_, 1);
  root->addWidget(details);

  auto* exports = new QHBoxLayout();
  exports->setSpacing(8);
  // Every button is parented to the dialog, and its click is connected to the given member slot.
  auto button = [&](const QString& text, const QString& glyph, void (G4DetailDialog::*slot)()) {
    auto* b = new QPushButton(text, this);
    if (!glyph.isEmpty()) {
      b->setIcon(icon(glyph));
      b->setIconSize(QSize(16, 16));
    }
    connect(b, &QPushButton::clicked, this, slot);
    exports->addWidget(b);
  };
  button(QStringLiteral(" Export PNG…"), QStringLiteral("export"), &G4DetailDialog::export_png);
  button(QStringLiteral(" Export SVG…"), QStringLiteral("export"), &G4DetailDialog::export_svg);
  button(QStringLiteral(" Export JSON…"), QStringLiteral("export"), &G4DetailDialog::export_json);
  button(QStringLiteral(" Export CSV…"), QStringLiteral("export"), &G4DetailDialog::export_csv);
  button(QStringLiteral(" Copy text"), QStringLiteral("copy"), &G4DetailDialog::copy_text);
  exports->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  exports->addWidget(close);
  root->addLayout(exports);

  // The signal is connected only after the items are added, so filling the combo does not call
  // show_region; the first region is shown explicitly below.
  connect(combo_, &QComboBox::currentIndexChanged, this, [this](int combo_index) {
    if (combo_index >= 0) show_region(combo_->itemData(combo_index).toInt());
  });
  show_region(0);
}

void G4DetailDialog::show_region(int index) {
  // Out-of-range indices are ignored and the previous region stays shown.
  if (index < 0 || index >= static_cast<int>(regions_.size())) return;
  selected_ = index;
  const G4Region& region = regions_[index];
  // Only the oblique view on screen shows position numbers; both scenes receive the dialog's
  // buffer.
  auto oblique = std::make_unique<G4CartoonScene>(
      region, sequence_, "oblique", CartoonOptions{.show_positions = true, .buffer = buffer_});
  auto axial = std::make_unique<G4CartoonScene>(region, sequence_, "axial",
                                                CartoonOptions{.buffer = buffer_});
  // The new scenes are given to the views before being stored, so the old scenes, destroyed by the
  // move assignments, are never still shown by a view.
  oblique_->set_scene(oblique.get());
  axial_->set_scene(axial.get());
  oblique_scene_ = std::move(oblique);
  axial_scene_ = std::move(axial);
  stats_->setText(g4_statistics_text(region, sequence_, correction_));
}

std::vector<QPushButton*> G4DetailDialog::buttons() const {
  // Only push buttons whose parent is the dialog itself are returned, in child order.
  const auto found = findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
  return {found.begin(), found.end()};
}

// --- Exports -----------------------------------------------------------------------------------

std::optional<QString> G4DetailDialog::ask_path(const QString& title, const QString& default_name,
                                                const QString& filter) const {
  // When the hook is set it replaces the file dialog entirely, and its result is returned as is.
  if (save_path_fn_) return save_path_fn_(title, default_name, filter);
  const QString path =
      QFileDialog::getSaveFileName(const_cast<G4DetailDialog*>(this), title, default_name, filter);
  // An empty path from the file dialog means the user cancelled.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

void G4DetailDialog::notify(NoticeKind kind, const QString& title, const QString& text) {
  // A hook, when set, receives every notice in place of the message boxes.
  if (notice_fn_) {
    notice_fn_(kind, title, text);
  } else if (kind == NoticeKind::information) {
    QMessageBox::information(this, title, text);
  } else {
    QMessageBox::warning(this, title, text);
  }
}

void G4DetailDialog::export_png() { export_cartoons(QStringLiteral("PNG")); }
void G4DetailDialog::export_svg() { export_cartoons(QStringLiteral("SVG")); }
void G4DetailDialog::export_json() { export_table(QStringLiteral("JSON")); }
void G4DetailDialog::export_csv() { export_table(QStringLiteral("CSV")); }

void G4DetailDialog::export_cartoons(const QString& format) {
  if (regions_.empty()) return;
  const G4Region& region = regions_[selected_];
  const QString extension = QStringLiteral(".") + format.toLower();
  const auto chosen = ask_path(QStringLiteral("Export G4 cartoon to %1").arg(format),
                               g4_region_file_name(region, extension),
                               QStringLiteral("%1 (*%2)").arg(format, extension));
  if (!chosen) return;
  // The chosen name is given the format's extension before it is split into the two view file
  // names.
  const QString path = with_forced_extension(*chosen, extension);
  const auto [oblique_path, axial_path] = g4_cartoon_side_paths(path);
  try {
    // Both render functions share one signature, so one pointer serves either format.
    const auto render = format == QLatin1String("PNG") ? &render_g4_to_png : &render_g4_to_svg;
    // The exported files carry no position numbers, unlike the on-screen oblique view.
    render(region, sequence_, oblique_path,
           {.mode = "oblique", .options = CartoonOptions{.buffer = buffer_}});
    // If this second write throws, the oblique file already written remains on disk while the
    // warning is shown.
    render(region, sequence_, axial_path,
           {.mode = "axial", .options = CartoonOptions{.buffer = buffer_}});
  } catch (const std::exception& e) {
    notify(NoticeKind::warning, QStringLiteral("G-quad export"),
           QStringLiteral("%1 export failed: %2").arg(format, QString::fromStdString(e.what())));
    return;
  }
  notify(NoticeKind::information, QStringLiteral("Export complete"),
         QStringLiteral("Saved the %1 cartoons (oblique and axial views):\n%2\n%3")
             .arg(format, oblique_path, axial_path));
}

// Unlike the cartoons, the table covers all regions, and it does not need any region to exist.
void G4DetailDialog::export_table(const QString& format) {
  const bool json = format == QLatin1String("JSON");
  const QString extension = json ? QStringLiteral(".json") : QStringLiteral(".csv");
  const auto chosen = ask_path(QStringLiteral("Export all G4 regions to %1").arg(format),
                               QStringLiteral("g4_regions") + extension,
                               QStringLiteral("%1 (*%2)").arg(format, extension));
  if (!chosen) return;
  const QString path = with_forced_extension(*chosen, extension);
  try {
    write_file_atomically(path.toStdString(),
                          json ? g4_regions_json(sequence_, structure_, regions_, correction_)
                               : g4_regions_csv(sequence_, regions_));
  } catch (const std::runtime_error& e) {
    notify(NoticeKind::warning, QStringLiteral("G-quad export"),
           QStringLiteral("%1 export failed: %2").arg(format, QString::fromStdString(e.what())));
    return;
  }
  notify(NoticeKind::information, QStringLiteral("Export complete"),
         QStringLiteral("Saved %1 to:\n%2").arg(format, path));
}

void G4DetailDialog::copy_text() {
  // The report covers every region, and copying always ends with an information notice.
  const std::string report = build_g4_text_report(sequence_, structure_, regions_,
                                                  {.gquad_cation_dg_kcal_mol = correction_});
  QApplication::clipboard()->setText(q(report));
  notify(NoticeKind::information, QStringLiteral("Copied"),
         QStringLiteral("G-quad summary copied to clipboard."));
}

}  // namespace coilwork::gui
