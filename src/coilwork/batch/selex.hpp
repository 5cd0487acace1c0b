#pragma once
// Reads of a selection experiment (SELEX) turned into families worth folding: identical reads
// counted per round after optional primer trimming and a quality filter, sequences clustered
// by edit distance to seeds taken in decreasing abundance, and reads per million and fold
// enrichment per sequence and per family. The batch driver then folds each family's most
// abundant sequences.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "coilwork/batch/tarnlab_io.hpp"

namespace coilwork::batch {

inline constexpr int DEFAULT_MAX_DISTANCE = 7;
inline constexpr int DEFAULT_MAX_FAMILIES = 100;

// Reads of one sequence (or one family) in each round of a selection.
struct ReadCounts {
  std::vector<long long> counts;     // per round, in round order
  std::vector<double> rpm;           // reads per million of the round's kept reads
  std::optional<double> enrichment;  // last round over first; absent with a single round

  bool operator==(const ReadCounts&) const = default;
};

struct FamilyReads {
  long long sequences = 0;  // distinct sequences in the family, folded or not
  ReadCounts reads;

  bool operator==(const FamilyReads&) const = default;
};

struct SelexSettings {
  std::string trim_5;                 // 5' primer: the read starts after it
  std::string trim_3;                 // 3' primer: the read ends before it
  std::optional<double> min_quality;  // FASTQ reads below this mean Phred score are dropped
  bool cluster = false;
  int max_distance = DEFAULT_MAX_DISTANCE;
  int max_families = DEFAULT_MAX_FAMILIES;
  int top = 0;                     // sequences folded per family; 0 folds every one
  std::string sort = "abundance";  // "abundance" or "enrichment"
};

// What happened to the reads of one round.
struct RoundSummary {
  std::string label;
  long long reads = 0;           // reads (or record counts) read
  long long kept = 0;            // counted after filtering and trimming
  long long low_quality = 0;     // below the minimum mean quality
  long long without_primer = 0;  // a primer was asked for and not found
  long long empty = 0;           // nothing left after trimming
  long long unique = 0;          // distinct sequences kept

  bool operator==(const RoundSummary&) const = default;
};

// One round: distinct sequences with their counts; records from lab files keep what the file
// says about them (family, name, nucleic type, conserved marks).
struct SelexRound {
  RoundSummary summary;
  std::unordered_map<std::string, long long> counts;
  std::unordered_map<std::string, TarnLabRecord> annotated;  // sequence -> the file's record
};

// ---- Counting ----

// Mean Phred score of a FASTQ quality line (offset 33); 0 for an empty line.
double mean_quality(std::string_view quality);

// The insert between the primers, or nothing when a requested primer is missing. A primer is
// found where it occurs exactly (the 5' primer's first occurrence, the 3' primer's first after
// the 5' cut), else at the read's own end with at most one mismatch in ten bases. T and U match.
std::optional<std::string_view> trim_primers(std::string_view read, std::string_view primer_5,
                                             std::string_view primer_3);

// Counts the reads of a FASTQ file (plain or gzip, streamed), with the FASTQ reader's errors.
SelexRound count_fastq(const std::string& path, const SelexSettings& settings);
// Counts records that came from any other reader, each standing for `count` reads.
SelexRound count_records(const std::vector<TarnLabRecord>& records, const std::string& label,
                         const SelexSettings& settings);

// Reads one round: FASTQ through count_fastq, anything else through `load` then count_records.
using RecordLoader = std::function<std::vector<TarnLabRecord>(const std::string& path)>;
SelexRound read_round(const std::string& path, const SelexSettings& settings,
                      const RecordLoader& load);

// ---- Clustering ----

// Levenshtein distance of a and b when it is at most `max`, else max + 1. Bit-parallel when
// the shorter sequence fits a machine word, else a band of width 2 * max + 1 that stops once
// every cell of a row exceeds max.
int bounded_edit_distance(std::string_view a, std::string_view b, int max);

// Greedy clustering: sequences are given in decreasing abundance; the first unassigned one
// becomes a seed and takes every unassigned sequence within max_distance edits; at most
// max_families seeds. Returns each sequence's cluster (0-based in seed order) or -1. A
// pigeonhole filter over an index of sequence pieces keeps it far from all pairs.
std::vector<int> cluster_by_seeds(const std::vector<std::string>& sequences, int max_distance,
                                  int max_families);

// ---- Enrichment and the folding plan ----

// Reads per million and enrichment from per-round counts and the rounds' kept reads. The
// enrichment adds one read to both rounds, so a sequence missing from the first round gets a
// finite value rather than an infinite one.
ReadCounts read_counts(std::vector<long long> counts, const std::vector<long long>& round_totals);

// A sequence of the pooled rounds.
struct SelexSequence {
  std::string sequence;
  ReadCounts reads;
  long long family = -1;  // the file's family, or the cluster's id
  TarnLabRecord record;   // name, nucleic type and marks for the batch driver
};

struct SelexPlan {
  std::vector<TarnLabRecord> records;             // the sequences to fold, family by family
  std::vector<ReadCounts> record_reads;           // parallel to records
  std::map<long long, FamilyReads> family_reads;  // every family, all members counted
  std::vector<RoundSummary> rounds;
  long long unique_sequences = 0;
  long long clusters = 0;  // families made by clustering
};

// Pools the rounds (in selection order), clusters the sequences the files leave ungrouped,
// computes reads per million and enrichment, and picks what to fold: each family's `top` most
// abundant sequences (abundance = reads in the last round), ordered by `sort`.
SelexPlan plan_selection(std::vector<SelexRound> rounds, const SelexSettings& settings);

}  // namespace coilwork::batch
