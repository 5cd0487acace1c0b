#include "coilwork/gui/batch_view/batch_view.hpp"

#include <fmt/format.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "coilwork/batch/report_order.hpp"
#include "coilwork/batch/selex.hpp"
#include "coilwork/batch/tarnlab_io.hpp"
#include "coilwork/buffer.hpp"
#include "coilwork/gui/app/assets/assets.hpp"
#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_view.hpp"

namespace coilwork::gui {
namespace {

// Parts of the summary and header lines are separated by " · " with non-breaking spaces.
const QString SEP = QStringLiteral(" \u00a0\u00b7\u00a0 ");

QString q(const std::string& s) { return QString::fromStdString(s); }

// "1 read", "2 reads": the noun takes an "s" for every count but one.
QString count_of(long long n, const char* noun) {
  return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun),
                                              QLatin1String(n == 1 ? "" : "s"));
}

QFont mono_font(int pixel_size) {
  QFont font(QStringLiteral("Consolas"));
  font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("JetBrains Mono"),
                    QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(pixel_size);
  return font;
}

// A long sequence may break every ten bases (zero-width spaces), so a card keeps its width.
QString breakable(const std::string& sequence) {
  QString out;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (i > 0 && i % 10 == 0) out += QChar(0x200B);
    out += QLatin1Char(sequence[i]);
  }
  return out;
}

QLabel* styled_label(const QString& text, const QString& style, QWidget* parent,
                     bool wrap = false) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(style);
  label->setWordWrap(wrap);
  return label;
}

// The narrowest a buffer slider becomes when the window is narrow.
constexpr int MIN_SLIDER_WIDTH = 48;

struct SliderSpec {
  const char* caption;
  SliderFieldConfig config;
  const char* tooltip;
};

// Runs a call on the view's thread; dropped if the view is gone.
template <typename F>
void post(QObject* target, F&& fn) {
  QMetaObject::invokeMethod(target, std::forward<F>(fn), Qt::QueuedConnection);
}

}  // namespace

std::vector<StructurePayload> structure_payloads(const batch::BatchItem& item) {
  std::vector<StructurePayload> out;
  const std::string label = item.name.empty() ? item.sequence : item.name;
  for (std::size_t k = 0; k < item.structures.size(); ++k) {
    const batch::BatchStructure& s = item.structures[k];
    StructurePayload p;
    p.sequence = item.sequence;
    p.dot_bracket = s.dot_bracket;
    const std::string tag =
        k == 0 ? std::string("MFE") : fmt::format("+{:.2f} kcal/mol", s.delta_from_mfe_kcal_mol);
    p.title = fmt::format("{}  #{}  {}", label, k + 1, tag);
    p.dg_kcal_mol = s.dg_kcal_mol;
    p.delta_from_mfe_kcal_mol = s.delta_from_mfe_kcal_mol;
    p.conserved_positions = item.conserved_positions;
    p.family_color = item.color;
    p.engine_name = item.engine_used;
    out.push_back(std::move(p));
  }
  return out;
}

QString family_header_html(const batch::FamilyGroup& family) {
  const QString color = q(family.color).toHtmlEscaped();
  QString motif;
  if (family.conserved_kmers.empty()) {
    motif = QStringLiteral("conserved region: none detected");
  } else {
    QStringList shown;
    for (std::size_t i = 0; i < family.conserved_kmers.size() && i < 10; ++i)
      shown << q(family.conserved_kmers[i]);
    motif = QStringLiteral("conserved k-mers: ") + shown.join(QLatin1Char(' '));
    if (family.conserved_kmers.size() > 10)
      motif += QStringLiteral(" +%1").arg(family.conserved_kmers.size() - 10);
  }
  if (family.reads) {
    // A counted selection: the whole family's size and reads, of which the top are folded.
    const batch::ReadCounts& r = family.reads->reads;
    const long long read_count = r.counts.empty() ? 0 : static_cast<long long>(r.counts.back());
    QString reads = QStringLiteral("%1 of %2 sequences%3%4%3%5 RPM")
                        .arg(family.items.size())
                        .arg(family.reads->sequences)
                        .arg(SEP)
                        .arg(count_of(read_count, "read"))
                        .arg(r.rpm.empty() ? 0.0 : r.rpm.back(), 0, 'f', 1);
    if (r.enrichment)
      reads += SEP + QStringLiteral("<b>×%1</b> enrichment").arg(*r.enrichment, 0, 'f', 1);
    return QStringLiteral(
               "<span style=\"background:%1; color:%1;\">\u00a0\u00a0\u00a0</span>"
               " \u00a0 <b>%2</b>%3%4 \u00a0\u00a0 <span style=\"color:#777;\">%5</span>")
        .arg(color, q(family.label).toHtmlEscaped(), SEP, reads, motif.toHtmlEscaped());
  }
  return QStringLiteral(
             "<span style=\"background:%1; color:%1;\">\u00a0\u00a0\u00a0</span>"
             " \u00a0 <b>%2</b>%3%4%3%5 \u00a0\u00a0 "
             "<span style=\"color:#777;\">%6</span>")
      .arg(color, q(family.label).toHtmlEscaped(), SEP)
      .arg(count_of(static_cast<long long>(family.items.size()), "sequence"))
      .arg(count_of(static_cast<long long>(family.total_count), "read"))
      .arg(motif.toHtmlEscaped());
}

// ---------------------------------------------------------------------------------------------
// Cards

BatchCard::BatchCard(batch::BatchItem item, QWidget* parent)
    : QFrame(parent), item_(std::move(item)) {
  setFrameShape(QFrame::StyledPanel);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(5, 5, 5, 5);
  layout_->setSpacing(3);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // never squashed below its content
  const auto name_label = [this] {
    auto* label = new QLabel(this);
    label->setStyleSheet(QStringLiteral("font-weight: bold; color: #333;"));
    label->setTextFormat(Qt::PlainText);
    QFont bold = label->font();
    bold.setBold(true);
    label->setText(QFontMetrics(bold).elidedText(q(item_.name), Qt::ElideRight, CARD_SIZE));
    label->setToolTip(q(item_.name));
    return label;
  };
  if (!item_.ok()) {
    setObjectName(QStringLiteral("batchCardFailed"));
    setStyleSheet(QStringLiteral("QFrame#batchCardFailed { background: #fff6f6; }"));
    layout_->addWidget(styled_label(QStringLiteral("FAILED"),
                                    QStringLiteral("font-weight: bold; color: #b00;"), this));
    if (!item_.name.empty()) layout_->addWidget(name_label());
    auto* seq = styled_label(breakable(item_.sequence), QStringLiteral("color: #555;"), this, true);
    seq->setFont(mono_font(9));
    layout_->addWidget(seq);
    layout_->addWidget(styled_label(
        item_.error ? q(*item_.error).toHtmlEscaped() : QStringLiteral("unknown error"),
        QStringLiteral("font-size: 10px; color: #b00;"), this, true));
    return;
  }
  if (!item_.name.empty()) layout_->addWidget(name_label());
  // The thumbnail's place, kept at its final size so the layout does not jump when it comes.
  auto* placeholder = new QWidget(this);
  placeholder->setFixedSize(CARD_SIZE + 4, CARD_SIZE + 4);
  placeholder->setObjectName(QStringLiteral("thumbnailPlaceholder"));
  thumbnail_slot_ = layout_->count();
  layout_->addWidget(placeholder, 0, Qt::AlignHCenter);

  std::string type = item_.nucleic_type;
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string info =
      fmt::format("{}  |  {}  |  ΔG {:+.1f}  |  {} structure(s)", type,
                  count_of(static_cast<long long>(item_.count), "read").toStdString(),
                  item_.best()->dg_kcal_mol, item_.structures.size());
  if (!item_.engine_used.empty()) info += "  |  " + item_.engine_used;
  layout_->addWidget(styled_label(q(info).toHtmlEscaped(),
                                  QStringLiteral("font-size: 10px; color: #444;"), this, true));
  if (item_.reads && !item_.reads->rpm.empty()) {
    const batch::ReadCounts& r = *item_.reads;
    std::string line = fmt::format("{:.1f} RPM", r.rpm.back());
    if (r.enrichment) line += fmt::format("  |  enrichment ×{:.1f}", *r.enrichment);
    auto* reads = styled_label(q(line).toHtmlEscaped(),
                               QStringLiteral("font-size: 10px; color: #1d4ed8;"), this, true);
    QStringList rounds;
    for (std::size_t k = 0; k < r.counts.size(); ++k)
      rounds << QStringLiteral("round %1: %2 reads, %3 RPM")
                    .arg(k + 1)
                    .arg(r.counts[k])
                    .arg(r.rpm[k], 0, 'f', 1);
    reads->setToolTip(rounds.join(QLatin1Char('\n')));
    reads->setObjectName(QStringLiteral("readsLine"));
    layout_->addWidget(reads);
  }
  auto* seq = styled_label(breakable(item_.sequence), QStringLiteral("color: #666;"), this, true);
  seq->setFont(mono_font(9));
  layout_->addWidget(seq);
  layout_->addWidget(styled_label(QStringLiteral("double-click → all structures"),
                                  QStringLiteral("font-size: 8px; color: #999;"), this));
}

void BatchCard::ensure_thumbnail() {
  if (thumbnail_ || thumbnail_slot_ < 0) return;
  const batch::BatchStructure* best = item_.best();
  StructurePayload p;
  p.sequence = item_.sequence;
  p.dot_bracket = best->dot_bracket;
  p.dg_kcal_mol = best->dg_kcal_mol;
  p.conserved_positions = item_.conserved_positions;
  p.family_color = item_.color;
  p.compact = true;
  QLayoutItem* old = layout_->itemAt(thumbnail_slot_);
  try {
    thumbnail_ = new StructureView(p, CARD_SIZE, this, {.thumbnail = true});
  } catch (const std::exception& e) {
    // A structure the scene cannot draw keeps its card readable.
    auto* note = styled_label(QStringLiteral("cannot draw: ") + QString::fromUtf8(e.what()),
                              QStringLiteral("font-size: 10px; color: #b00;"), this, true);
    QWidget* w = old ? old->widget() : nullptr;
    layout_->replaceWidget(w, note);
    delete w;
    thumbnail_slot_ = -1;
    return;
  }
  thumbnail_->setCursor(Qt::PointingHandCursor);
  // Letters when they are legible at the thumbnail's scale, as on the structure cards.
  apply_thumbnail_readability(*thumbnail_);
  QWidget* w = old ? old->widget() : nullptr;
  if (w) {
    layout_->replaceWidget(w, thumbnail_);
    delete w;
  } else {
    layout_->insertWidget(thumbnail_slot_, thumbnail_, 0, Qt::AlignHCenter);
  }
  layout_->setAlignment(thumbnail_, Qt::AlignHCenter);
}

void BatchCard::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && item_.ok()) {
    open_structures_dialog(this, item_);
    event->accept();
    return;
  }
  QFrame::mouseDoubleClickEvent(event);
}

QWidget* open_structures_dialog(QWidget* parent, const batch::BatchItem& item) {
  auto* dialog = new QDialog(parent ? parent->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const std::string label = item.name.empty() ? item.sequence : item.name;
  dialog->setWindowTitle(q(fmt::format("{}  -  {} structure(s)", label, item.structures.size())));
  dialog->resize(940, 660);
  auto* layout = new QVBoxLayout(dialog);
  auto* grid = new StructureGrid(dialog);
  layout->addWidget(grid);
  try {
    grid->set_structures(structure_payloads(item));
  } catch (const std::exception& e) {
    QMessageBox::critical(parent, QStringLiteral("Tessarin"), QString::fromUtf8(e.what()));
  }
  dialog->show();
  return dialog;
}

// ---------------------------------------------------------------------------------------------
// The view

BatchView::BatchView(QWidget* parent) : QWidget(parent) {
  jobs_ = std::max(1u, std::thread::hardware_concurrency());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->setSpacing(6);
  build_controls();

  auto* work = new QHBoxLayout;
  work->setSpacing(8);
  work->addWidget(build_rounds_panel());
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  body_ = new QWidget(scroll_);
  body_layout_ = new QVBoxLayout(body_);
  body_layout_->addStretch(1);
  scroll_->setWidget(body_);
  work->addWidget(scroll_, 1);
  outer->addLayout(work, 1);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { materialize_visible_cards(); });
}

BatchView::~BatchView() {
  if (cancel_flag_) *cancel_flag_ = true;
  join_worker();
  if (running_) QApplication::restoreOverrideCursor();
}

void BatchView::join_worker() {
  if (worker_.joinable()) worker_.join();
}

void BatchView::build_controls() {
  auto* strip = new QVBoxLayout;
  strip->setSpacing(6);
  strip->setContentsMargins(0, 0, 0, 0);
  static_cast<QVBoxLayout*>(layout())->addLayout(strip);

  auto* row1 = new QHBoxLayout;
  row1->setSpacing(8);
  import_button_ = new QPushButton(QStringLiteral(" Import Sequences..."), this);
  import_button_->setIcon(icon(QStringLiteral("import")));
  import_button_->setIconSize(QSize(18, 18));
  connect(import_button_, &QPushButton::clicked, this, [this] { import_file(); });
  row1->addWidget(import_button_);

  row1->addWidget(new QLabel(QStringLiteral("Engine:"), this));
  engine_box_ = new QComboBox(this);
  engine_box_->addItem(QStringLiteral("seqfold (m-fold compatible)"), QStringLiteral("seqfold"));
  engine_box_->addItem(QStringLiteral("ViennaRNA"), QStringLiteral("viennarna"));
  engine_box_->addItem(QStringLiteral("quadsalt (Na/K/Mg/Ca DP)"), QStringLiteral("quadsalt"));
  engine_box_->setCurrentIndex(
      engine_box_->findData(QString::fromUtf8(coilwork::DEFAULT_ENGINE_KEY)));
  engine_box_->setMinimumContentsLength(18);
  engine_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  engine_box_->setMaximumWidth(240);
  row1->addWidget(engine_box_);

  row1->addWidget(new QLabel(QStringLiteral("Motif:"), this));
  motif_box_ = new QComboBox(this);
  motif_box_->addItem(QStringLiteral("Conserved → loop (soft)"), QStringLiteral("soft"));
  motif_box_->addItem(QStringLiteral("Conserved → loop (hard)"), QStringLiteral("hard"));
  motif_box_->addItem(QStringLiteral("No motif constraint"), QStringLiteral("off"));
  // Wide enough for its longest entry, so no entry is cut short.
  motif_box_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  motif_box_->setMaximumWidth(240);
  motif_box_->setToolTip(QStringLiteral(
      "Bias each family's conserved k-mer positions toward single-stranded (a conserved binding "
      "motif is usually a recognition loop).\n"
      "• soft: gentle re-rank within an energy band; reported ΔG is the unbiased energy of the "
      "chosen topology.\n"
      "• hard: forbid any pair on the motif; auto-downgrades to soft when the motif looks like a "
      "binding stem.\n"
      "• off: unbiased folds.\n"
      "Honored by quadsalt / ViennaRNA; seqfold ignores it with a note."));
  row1->addWidget(motif_box_);

  fast_box_ = new QCheckBox(QStringLiteral("⚡ Fast"), this);
  fast_box_->setChecked(true);
  fast_box_->setToolTip(QStringLiteral(
      "Acts on the quadsalt engine only (on by default): takes each fold from the fast "
      "nearest-neighbour dynamic program instead of the reference folder — many times faster "
      "per fold, so large pools finish in seconds. Same parameters, but it does not match the "
      "reference path exactly: uncheck it for the exact reference path in calibrated runs. No "
      "effect on the other two engines."));
  row1->addWidget(fast_box_);
  row1->addStretch(1);

  status_ = new QLabel(
      QStringLiteral("Choose Excel/Word with name + sequence, or a Tarn Lab output file."), this);
  status_->setStyleSheet(QStringLiteral("color: #555;"));
  status_->setWordWrap(true);
  status_->setMaximumWidth(420);
  status_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  status_->setToolTip(QStringLiteral(
      "Supported file types: .xlsx / .xlsm / .xls / .docx / .json / .txt / .csv / .tsv / .pdf / "
      ".fastq / .fq / .fastq.gz / .fq.gz / .fa / .fasta / .fna (and .gz)\n\n"
      "Generic Excel/Word imports need a recognizable name and sequence on each row or "
      "paragraph. Optional type/RNA/DNA columns are used; otherwise U-only sequences are "
      "treated as RNA."));
  row1->addWidget(status_);

  progress_ = new QProgressBar(this);
  progress_->setMinimumWidth(220);
  progress_->setMaximumWidth(320);
  progress_->setMinimumHeight(22);
  progress_->setTextVisible(true);
  progress_->hide();
  row1->addWidget(progress_);

  cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_button_->setToolTip(
      QStringLiteral("Stop folding; the sequences folded so far stay shown."));
  cancel_button_->hide();
  connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel(); });
  row1->addWidget(cancel_button_);
  strip->addLayout(row1);

  auto* row2 = new QHBoxLayout;
  row2->setSpacing(10);
  const SliderSpec specs[] = {
      {"[Na+] M",
       {.minimum = 0.0,
        .maximum = 2.0,
        .step = 0.001,
        .value = DEFAULT_NA_M,
        .decimals = 3,
        .slider_width = 110,
        .spin_width = 78},
       "Sodium concentration. Typical buffer: 0.05–0.20 M."},
      {"[Mg²⁺] M",
       {.minimum = 0.0,
        .maximum = 0.1,
        .step = 0.0001,
        .value = DEFAULT_MG_M,
        .decimals = 4,
        .slider_width = 110,
        .spin_width = 86},
       "Magnesium concentration. Typical aptamer buffer: 1–10 mM."},
      {"[K+] M",
       {.minimum = 0.0,
        .maximum = 0.5,
        .step = 0.001,
        .value = DEFAULT_K_M,
        .decimals = 3,
        .slider_width = 110,
        .spin_width = 78},
       "Potassium concentration. G-quadruplex stability is strongly K⁺-dependent; typical "
       "50–150 mM."},
      {"[Ca²⁺] M",
       {.minimum = 0.0,
        .maximum = 0.1,
        .step = 0.0001,
        .value = DEFAULT_CA_M,
        .decimals = 4,
        .slider_width = 110,
        .spin_width = 86},
       "Calcium concentration."},
      {"T °C",
       {.minimum = -20.0,
        .maximum = 120.0,
        .step = 0.5,
        .value = DEFAULT_TEMP_C,
        .decimals = 1,
        .slider_width = 130,
        .spin_width = 78},
       "Folding temperature."},
  };
  for (const SliderSpec& s : specs) {
    auto* field = new SliderField(QString::fromUtf8(s.caption), s.config, this);
    field->setToolTip(QString::fromUtf8(s.tooltip));
    // The spin box is never narrower than its widest value and its arrows; the slider gives
    // way instead, so the row fits a 1280-pixel window without clipping a spin box.
    QDoubleSpinBox* spin = field->spin_box();
    spin->setFixedWidth(std::max(s.config.spin_width, spin->sizeHint().width()));
    field->slider()->setMinimumWidth(MIN_SLIDER_WIDTH);
    field->slider()->setMaximumWidth(s.config.slider_width);
    field->slider()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    fields_.push_back(field);
    row2->addWidget(field);
  }
  row2->addStretch(1);
  strip->addLayout(row2);
}

std::vector<BatchCard*> BatchView::cards() const { return cards_; }

void BatchView::import_file() {
  if (running_) {
    QMessageBox::information(
        this, QStringLiteral("Tessarin"),
        QStringLiteral("A batch import is already running. Cancel it or wait until it "
                       "finishes before importing another file."));
    return;
  }
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Select a sequence input file"),
                                   QDir::currentPath(), QString::fromLatin1(FILE_FILTER));
  if (path.isEmpty()) return;
  import_path(path);
}

bool BatchView::import_path(const QString& path) {
  if (!running_) run_sort_.clear();
  const std::string file = path.toStdString();
  return start_run(path,
                   QStringLiteral("Reading ") + QFileInfo(path).fileName() + QStringLiteral("…"),
                   [file](batch::BatchOptions&) { return batch::load_records(file); });
}

bool BatchView::fold_rounds() {
  const QStringList paths = rounds();
  if (paths.isEmpty()) return false;
  std::vector<std::string> files;
  for (const QString& p : paths) files.push_back(p.toStdString());
  const batch::SelexSettings settings = selex_settings();
  BatchView* self = this;
  if (!running_) run_sort_ = settings.sort;
  return start_run(
      paths.join(QStringLiteral("; ")), QStringLiteral("Counting %1 round(s)…").arg(paths.size()),
      [self, files, settings](batch::BatchOptions& options) {
        std::vector<batch::SelexRound> rounds;
        for (std::size_t k = 0; k < files.size(); ++k) {
          post(self, [self, k, n = files.size()] {
            self->status_->setText(QStringLiteral("Counting round %1 of %2…").arg(k + 1).arg(n));
          });
          rounds.push_back(batch::read_round(files[k], settings, batch::load_records));
        }
        if (settings.cluster)
          post(self, [self] { self->status_->setText(QStringLiteral("Clustering…")); });
        batch::SelexPlan plan = batch::plan_selection(std::move(rounds), settings);
        if (plan.records.empty())
          throw batch::TarnLabReadError("no reads left to fold after filtering and trimming");
        options.record_reads = std::move(plan.record_reads);
        options.family_reads = std::move(plan.family_reads);
        return std::move(plan.records);
      });
}

bool BatchView::start_run(const QString& path, const QString& reading, Prepare prepare) {
  if (running_) {
    QMessageBox::information(
        this, QStringLiteral("Tessarin"),
        QStringLiteral("A batch import is already running. Cancel it or wait until it "
                       "finishes before importing another file."));
    return false;
  }
  join_worker();  // a finished run's thread

  batch::BatchOptions opts;
  const QString key = engine_box_->currentData().toString();
  opts.engine_name = key.isEmpty() ? coilwork::DEFAULT_ENGINE_KEY : key.toStdString();
  const QString motif = motif_box_->currentData().toString();
  opts.motif_constraint = motif.isEmpty() ? "soft" : motif.toStdString();
  opts.fast_backend = fast_box_->isChecked();
  opts.conditions = batch::BatchConditions{.temp_c = fields_[4]->value(),
                                           .na_m = fields_[0]->value(),
                                           .mg_m = fields_[1]->value(),
                                           .k_m = fields_[2]->value(),
                                           .ca_m = fields_[3]->value()};
  opts.source_path = path.toStdString();
  opts.jobs = jobs_;

  running_ = true;
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  opts.cancel = cancel_flag_.get();
  import_button_->setEnabled(false);
  fold_rounds_button_->setEnabled(false);
  cancel_button_->setEnabled(true);
  cancel_button_->show();
  progress_->setRange(0, 0);  // busy while the file is read
  progress_->setFormat(QStringLiteral("Reading…"));
  progress_->show();
  status_->setText(reading);
  status_->setStyleSheet(QStringLiteral("color: #555;"));
  QApplication::setOverrideCursor(Qt::BusyCursor);

  // Callbacks hop to this view's thread. The view outlives the worker (its destructor joins
  // it), and Qt drops queued calls to a view deleted meanwhile.
  BatchView* self = this;
  opts.on_planned = [self](const batch::BatchReport& planned) {
    post(self, [self, planned] { self->on_planned(planned); });
  };
  opts.on_item = [self](const batch::BatchItem& item, std::size_t slot) {
    post(self, [self, item, slot] { self->on_item(item, slot); });
  };
  opts.on_progress = [self](long long done, long long total) {
    post(self, [self, done, total] { self->on_progress(done, total); });
  };
  worker_ = std::thread([self, opts, prepare = std::move(prepare)]() mutable {
    const auto fail = [self](const QString& message) {
      post(self, [self, message] { self->on_failed(message); });
    };
    std::vector<batch::TarnLabRecord> records;
    try {
      records = prepare(opts);
    } catch (const batch::TarnLabReadError& e) {
      return fail(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
      return fail(QStringLiteral("could not read file: ") + QString::fromUtf8(e.what()));
    }
    try {
      const batch::BatchReport report = batch::run_batch(records, opts);
      post(self, [self, report] { self->on_finished(report); });
    } catch (const std::exception& e) {
      fail(QStringLiteral("batch folding failed: ") + QString::fromUtf8(e.what()));
    }
  });
  return true;
}

void BatchView::cancel() {
  if (!running_ || !cancel_flag_) return;
  *cancel_flag_ = true;
  cancel_button_->setEnabled(false);
  status_->setText(QStringLiteral("Cancelling…"));
}

void BatchView::start_progress(long long total) {
  progress_->setRange(0, static_cast<int>(std::max<long long>(total, 1)));
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("Folding 0/%m"));
  progress_->show();
}

void BatchView::on_progress(long long done, long long total) {
  total = std::max<long long>(total, 1);
  done = std::clamp<long long>(done, 0, total);
  if (progress_->maximum() != total) progress_->setRange(0, static_cast<int>(total));
  progress_->setValue(static_cast<int>(done));
  progress_->setFormat(QStringLiteral("Folding %1/%2").arg(done).arg(total));
  if (!cancel_flag_ || !*cancel_flag_)
    status_->setText(QStringLiteral("Folding %1/%2…").arg(done).arg(total));
}

void BatchView::clear_body() {
  dirty_.clear();
  final_report_.reset();
  cards_.clear();
  sections_.clear();
  summary_ = nullptr;
  while (QLayoutItem* item = body_layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

void BatchView::on_planned(const batch::BatchReport& planned) {
  clear_body();
  engine_key_ = planned.engine_name;
  ok_ = failed_ = 0;
  total_ = static_cast<long long>(planned.items().size());
  summary_ = new QLabel(body_);
  summary_->setTextFormat(Qt::RichText);
  summary_->setStyleSheet(QStringLiteral("font-size: 12px; color: #333; padding: 2px;"));
  body_layout_->addWidget(summary_);
  for (const batch::FamilyGroup& family : planned.families) {
    auto section = std::make_unique<Section>();
    section->family = family;
    auto* header = new QLabel(family_header_html(family), body_);
    header->setTextFormat(Qt::RichText);
    header->setStyleSheet(QStringLiteral("QLabel { font-size: 12px; padding: 6px 4px 2px 4px; "
                                         "border-bottom: 2px solid %1; }")
                              .arg(q(family.color)));
    body_layout_->addWidget(header);
    section->grid_host = new QWidget(body_);
    section->grid = new QGridLayout(section->grid_host);
    section->grid->setContentsMargins(4, 4, 4, 8);
    section->grid->setSpacing(8);
    const int columns = std::min(GRID_COLUMNS, std::max(1, static_cast<int>(family.items.size())));
    for (int c = 0; c < columns; ++c) section->grid->setColumnStretch(c, 1);
    body_layout_->addWidget(section->grid_host);
    Section* raw = section.get();
    section->more = new QPushButton(body_);
    section->more->hide();
    connect(section->more, &QPushButton::clicked, this, [this, raw] { show_more(*raw); });
    body_layout_->addWidget(section->more, 0, Qt::AlignLeft);
    sections_.push_back(std::move(section));
  }
  body_layout_->addStretch(1);
  update_summary();
  start_progress(total_);
}

void BatchView::update_summary() {
  if (!summary_) return;
  summary_->setText(QStringLiteral("<b>%1</b> families%5<b>%2</b> sequences%5<b>%3</b> folded"
                                   "%5<b>%4</b> failed%5engine %6")
                        .arg(sections_.size())
                        .arg(total_)
                        .arg(ok_)
                        .arg(failed_)
                        .arg(SEP, q(engine_key_).toHtmlEscaped()));
}

void BatchView::on_item(const batch::BatchItem& item, std::size_t family_slot) {
  if (family_slot >= sections_.size()) return;
  (item.ok() ? ok_ : failed_) += 1;
  sections_[family_slot]->arrived.push_back(item);
  dirty_.insert(family_slot);
  schedule_flush();
}

void BatchView::schedule_flush() {
  if (flush_pending_) return;
  flush_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    flush_pending_ = false;
    flush_cards();
  });
}

void BatchView::flush_cards() {
  // Cards are made a few at a time, so a burst of results never holds the event loop.
  QElapsedTimer clock;
  clock.start();
  while (!dirty_.empty()) {
    Section& section = *sections_[*dirty_.begin()];
    add_cards(section, clock);
    if (section.shown >= std::min<int>(section.limit, static_cast<int>(section.arrived.size())))
      dirty_.erase(dirty_.begin());
    if (clock.elapsed() > 20) break;
  }
  update_summary();
  if (!dirty_.empty()) {
    schedule_flush();
  } else if (final_report_) {
    const batch::BatchReport report = std::move(*final_report_);
    final_report_.reset();
    complete(report);
  }
}

void BatchView::add_cards(Section& section, const QElapsedTimer& clock) {
  const int available = static_cast<int>(section.arrived.size());
  while (section.shown < available && section.shown < section.limit && clock.elapsed() <= 20) {
    const int k = section.shown++;
    auto* card = new BatchCard(section.arrived[k], section.grid_host);
    section.grid->addWidget(card, k / GRID_COLUMNS, k % GRID_COLUMNS, Qt::AlignTop);
    cards_.push_back(card);
  }
  const int hidden = available - section.shown;
  if (hidden > 0) {
    section.more->setText(QStringLiteral("Show %1 more (%2 not shown)")
                              .arg(std::min(hidden, CARDS_PER_PAGE))
                              .arg(hidden));
    section.more->show();
  } else {
    section.more->hide();
  }
  schedule_materialize();
}

void BatchView::show_more(Section& section) {
  section.limit += CARDS_PER_PAGE;
  for (std::size_t slot = 0; slot < sections_.size(); ++slot)
    if (sections_[slot].get() == &section) dirty_.insert(slot);
  schedule_flush();
}

void BatchView::materialize_visible_cards() {
  if (!scroll_ || cards_.empty()) return;
  // Thumbnails are built for the cards in view and one screen around it, a few at a time,
  // so the event loop turns between them.
  const QRect view = scroll_->viewport()->rect();
  const QRect near = view.adjusted(0, -view.height(), 0, view.height());
  QElapsedTimer clock;
  clock.start();
  for (BatchCard* card : cards_) {
    if (card->thumbnail() || !card->item().ok() || !card->isVisible()) continue;
    const QPoint top = card->mapTo(scroll_->viewport(), QPoint(0, 0));
    if (!QRect(top, card->size()).intersects(near)) continue;
    if (clock.elapsed() > 20) {
      schedule_materialize();
      return;
    }
    card->ensure_thumbnail();
  }
}

void BatchView::schedule_materialize() {
  if (materialize_pending_) return;
  materialize_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    materialize_pending_ = false;
    materialize_visible_cards();
  });
}

void BatchView::end_run() {
  running_ = false;
  QApplication::restoreOverrideCursor();
  import_button_->setEnabled(true);
  fold_rounds_button_->setEnabled(rounds_list_->count() > 0);
  cancel_button_->hide();
  emit sig_import_finished();
}

void BatchView::on_finished(const batch::BatchReport& report) {
  // The run ends for the user once its last card is shown.
  final_report_ = report;
  schedule_flush();
}

void BatchView::complete(const batch::BatchReport& report) {
  const long long count = report.sequence_count();
  if (report.cancelled) {
    status_->setText(QStringLiteral("Cancelled: %1 of %2 · %3 folded · %4 failed.")
                         .arg(count)
                         .arg(count_of(total_, "sequence"))
                         .arg(report.ok_count)
                         .arg(report.failed_count));
    progress_->setRange(0, static_cast<int>(std::max<long long>(total_, 1)));
    progress_->setValue(static_cast<int>(count));
    progress_->setFormat(QStringLiteral("Cancelled %1/%2").arg(count).arg(total_));
  } else {
    status_->setText(QStringLiteral("%1 · %2 folded · %3 failed.")
                         .arg(count_of(count, "sequence"))
                         .arg(report.ok_count)
                         .arg(report.failed_count));
    progress_->setRange(0, static_cast<int>(std::max<long long>(count, 1)));
    progress_->setValue(static_cast<int>(count));
    progress_->setFormat(QStringLiteral("Done %1/%2 folded").arg(report.ok_count).arg(count));
  }
  progress_->show();
  update_summary();
  if (!report.cancelled) last_report_ = report;
  const bool sort_changed = running_ && !run_sort_.empty() &&
                            run_sort_ != sort_box_->currentData().toString().toStdString();
  if (running_) end_run();
  // The order was chosen while the run went on: show it now.
  if (sort_changed) QTimer::singleShot(0, this, [this] { resort(); });
  schedule_materialize();
}

void BatchView::on_failed(const QString& message) {
  // Reading failures come before the plan, so the previous cards are still in place. The
  // error takes the place of "Reading …", and no progress is left standing.
  end_run();
  status_->setText(QStringLiteral("Import failed: ") + message);
  status_->setStyleSheet(QStringLiteral("color: #b00;"));
  progress_->reset();
  progress_->setRange(0, 1);
  progress_->setFormat(QString());
  progress_->hide();
  QMessageBox::critical(this, QStringLiteral("Tessarin"), message);
}

// ---------------------------------------------------------------------------------------------
// Selection rounds

QWidget* BatchView::build_rounds_panel() {
  auto* panel = new QGroupBox(QStringLiteral("Selection rounds"), this);
  panel->setFixedWidth(270);
  panel->setToolTip(QStringLiteral(
      "Read files of one selection, first round first. Identical reads are counted per round, "
      "grouped into families by edit distance to the most abundant sequences, and each "
      "family's most abundant sequences are folded."));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(5);

  rounds_list_ = new QListWidget(panel);
  rounds_list_->setDragDropMode(QAbstractItemView::InternalMove);
  rounds_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  rounds_list_->setMinimumHeight(90);
  rounds_list_->setMaximumHeight(130);
  layout->addWidget(rounds_list_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  const auto button = [panel, buttons](const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, panel);
    b->setToolTip(tip);
    buttons->addWidget(b);
    return b;
  };
  connect(button(QStringLiteral("Add…"), QStringLiteral("Add read files as the next rounds")),
          &QPushButton::clicked, this, [this] { add_rounds(); });
  connect(button(QStringLiteral("Remove"), QStringLiteral("Remove the selected rounds")),
          &QPushButton::clicked, this, [this] {
            qDeleteAll(rounds_list_->selectedItems());
            fold_rounds_button_->setEnabled(!running_ && rounds_list_->count() > 0);
          });
  for (const int step : {-1, 1}) {
    QPushButton* b = button(step < 0 ? QStringLiteral("↑") : QStringLiteral("↓"),
                            step < 0 ? QStringLiteral("Move the round earlier")
                                     : QStringLiteral("Move the round later"));
    b->setFixedWidth(32);
    connect(b, &QPushButton::clicked, this, [this, step] { move_round(step); });
  }
  layout->addLayout(buttons);

  auto* form = new QFormLayout;
  form->setContentsMargins(0, 4, 0, 0);
  form->setSpacing(4);
  trim_5_ = new QLineEdit(panel);
  trim_5_->setPlaceholderText(QStringLiteral("none"));
  trim_5_->setToolTip(
      QStringLiteral("5' primer: each read keeps what follows it; reads "
                     "without it are dropped"));
  form->addRow(QStringLiteral("5′ primer:"), trim_5_);
  trim_3_ = new QLineEdit(panel);
  trim_3_->setPlaceholderText(QStringLiteral("none"));
  trim_3_->setToolTip(
      QStringLiteral("3' primer: each read keeps what precedes it; reads "
                     "without it are dropped"));
  form->addRow(QStringLiteral("3′ primer:"), trim_3_);
  quality_ = new QDoubleSpinBox(panel);
  quality_->setRange(0.0, 60.0);
  quality_->setDecimals(0);
  quality_->setSpecialValueText(QStringLiteral("off"));
  quality_->setToolTip(
      QStringLiteral("FASTQ reads whose mean Phred quality is below this are "
                     "dropped"));
  form->addRow(QStringLiteral("Min. quality:"), quality_);
  cluster_ = new QCheckBox(QStringLiteral("Cluster into families"), panel);
  cluster_->setChecked(true);
  cluster_->setToolTip(QStringLiteral(
      "Seeds taken in decreasing abundance each gather the sequences within the maximum edit "
      "distance; families a file assigns stand"));
  form->addRow(cluster_);
  distance_ = new QSpinBox(panel);
  distance_->setRange(0, 50);
  distance_->setValue(batch::DEFAULT_MAX_DISTANCE);
  distance_->setToolTip(QStringLiteral("Most edits between a family's seed and its members"));
  form->addRow(QStringLiteral("Max. distance:"), distance_);
  families_ = new QSpinBox(panel);
  families_->setRange(1, 100000);
  families_->setValue(batch::DEFAULT_MAX_FAMILIES);
  families_->setToolTip(QStringLiteral("Most families made; the rest stay ungrouped"));
  form->addRow(QStringLiteral("Max. families:"), families_);
  connect(cluster_, &QCheckBox::toggled, distance_, &QWidget::setEnabled);
  connect(cluster_, &QCheckBox::toggled, families_, &QWidget::setEnabled);
  top_ = new QSpinBox(panel);
  top_->setRange(0, 100000);
  top_->setValue(4);
  top_->setSpecialValueText(QStringLiteral("all"));
  top_->setToolTip(QStringLiteral("The most abundant sequences of each family that are folded"));
  form->addRow(QStringLiteral("Fold per family:"), top_);
  sort_box_ = new QComboBox(panel);
  sort_box_->addItem(QStringLiteral("Abundance"), QStringLiteral("abundance"));
  sort_box_->addItem(QStringLiteral("Enrichment"), QStringLiteral("enrichment"));
  sort_box_->setToolTip(QStringLiteral(
      "Order of families and cards: reads in the last round, or enrichment of the last round "
      "over the first. Changing it re-orders the cards shown without folding again."));
  connect(sort_box_, &QComboBox::currentIndexChanged, this, [this] { resort(); });
  form->addRow(QStringLiteral("Sort by:"), sort_box_);
  layout->addLayout(form);

  fold_rounds_button_ = new QPushButton(QStringLiteral("Fold Rounds"), panel);
  fold_rounds_button_->setEnabled(false);
  connect(fold_rounds_button_, &QPushButton::clicked, this, [this] { fold_rounds(); });
  layout->addWidget(fold_rounds_button_);
  layout->addStretch(1);
  return panel;
}

QStringList BatchView::rounds() const {
  QStringList out;
  for (int i = 0; i < rounds_list_->count(); ++i)
    out << rounds_list_->item(i)->data(Qt::UserRole).toString();
  return out;
}

void BatchView::set_rounds(const QStringList& paths) {
  rounds_list_->clear();
  for (const QString& p : paths) {
    auto* item = new QListWidgetItem(QFileInfo(p).fileName(), rounds_list_);
    item->setData(Qt::UserRole, p);
    item->setToolTip(p);
  }
  fold_rounds_button_->setEnabled(!running_ && !paths.isEmpty());
}

void BatchView::add_rounds() {
  const QStringList picked =
      QFileDialog::getOpenFileNames(this, QStringLiteral("Select the read files of the rounds"),
                                    QDir::currentPath(), QString::fromLatin1(FILE_FILTER));
  if (!picked.isEmpty()) set_rounds(rounds() + picked);
}

void BatchView::move_round(int step) {
  const int row = rounds_list_->currentRow();
  const int to = row + step;
  if (row < 0 || to < 0 || to >= rounds_list_->count()) return;
  rounds_list_->insertItem(to, rounds_list_->takeItem(row));
  rounds_list_->setCurrentRow(to);
}

batch::SelexSettings BatchView::selex_settings() const {
  batch::SelexSettings s;
  s.trim_5 = trim_5_->text().trimmed().toStdString();
  s.trim_3 = trim_3_->text().trimmed().toStdString();
  if (quality_->value() > 0) s.min_quality = quality_->value();
  s.cluster = cluster_->isChecked();
  s.max_distance = distance_->value();
  s.max_families = families_->value();
  s.top = top_->value();
  s.sort = sort_box_->currentData().toString().toStdString();
  return s;
}

void BatchView::resort() {
  if (running_ || !last_report_) return;
  batch::BatchReport report = *last_report_;
  batch::sort_report(report, sort_box_->currentData().toString().toStdString());
  show_report(report);
}

void BatchView::show_report(const batch::BatchReport& report) {
  on_planned(report);
  for (std::size_t slot = 0; slot < report.families.size(); ++slot)
    for (const batch::BatchItem& item : report.families[slot].items) on_item(item, slot);
  on_finished(report);
  // The new cards are shown by the layout a turn of the event loop later; their thumbnails
  // can be built only once they are visible.
  QTimer::singleShot(50, this, [this] { materialize_visible_cards(); });
}

}  // namespace coilwork::gui
