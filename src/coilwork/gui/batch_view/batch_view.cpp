#include "coilwork/gui/batch_view/batch_view.hpp"

#include <fmt/format.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "coilwork/batch/tarnlab_io.hpp"
#include "coilwork/gui/app/assets/assets.hpp"
#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_view.hpp"

namespace coilwork::gui {
namespace {

// Parts of the summary and header lines are separated by " · " with non-breaking spaces.
const QString SEP = QStringLiteral(" \u00a0\u00b7\u00a0 ");

QString q(const std::string& s) { return QString::fromStdString(s); }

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

std::vector<StructurePayload> _structure_payloads(const batch::BatchItem& item) {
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

QString _family_header_html(const batch::FamilyGroup& family) {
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
  return QStringLiteral(
             "<span style=\"background:%1; color:%1;\">\u00a0\u00a0\u00a0</span>"
             " \u00a0 <b>%2</b>%3%4 sequences%3%5 reads \u00a0\u00a0 "
             "<span style=\"color:#777;\">%6</span>")
      .arg(color, q(family.label).toHtmlEscaped(), SEP)
      .arg(family.items.size())
      .arg(family.total_count)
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
  std::string info = fmt::format("{}  |  {} reads  |  ΔG {:+.1f}  |  {} structure(s)", type,
                                 item_.count, item_.best()->dg_kcal_mol, item_.structures.size());
  if (!item_.engine_used.empty()) info += "  |  " + item_.engine_used;
  layout_->addWidget(styled_label(q(info).toHtmlEscaped(),
                                  QStringLiteral("font-size: 10px; color: #444;"), this, true));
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
    _open_structures_dialog(this, item_);
    event->accept();
    return;
  }
  QFrame::mouseDoubleClickEvent(event);
}

QWidget* _open_structures_dialog(QWidget* parent, const batch::BatchItem& item) {
  auto* dialog = new QDialog(parent ? parent->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const std::string label = item.name.empty() ? item.sequence : item.name;
  dialog->setWindowTitle(q(fmt::format("{}  -  {} structure(s)", label, item.structures.size())));
  dialog->resize(940, 660);
  auto* layout = new QVBoxLayout(dialog);
  auto* grid = new StructureGrid(dialog);
  layout->addWidget(grid);
  try {
    grid->set_structures(_structure_payloads(item));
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

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  body_ = new QWidget(scroll_);
  body_layout_ = new QVBoxLayout(body_);
  body_layout_->addStretch(1);
  scroll_->setWidget(body_);
  outer->addWidget(scroll_, 1);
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
  engine_box_->setCurrentIndex(2);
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
      ".fastq / .fq / .fastq.gz / .fq.gz\n\n"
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
  row2->setSpacing(12);
  const SliderSpec specs[] = {
      {"[Na+] M",
       {.minimum = 0.0,
        .maximum = 2.0,
        .step = 0.001,
        .value = 0.15,
        .decimals = 3,
        .slider_width = 110,
        .spin_width = 78},
       "Sodium concentration. Typical buffer: 0.05–0.20 M."},
      {"[Mg²⁺] M",
       {.minimum = 0.0,
        .maximum = 0.1,
        .step = 0.0001,
        .value = 0.002,
        .decimals = 4,
        .slider_width = 110,
        .spin_width = 86},
       "Magnesium concentration. Typical aptamer buffer: 1–10 mM."},
      {"[K+] M",
       {.minimum = 0.0,
        .maximum = 0.5,
        .step = 0.001,
        .value = 0.0,
        .decimals = 3,
        .slider_width = 110,
        .spin_width = 78},
       "Potassium concentration. G-quadruplex stability is strongly K⁺-dependent; typical "
       "50–150 mM."},
      {"[Ca²⁺] M",
       {.minimum = 0.0,
        .maximum = 0.1,
        .step = 0.0001,
        .value = 0.0,
        .decimals = 4,
        .slider_width = 110,
        .spin_width = 86},
       "Calcium concentration."},
      {"T °C",
       {.minimum = -20.0,
        .maximum = 120.0,
        .step = 0.5,
        .value = 25.0,
        .decimals = 1,
        .slider_width = 130,
        .spin_width = 78},
       "Folding temperature."},
  };
  for (const SliderSpec& s : specs) {
    auto* field = new SliderField(QString::fromUtf8(s.caption), s.config, this);
    field->setToolTip(QString::fromUtf8(s.tooltip));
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
  opts.engine_name = key.isEmpty() ? "seqfold" : key.toStdString();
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
  cancel_button_->setEnabled(true);
  cancel_button_->show();
  progress_->setRange(0, 0);  // busy while the file is read
  progress_->setFormat(QStringLiteral("Reading…"));
  progress_->show();
  status_->setText(QStringLiteral("Reading ") + QFileInfo(path).fileName() + QStringLiteral("…"));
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
  const std::string file = path.toStdString();
  worker_ = std::thread([self, opts, file] {
    const auto fail = [self](const QString& message) {
      post(self, [self, message] { self->on_failed(message); });
    };
    std::vector<batch::TarnLabRecord> records;
    try {
      records = batch::load_records(file);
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
    auto* header = new QLabel(_family_header_html(family), body_);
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
    status_->setText(QStringLiteral("Cancelled: %1 of %2 sequences · %3 folded · %4 failed.")
                         .arg(count)
                         .arg(total_)
                         .arg(report.ok_count)
                         .arg(report.failed_count));
    progress_->setRange(0, static_cast<int>(std::max<long long>(total_, 1)));
    progress_->setValue(static_cast<int>(count));
    progress_->setFormat(QStringLiteral("Cancelled %1/%2").arg(count).arg(total_));
  } else {
    status_->setText(QStringLiteral("%1 sequences · %2 folded · %3 failed.")
                         .arg(count)
                         .arg(report.ok_count)
                         .arg(report.failed_count));
    progress_->setRange(0, static_cast<int>(std::max<long long>(count, 1)));
    progress_->setValue(static_cast<int>(count));
    progress_->setFormat(QStringLiteral("Done %1/%2 folded").arg(report.ok_count).arg(count));
  }
  progress_->show();
  update_summary();
  end_run();
  schedule_materialize();
}

void BatchView::on_failed(const QString& message) {
  // Reading failures come before the plan, so the previous cards are still in place.
  end_run();
  progress_->setRange(0, 1);
  progress_->setFormat(QStringLiteral("Batch failed"));
  QMessageBox::critical(this, QStringLiteral("Tessarin"), message);
}

}  // namespace coilwork::gui
