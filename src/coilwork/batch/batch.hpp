#pragma once
// The batch driver: folds every record read from one input file and groups the results by
// family. Each family's conserved positions come from the file when it marks them, else
// from the k-mer rule; they may be passed to the engine as motif positions that should stay
// unpaired. A failure is recorded on the one item it concerns and the run goes on.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/batch/selex.hpp"
#include "coilwork/batch/tarnlab_io.hpp"
#include "coilwork/buffer.hpp"
#include "coilwork/engine.hpp"

namespace coilwork::batch {

inline constexpr int MIN_FOLDABLE_LENGTH = 4;
inline constexpr int MAX_FOLDABLE_LENGTH = 200;

// The buffer of the whole run.
using BatchConditions = Buffer;

struct BatchStructure {
  std::string dot_bracket;
  double dg_kcal_mol = 0.0;
  double delta_from_mfe_kcal_mol = 0.0;  // 0.0 for the headline structure

  bool operator==(const BatchStructure&) const = default;
};

struct BatchItem {
  long long index = 0;  // running number in report order
  std::string sequence;
  long long count = 1;
  long long family = -1;
  std::string file_label;
  std::string color;
  std::set<int> conserved_positions;  // 0-based
  std::string name;
  std::string nucleic_type = "dna";
  std::string engine_used;
  std::vector<BatchStructure> structures;  // headline first; empty on failure
  std::optional<std::string> error;
  std::optional<ReadCounts> reads;  // per round of a selection, when the input was counted

  bool ok() const { return !error && !structures.empty(); }
  const BatchStructure* best() const { return structures.empty() ? nullptr : &structures.front(); }
  bool operator==(const BatchItem&) const = default;
};

struct FamilyGroup {
  long long family_id = -1;
  std::string label;
  std::string color;
  std::vector<BatchItem> items;              // file order
  std::vector<std::string> conserved_kmers;  // sorted; empty when every record had marks
  long long total_count = 0;
  std::optional<FamilyReads> reads;  // every member of a counted selection, folded or not
};

struct BatchReport {
  std::string engine_name;
  BatchConditions conditions;
  std::vector<FamilyGroup> families;  // display order
  std::string source_path;
  long long ok_count = 0;
  long long failed_count = 0;
  bool cancelled = false;  // the run was stopped; only the items folded before are here

  std::vector<BatchItem> items() const;
  long long sequence_count() const { return ok_count + failed_count; }
};

using BatchProgress = std::function<void(long long done, long long total)>;
// The families with their items before any fold (no structures yet), so a view can lay out
// its sections before the first result.
using BatchPlanned = std::function<void(const BatchReport& planned)>;
// One finished item, in report order, with the position of its family in the report.
using BatchItemDone = std::function<void(const BatchItem& item, std::size_t family_slot)>;
// Makes an engine for a key; the registry's get_engine unless a caller supplies another.
using EngineFactory = std::function<std::unique_ptr<FoldEngine>(const std::string& key,
                                                                const EngineOptions& options)>;

struct BatchOptions {
  std::string engine_name = DEFAULT_ENGINE_KEY;
  std::optional<BatchConditions> conditions;  // absent: the defaults
  double max_delta_kcal = 4.0;
  int suboptimal_limit = 5;
  int kmer = 5;
  double min_fraction = 0.8;
  std::string motif_constraint = "soft";  // "soft", "hard" or "off"
  double motif_bonus_kcal = 0.5;
  bool fast_backend = true;
  BatchProgress on_progress;  // called on the caller's thread after every item
  BatchPlanned on_planned;    // called on the caller's thread once the plan is made
  BatchItemDone on_item;      // called on the caller's thread after every item, before on_progress
  // Set from any thread to stop the run: no new item starts, and the report holds the items
  // handed over so far (marked cancelled).
  const std::atomic<bool>* cancel = nullptr;
  std::string source_path;
  // Items folded at once on worker threads; the report and the order of the progress calls
  // are the same for any number.
  int jobs = 1;
  EngineFactory engine_factory;
  // Folds only the shard_index-th (1-based) of shard_count contiguous slices of the items in
  // report order; families, colours and conserved positions still come from every record, so
  // the shards' items, concatenated in shard order, are the whole run's.
  int shard_index = 1;
  int shard_count = 1;
  // Reads per round of each record (parallel to the records) and of each family, when the
  // records come from a counted selection; empty otherwise.
  std::vector<ReadCounts> record_reads;
  std::map<long long, FamilyReads> family_reads;
};

BatchReport run_batch(const std::vector<TarnLabRecord>& records, const BatchOptions& options = {});

// One sequence's structures through the fold road (the headline structure, then the band's
// other structures), or its failure reason; never throws.
struct FoldOutcome {
  std::vector<BatchStructure> structures;
  std::optional<std::string> error;
};
FoldOutcome fold_item(const FoldEngine& engine, const std::string& sequence,
                      const std::string& nucleic_type, const BatchConditions& conditions,
                      const std::vector<long long>& motif_positions, const std::string& mode,
                      double bonus_kcal, double max_delta_kcal, int suboptimal_limit);

// The name shown before an error's message on a failed item.
std::string error_kind_name(const std::exception& error);

}  // namespace coilwork::batch
