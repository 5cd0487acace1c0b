#pragma once
// The batch workspace: pick one sequence file, set the buffer, engine and motif handling, and
// see every sequence folded as a thumbnail card under its family, the family's conserved
// bases tinted in its colour. The rounds of a selection (several read files, in order) are
// counted, clustered into families and ranked by abundance or enrichment, and each family's
// most abundant sequences folded. Reading and folding run on a worker thread (the batch driver
// with one job per core); results reach the view in report order through queued calls, so
// the window stays responsive and a run can be cancelled.
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "coilwork/batch/batch.hpp"
#include "coilwork/gui/structure/structure_payload.hpp"

class QComboBox;
class QElapsedTimer;
class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace coilwork::gui {

class SliderField;
class StructureView;

inline constexpr int CARD_SIZE = 208;
inline constexpr int GRID_COLUMNS = 4;
inline const char* const FILE_FILTER =
    "Sequence inputs (*.xlsx *.xlsm *.xls *.docx *.json *.txt *.csv *.tsv *.pdf *.fastq *.fq "
    "*.fastq.gz *.fq.gz *.fa *.fasta *.fna *.fa.gz *.fasta.gz *.fna.gz)";
// Cards a family section shows before its "Show more" button; keeps pools of many thousand
// reads drawable.
inline constexpr int CARDS_PER_PAGE = 200;

// One structure payload per structure of the item, titled "<name>  #k  MFE|+d kcal/mol".
std::vector<StructurePayload> structure_payloads(const batch::BatchItem& item);
// The rich-text family header line.
QString family_header_html(const batch::FamilyGroup& family);

// A card for one item. Its thumbnail is built the first time the card comes into view.
class BatchCard : public QFrame {
  Q_OBJECT
 public:
  explicit BatchCard(batch::BatchItem item, QWidget* parent = nullptr);
  const batch::BatchItem& item() const { return item_; }
  // Builds the thumbnail view if the card has none yet (folded items only).
  void ensure_thumbnail();
  StructureView* thumbnail() const { return thumbnail_; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  batch::BatchItem item_;
  QVBoxLayout* layout_ = nullptr;
  int thumbnail_slot_ = -1;  // layout index where the thumbnail goes
  StructureView* thumbnail_ = nullptr;
};

// Opens the non-modal dialog with every structure of the item; returns it.
QWidget* open_structures_dialog(QWidget* parent, const batch::BatchItem& item);

class BatchView : public QWidget {
  Q_OBJECT

 public:
  explicit BatchView(QWidget* parent = nullptr);
  // Cancels a running import and waits for its thread.
  ~BatchView() override;

  // The whole import: file dialog, then `import_path`.
  void import_file();
  // Reads and folds the file on the worker thread. False when refused (an import is running).
  bool import_path(const QString& path);
  bool is_running() const { return running_; }
  // Stops a running import: no further sequence starts; the cards folded so far stay.
  void cancel();

  // The rounds list, in selection order.
  QStringList rounds() const;
  void set_rounds(const QStringList& paths);
  // Counts, clusters and folds the listed rounds with the panel's settings. False when
  // refused (an import is running, or no rounds).
  bool fold_rounds();
  batch::SelexSettings selex_settings() const;

  // Folds at once; defaults to the number of cores.
  void set_jobs(int jobs) { jobs_ = jobs < 1 ? 1 : jobs; }

  QProgressBar* progress_bar() const { return progress_; }
  QLabel* status_label() const { return status_; }
  QComboBox* engine_box() const { return engine_box_; }
  QComboBox* motif_box() const { return motif_box_; }
  QCheckBox* fast_box() const { return fast_box_; }
  QPushButton* import_button() const { return import_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QListWidget* rounds_list() const { return rounds_list_; }
  QLineEdit* trim_5_edit() const { return trim_5_; }
  QLineEdit* trim_3_edit() const { return trim_3_; }
  QDoubleSpinBox* quality_box() const { return quality_; }
  QCheckBox* cluster_box() const { return cluster_; }
  QSpinBox* distance_box() const { return distance_; }
  QSpinBox* families_box() const { return families_; }
  QSpinBox* top_box() const { return top_; }
  QComboBox* sort_box() const { return sort_box_; }
  QPushButton* fold_rounds_button() const { return fold_rounds_button_; }
  QScrollArea* scroll_area() const { return scroll_; }
  QWidget* body() const { return body_; }
  const std::vector<SliderField*>& condition_fields() const { return fields_; }
  // Every card shown, in report order.
  std::vector<BatchCard*> cards() const;

 signals:
  // The import ended: finished, cancelled, or failed (after its message box).
  void sig_import_finished();

 private:
  struct Section {
    batch::FamilyGroup family;  // the planned family (items without structures)
    QGridLayout* grid = nullptr;
    QWidget* grid_host = nullptr;
    QPushButton* more = nullptr;
    std::vector<batch::BatchItem> arrived;  // folded so far, in order
    int shown = 0;                          // cards made
    int limit = CARDS_PER_PAGE;             // cards this section may show now
  };

  void build_controls();
  QWidget* build_rounds_panel();
  // The records to fold and the driver's options for them, made on the worker thread.
  using Prepare = std::function<std::vector<batch::TarnLabRecord>(batch::BatchOptions& options)>;
  bool start_run(const QString& path, const QString& reading, Prepare prepare);
  void add_rounds();
  void move_round(int step);
  void resort();
  void show_report(const batch::BatchReport& report);
  void start_progress(long long total);
  void on_progress(long long done, long long total);
  void on_planned(const batch::BatchReport& planned);
  void on_item(const batch::BatchItem& item, std::size_t family_slot);
  void on_finished(const batch::BatchReport& report);
  void complete(const batch::BatchReport& report);
  void on_failed(const QString& message);
  void end_run();
  void clear_body();
  void add_cards(Section& section, const QElapsedTimer& clock);
  void schedule_flush();
  void flush_cards();
  void show_more(Section& section);
  void update_summary();
  void materialize_visible_cards();
  void schedule_materialize();
  void join_worker();

  QPushButton* import_button_ = nullptr;
  QComboBox* engine_box_ = nullptr;
  QComboBox* motif_box_ = nullptr;
  QCheckBox* fast_box_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QListWidget* rounds_list_ = nullptr;
  QLineEdit* trim_5_ = nullptr;
  QLineEdit* trim_3_ = nullptr;
  QDoubleSpinBox* quality_ = nullptr;
  QCheckBox* cluster_ = nullptr;
  QSpinBox* distance_ = nullptr;
  QSpinBox* families_ = nullptr;
  QSpinBox* top_ = nullptr;
  QComboBox* sort_box_ = nullptr;
  QPushButton* fold_rounds_button_ = nullptr;
  std::optional<batch::BatchReport> last_report_;  // the last finished run, for re-sorting
  std::string run_sort_;  // the order a selection run was planned in; empty for a file import
  std::vector<SliderField*> fields_;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;
  QLabel* summary_ = nullptr;

  std::vector<std::unique_ptr<Section>> sections_;
  std::vector<BatchCard*> cards_;
  std::string engine_key_;
  long long ok_ = 0;
  long long failed_ = 0;
  long long total_ = 0;

  bool running_ = false;
  int jobs_ = 1;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::thread worker_;
  bool materialize_pending_ = false;
  bool flush_pending_ = false;
  std::optional<batch::BatchReport> final_report_;  // the run's report, awaiting its last cards
  std::set<std::size_t> dirty_;                     // sections with results not yet shown as cards
};

}  // namespace coilwork::gui
