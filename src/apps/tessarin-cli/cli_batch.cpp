// The batch commands: "records" shows what a reader makes of a file; "batch" folds every
// sequence of a file, optionally on several threads, with output in report order.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "cli_records.hpp"
#include "coilwork/atomic_file.hpp"
#include "coilwork/batch/batch.hpp"
#include "coilwork/batch/selex.hpp"
#include "coilwork/batch/tarnlab_io.hpp"

namespace cli {
namespace {

using coilwork::batch::BatchItem;
using coilwork::batch::FamilyGroup;
using coilwork::batch::ReadCounts;
using coilwork::batch::TarnLabReadError;
using coilwork::batch::TarnLabRecord;

}  // namespace

// Builds one JSON line of the "records" command from a reader's record. family_name appears only
// when it is non-empty, and conserved_positions is null when the record carries none, which keeps
// it apart from an empty list.
nlohmann::json record_json(const TarnLabRecord& r) {
  nlohmann::json j;
  j["sequence"] = r.sequence;
  j["count"] = r.count;
  j["family"] = r.family;
  if (!r.family_name.empty()) j["family_name"] = r.family_name;
  j["file_label"] = r.file_label;
  j["conserved_positions"] = r.conserved_positions
                                 ? nlohmann::json(std::vector<int>(r.conserved_positions->begin(),
                                                                   r.conserved_positions->end()))
                                 : nlohmann::json(nullptr);
  j["source_format"] = r.source_format;
  j["name"] = r.name;
  j["nucleic_type"] = r.nucleic_type;
  return j;
}

namespace {

// The headline numbers come from the last round. For example, counts {10, 40} give count 40 and
// the last rpm. With no rounds, count and rpm are 0. rpm is rounded to 2 decimals and enrichment
// to 3, and enrichment is null when the counts give none.
nlohmann::json reads_json(const ReadCounts& r) {
  return {{"count", r.counts.empty() ? 0 : r.counts.back()},
          {"rpm", rounded_value(r.rpm.empty() ? 0.0 : r.rpm.back(), 2)},
          {"enrichment", r.enrichment ? rounded_value(*r.enrichment, 3) : nlohmann::json(nullptr)}};
}

// Counts and reads per million in each round, and the enrichment of the last over the first.
void add_reads(nlohmann::json& j, const BatchItem& item, const FamilyGroup& family,
               const std::vector<std::string>& round_labels) {
  // Only a counted selection gives items reads, so a plain batch line gets no reads fields at all.
  if (!item.reads) return;
  const ReadCounts& r = *item.reads;
  const nlohmann::json headline = reads_json(r);
  j["rpm"] = headline["rpm"];
  j["enrichment"] = headline["enrichment"];
  // There is one entry per round, in round order. The file label is empty when there are fewer
  // labels than counts. rpm[k] is read for every k of counts, so the two vectors are expected to
  // be the same length.
  nlohmann::json rounds = nlohmann::json::array();
  for (std::size_t k = 0; k < r.counts.size(); ++k)
    rounds.push_back({{"file", k < round_labels.size() ? round_labels[k] : ""},
                      {"count", r.counts[k]},
                      {"rpm", rounded_value(r.rpm[k], 2)}});
  j["rounds"] = std::move(rounds);
  // family_reads is added only when the family carries counts, and it also gives how many
  // sequences they cover.
  if (family.reads) {
    nlohmann::json f = reads_json(family.reads->reads);
    f["sequences"] = family.reads->sequences;
    j["family_reads"] = std::move(f);
  }
}

// The index is shown 1-based. Energies go through energy_value so that --precision applies, and
// error is null for an item that folded.
nlohmann::json item_json(const BatchItem& item) {
  nlohmann::json structures = nlohmann::json::array();
  for (const auto& s : item.structures)
    structures.push_back({{"dot_bracket", s.dot_bracket},
                          {"dg_kcal_mol", energy_value(s.dg_kcal_mol)},
                          {"delta_from_mfe_kcal_mol", energy_value(s.delta_from_mfe_kcal_mol)}});
  nlohmann::json j;
  j["index"] = item.index + 1;
  j["sequence"] = item.sequence;
  j["count"] = item.count;
  j["family"] = item.family;
  j["file_label"] = item.file_label;
  j["color"] = item.color;
  j["conserved_positions"] =
      std::vector<int>(item.conserved_positions.begin(), item.conserved_positions.end());
  j["name"] = item.name;
  j["nucleic_type"] = item.nucleic_type;
  j["engine_used"] = item.engine_used;
  j["structures"] = std::move(structures);
  j["error"] = item.error ? nlohmann::json(*item.error) : nlohmann::json(nullptr);
  j["ok"] = item.ok();
  return j;
}

// A TSV field: tabs and line breaks would break the row, so they become spaces.
std::string tsv_field(std::string text) {
  // Only the free-text fields go through this: family label, name, file label and error. Every
  // other character is left as it is.
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

// The 15 columns follow TSV_HEADER in order, so the two must change together. Conserved positions
// are comma-joined, so {3, 7, 12} becomes "3,7,12". The last structure columns are empty when the
// item has no best structure. The energy is printed through dump_json, so it matches the JSONL
// form.
std::string item_tsv(const BatchItem& item, const std::string& family_label) {
  std::string conserved;
  for (const int p : item.conserved_positions)
    conserved += (conserved.empty() ? "" : ",") + std::to_string(p);
  const auto* best = item.best();
  return fmt::format(
      "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", item.index + 1, item.family,
      tsv_field(family_label), tsv_field(item.name), item.sequence, item.count,
      tsv_field(item.file_label), item.color, item.nucleic_type, item.engine_used, conserved,
      item.ok() ? "true" : "false", best ? best->dot_bracket : "",
      best ? dump_json(energy_value(best->dg_kcal_mol)) : "", tsv_field(item.error.value_or("")));
}

// The column order here must match the fields that item_tsv formats.
constexpr const char* TSV_HEADER =
    "index\tfamily\tfamily_label\tname\tsequence\tcount\tfile_label\tcolor\tnucleic_type\t"
    "engine_used\tconserved_positions\tok\tdot_bracket\tdg_kcal_mol\terror";
// Columns a counted selection adds: the item's reads per million and enrichment, then its
// family's.
constexpr const char* TSV_READS_HEADER = "\trpm\tenrichment\tfamily_rpm\tfamily_enrichment";

// Each pair adds two fields, "\t<rpm>\t<enrichment>". Absent reads give two empty fields, and a
// null enrichment an empty one. reads_json keeps the rounding the same as in JSONL output.
std::string reads_tsv(const BatchItem& item, const FamilyGroup& family) {
  const auto pair = [](const std::optional<ReadCounts>& r) {
    if (!r) return std::string("\t\t");
    const nlohmann::json j = reads_json(*r);
    return "\t" + j["rpm"].dump() + "\t" +
           (j["enrichment"].is_null() ? "" : j["enrichment"].dump());
  };
  return pair(item.reads) +
         pair(family.reads ? std::optional<ReadCounts>(family.reads->reads) : std::nullopt);
}

// Longest FASTA or plain-text record batch reads; anything longer fails as its own item.
constexpr std::size_t MAX_BATCH_RECORD_LENGTH = coilwork::batch::MAX_SEQUENCE_LENGTH;

// The match ignores case, and one trailing ".gz" is removed first. For example, "Reads.FA.GZ"
// becomes "reads.fa", which matches. Any other name goes to load_records instead of the stream
// reader.
bool is_fasta_path(const std::string& path) {
  std::string lower;
  for (char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() > 3 && lower.ends_with(".gz")) lower.resize(lower.size() - 3);
  return lower.ends_with(".fa") || lower.ends_with(".fasta") || lower.ends_with(".fna");
}

// The file name as messages give it.
std::string input_label(const std::string& path) {
  return path == "-" ? "standard input" : coilwork::batch::file_name_of(path);
}

// A message that names the file, whichever step wrote it.
std::string naming(const std::string& label, const std::string& message) {
  // A message that already holds the label is kept. Otherwise it is prefixed, so label "a.csv" and
  // "bad column" give "a.csv: bad column".
  return message.find(label) != std::string::npos ? message : label + ": " + message;
}

// An input file that cannot be opened is the user's to fix (exit 2), like a missing one.
void check_readable(const std::string& path) {
  // Standard input is not probed; problems with it appear only while it is read.
  if (path == "-") return;
  struct stat st {};
  // A missing path gets its own wording, and every other stat failure reports the system's reason.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) throw std::invalid_argument("file not found: " + path);
    throw std::invalid_argument("cannot read " + path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw std::invalid_argument("cannot read " + path + ": it is a folder");
  // Opening the file is what tests read permission, since stat succeeds without it. The handle is
  // closed at once.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr)
    throw std::invalid_argument("cannot read " + path + ": " + std::strerror(errno));
  std::fclose(probe);
}

// A byte that no text file holds: the input is binary, not sequences.
bool binary_byte(int c) {
  // Bytes from 0x20 up, including every byte above 0x7f, pass. So do tab, LF, CR, VT and FF. NUL
  // and the other control bytes mark the input as binary.
  return c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f');
}

// FASTA (or one sequence per line) from a file or standard input, plain or gzip-compressed.
// A record that could not be read whole keeps its place and fails as its own item, with the
// reader's message in place of the driver's. Memory is bounded: at most MAX_INPUT_BYTES are
// read and MAX_RECORDS records kept.
std::vector<TarnLabRecord> read_sequence_stream(const std::string& path,
                                                std::map<std::string, std::string>& errors) {
  const std::string label = input_label(path);
  // The message is built once because both the size check before reading and the byte count during
  // reading use it.
  const std::string too_large =
      fmt::format("{} is larger than {} MiB", label, coilwork::batch::MAX_INPUT_BYTES >> 20);
  check_readable(path);
  std::error_code ec;
  // Only a plain regular file can be rejected on its size before reading. Gzip files and standard
  // input are held to the limit by the byte count as they are decoded. When the size cannot be
  // taken, ec is set and nothing is rejected here.
  if (path != "-" && !path.ends_with(".gz") && std::filesystem::is_regular_file(path, ec) &&
      std::filesystem::file_size(path, ec) > coilwork::batch::MAX_INPUT_BYTES && !ec)
    throw std::invalid_argument(too_large);
  // Standard input is duplicated so that gzclose closes the copy, not the process's stdin. gzopen
  // also reads uncompressed files as they are.
  gzFile in = path == "-" ? gzdopen(dup(fileno(stdin)), "rb") : gzopen(path.c_str(), "rb");
  if (in == nullptr)
    throw std::invalid_argument("cannot read " + label + ": " + std::strerror(errno));
  // The stream is closed on every way out of this function, thrown exceptions included.
  const std::unique_ptr<gzFile_s, int (*)(gzFile)> closer(in, gzclose);
  gzbuffer(in, 1 << 17);
  std::size_t total = 0;
  // The single "-" argument makes the reader take the whole stream as its only input. The lambda
  // counts every character requested, the end-of-stream request included, and throws once the
  // count passes MAX_INPUT_BYTES. The binary test applies only to real bytes, never to the end
  // marker.
  RecordReader reader(
      {"-"},
      [in, &total, &too_large, &label]() -> int {
        if (++total > coilwork::batch::MAX_INPUT_BYTES) throw std::invalid_argument(too_large);
        const int c = gzgetc(in);
        if (c >= 0 && binary_byte(c))
          throw std::invalid_argument(label + " is not a FASTA file (it holds binary data)");
        return c;
      },
      MAX_BATCH_RECORD_LENGTH);
  std::vector<TarnLabRecord> records;
  while (auto r = reader.next()) {
    // The check comes before the push, so at most MAX_RECORDS are kept and the next record ends
    // the run.
    if (records.size() >= coilwork::batch::MAX_RECORDS)
      throw std::invalid_argument(
          fmt::format("{} has more than {} records; batch keeps at most that many, split the input",
                      label, coilwork::batch::MAX_RECORDS));
    TarnLabRecord record;
    record.sequence = coilwork::batch::clean_sequence(r->sequence);
    record.nucleic_type = coilwork::batch::infer_nucleic_type(record.sequence, "");
    record.source_format = "fasta";
    record.name = r->name;
    // The placeholder is "#" followed by the record's 1-based index, so record 7 becomes "#7".
    // Indexes are unique, so each unreadable record has its own key in errors. run_batch_command
    // and the load lambda look items and records up by that key.
    if (r->error) {
      // A placeholder that the driver rejects as too long; the message is replaced below.
      record.sequence = fmt::format("#{}", r->index);
      errors[record.sequence] = *r->error;
    }
    records.push_back(std::move(record));
  }
  int code = 0;
  // A damaged or truncated gzip stream shows up only here, after the reader has seen its end.
  // Z_STREAM_END counts as a normal finish.
  const char* message = gzerror(in, &code);
  if (code != Z_OK && code != Z_STREAM_END)
    throw std::invalid_argument(label + " could not be read: " + message);
  if (records.empty()) throw std::invalid_argument("no sequences found in " + label);
  return records;
}

}  // namespace

// A user's bad file is bad input (exit 2); component failures stay ordinary errors. Every
// message names the file.
std::vector<TarnLabRecord> read_records(const std::string& path,
                                        std::map<std::string, std::string>& errors) {
  // Standard input and FASTA-named files go through the stream reader, which alone fills errors.
  // Other files go to load_records after the same readability check. Read errors and invalid
  // arguments become invalid_argument, which means exit 2. Any other failure becomes
  // runtime_error, exit 1. The order of the catches keeps the general handler last.
  if (path == "-" || is_fasta_path(path)) return read_sequence_stream(path, errors);
  check_readable(path);
  const std::string label = input_label(path);
  try {
    return coilwork::batch::load_records(path);
  } catch (const TarnLabReadError& e) {
    throw std::invalid_argument(naming(label, e.what()));
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(naming(label, e.what()));
  } catch (const std::exception& e) {
    throw std::runtime_error(naming(label, e.what()));
  }
}

namespace {

// A one-line progress bar on standard error, redrawn at most ten times a second.
class ProgressBar {
 public:
  // A redraw less than 100 ms after the last one is skipped. The final call, done == total, is
  // always drawn and ends the line.
  void operator()(long long done, long long total) {
    const auto now = std::chrono::steady_clock::now();
    // last_ starts at the clock's epoch, so the first call always draws.
    if (done != total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const int width = 40;
    // For example, 30 of 120 fills 40 * 30 / 120 = 10 cells. A total of 0 draws a full bar.
    const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
    // The "\r" returns to the start of the line, so each draw overwrites the last.
    std::fprintf(stderr, "\r[%s%s] %lld/%lld",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), '.').c_str(), done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  std::chrono::steady_clock::time_point last_{};
};

// These are the option values of the batch command, with their defaults. min_quality is kept apart
// and copied into selex only when it is given.
struct BatchArgs {
  std::vector<std::string> files;
  std::string engine = coilwork::DEFAULT_ENGINE_KEY;
  double delta = 4.0;
  int limit = 5;
  int kmer = 5;
  double min_fraction = 0.8;
  std::string motif = "soft";
  double bonus = 0.5;
  bool no_fast = false;
  int jobs = 1;
  std::string format = "jsonl";
  std::string out;
  std::string shard;
  coilwork::batch::BatchConditions conditions;
  coilwork::batch::SelexSettings selex;
  double min_quality = 0.0;
};

constexpr int MAX_SHARDS = 100000;

// "K/N" as (K, N); the option's check has accepted the text already.
std::pair<int, int> parse_shard(const std::string& text) {
  // The text has passed shard_check already, so "2/8" always splits cleanly into (2, 8).
  const auto slash = text.find('/');
  return {std::stoi(text.substr(0, slash)), std::stoi(text.substr(slash + 1))};
}

CLI::Validator shard_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto slash = text.find('/');
        const auto whole = [](const std::string& t, int& value) {
          // Each side must be 1 to 6 plain digits, with no sign or blanks, so stoi cannot
          // overflow. The range test then rejects "0/4", "3/2" and any N above MAX_SHARDS.
          if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
          value = std::stoi(t);
          return true;
        };
        int k = 0;
        int n = 0;
        if (slash == std::string::npos || !whole(text.substr(0, slash), k) ||
            !whole(text.substr(slash + 1), n) || n < 1 || n > MAX_SHARDS || k < 1 || k > n)
          return fmt::format("must be K/N, whole numbers with 1 <= K <= N <= {}; got '{}'",
                             MAX_SHARDS, text);
        // An empty string tells CLI11 that the text is accepted.
        return "";
      },
      "K/N");
}

void check_batch_options(const CLI::App& cmd, const BatchArgs& a) {
  // count() counts occurrences on the command line, so a default value never makes an option count
  // as given.
  const auto given = [&cmd](const char* name) { return cmd.get_option(name)->count() > 0; };
  const coilwork::EngineCapabilities caps = coilwork::engine_capabilities(a.engine);
  if (given("--no-fast") && !caps.fast_backend)
    not_applicable("--no-fast", "it concerns the quadsalt engine only, not '" + a.engine + "'");
  check_engine_buffer_options(cmd, a.engine);
  if (given("--bonus") && a.motif != "soft")
    not_applicable("--bonus", "it is the bonus of --motif soft, not of --motif " + a.motif);
  for (const char* option : {"--max-distance", "--max-families"})
    if (given(option) && !a.selex.cluster)
      not_applicable(option, "it sets up --cluster, which is not given");
}

// Several files, or any of the counting options, make the run a counted selection.
bool is_selection(const CLI::App& cmd, const BatchArgs& a) {
  if (a.files.size() > 1) return true;
  for (const char* option : {"--trim-5", "--trim-3", "--min-quality", "--cluster", "--top",
                             "--sort", "--max-distance", "--max-families"})
    if (cmd.get_option(option)->count() > 0) return true;
  return false;
}

void run_batch_command(const CLI::App& cmd, BatchArgs a) {
  // Contradictory options are refused before any file is read.
  check_batch_options(cmd, a);
  // a is a copy, so this change stays within this run.
  if (cmd.get_option("--min-quality")->count() > 0) a.selex.min_quality = a.min_quality;
  std::map<std::string, std::string> read_errors;
  std::vector<TarnLabRecord> records;
  coilwork::batch::BatchOptions options;
  std::vector<std::string> round_labels;
  const bool selection = is_selection(cmd, a);
  // FILE is required, so files always has a first entry. It names the run as source_path.
  const std::string source = a.files.front();
  if (selection) {
    // Standard input can be read only once, so it may stand for one round at most.
    if (std::count(a.files.begin(), a.files.end(), "-") > 1)
      throw std::invalid_argument("standard input (\"-\") can be only one of the rounds");
    std::vector<coilwork::batch::SelexRound> rounds;
    // Every round is checked for existence before any is read, so a missing later round fails
    // fast.
    for (const std::string& path : a.files)
      if (path != "-" && !std::filesystem::exists(path))
        throw std::invalid_argument("file not found: " + path);
    // Each file gets its own error map. Records whose placeholder key is in it are dropped, so
    // unreadable records are never counted as reads.
    const auto load = [](const std::string& p) {
      std::map<std::string, std::string> errors;
      auto read = read_records(p, errors);
      // A record the reader could not take whole is no read to count.
      std::erase_if(read, [&](const TarnLabRecord& r) { return errors.count(r.sequence); });
      return read;
    };
    for (const std::string& path : a.files) {
      try {
        // Rounds keep command-line order, which sets the first and last rounds for enrichment.
        rounds.push_back(coilwork::batch::read_round(path, a.selex, load));
      } catch (const TarnLabReadError& e) {
        throw std::invalid_argument(e.what());  // a user's bad file, as for one input
      }
    }
    auto plan = coilwork::batch::plan_selection(std::move(rounds), a.selex);
    // The labels are collected in round order, because add_reads names each "rounds" entry by its
    // position.
    for (const auto& r : plan.rounds) {
      round_labels.push_back(r.label);
      std::fprintf(stderr,
                   "round %s: %lld reads, %lld kept (%lld below quality, %lld without primer, "
                   "%lld empty), %lld distinct\n",
                   r.label.c_str(), r.reads, r.kept, r.low_quality, r.without_primer, r.empty,
                   r.unique);
    }
    std::fprintf(stderr,
                 "selection: %lld distinct sequences, %lld clustered families, %zu to fold\n",
                 plan.unique_sequences, plan.clusters, plan.records.size());
    if (plan.records.empty())
      throw std::invalid_argument("no reads left to fold after filtering and trimming");
    records = std::move(plan.records);
    options.record_reads = std::move(plan.record_reads);
    options.family_reads = std::move(plan.family_reads);
  } else {
    // A single file keeps its error map, so the failed items can be rewritten after the run.
    records = read_records(source, read_errors);
  }
  options.engine_name = a.engine;
  options.conditions = a.conditions;
  options.max_delta_kcal = a.delta;
  options.suboptimal_limit = a.limit;
  options.kmer = a.kmer;
  options.min_fraction = a.min_fraction;
  options.motif_constraint = a.motif;
  options.motif_bonus_kcal = a.bonus;
  options.fast_backend = !a.no_fast;
  options.jobs = a.jobs;
  options.source_path = source;
  if (!a.shard.empty()) std::tie(options.shard_index, options.shard_count) = parse_shard(a.shard);
  // The progress bar is drawn only on a terminal, so logs and pipes get no "\r" redraws.
  if (isatty(fileno(stderr))) options.on_progress = ProgressBar();

  const auto start = std::chrono::steady_clock::now();
  auto report = coilwork::batch::run_batch(records, options);
  // In a selection read_errors is empty, so this loop changes nothing. For a single file, an item
  // whose sequence is a placeholder loses the placeholder and any structures. It then gets the
  // reader's message in place of the driver's.
  for (auto& family : report.families)
    for (auto& item : family.items)
      if (const auto it = read_errors.find(item.sequence); it != read_errors.end()) {
        item.sequence.clear();
        item.structures.clear();
        item.error = "invalid_argument: " + it->second;
      }
  // The time covers the run and this rewrite, but not reading the input.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string text;
  // Shards after the first leave the header out, so that their files concatenate to the whole.
  if (a.format == "tsv" && options.shard_index == 1)
    text += std::string(TSV_HEADER) + (selection ? TSV_READS_HEADER : "") + "\n";
  // Lines follow report order, family by family, for both formats.
  for (const auto& family : report.families) {
    for (const auto& item : family.items) {
      if (a.format == "tsv") {
        text += item_tsv(item, family.label);
        if (selection) text += reads_tsv(item, family);
      } else {
        nlohmann::json j = item_json(item);
        add_reads(j, item, family, round_labels);
        text += dump_json(j);
      }
      text += '\n';
    }
  }
  // The whole text is built in memory first, and --out replaces the file in a single atomic write.
  if (!a.out.empty()) {
    coilwork::write_file_atomically(a.out, text);
  } else {
    write_stdout(text);
  }
  // The rate is guarded against a zero elapsed time.
  std::fprintf(stderr,
               "batch: %lld sequences in %zu families, %lld folded, %lld failed, engine %s, "
               "%.2f s (%.1f items/s)\n",
               report.sequence_count(), report.families.size(), report.ok_count,
               report.failed_count, report.engine_name.c_str(), seconds,
               seconds > 0 ? static_cast<double>(report.sequence_count()) / seconds : 0.0);
  // Failed items do not stop the output. They are counted here, after everything is written, and
  // run_command turns that into exit 2.
  if (report.failed_count > 0) throw RecordsFailed(report.failed_count, report.sequence_count());
}

}  // namespace

// The option storage sits in shared_ptrs captured by the callbacks, because the callbacks run
// during parsing, after this function has returned.
void register_batch_commands(CLI::App& app) {
  auto* records = app.add_subcommand("records", "the records a reader makes of FILE, one per line");
  auto records_file = std::make_shared<std::string>();
  records->add_option("FILE", *records_file, "input file")->required();
  records->footer(records_help());
  records->callback([records_file] {
    std::map<std::string, std::string> errors;
    // index counts every record from 1, failed ones included, so the lines keep the input's
    // numbering.
    long long index = 0;
    long long failed = 0;
    const auto records = read_records(*records_file, errors);
    for (const auto& r : records) {
      ++index;
      // A record the reader could not keep whole is an error line, never its placeholder.
      if (const auto it = errors.find(r.sequence); it != errors.end()) {
        ++failed;
        nlohmann::json line = {{"index", index}, {"error", it->second}};
        if (!r.name.empty()) line["name"] = r.name;
        print_json(line);
        continue;
      }
      print_json(record_json(r));
    }
    // Good records are printed before this throw, so a partly failed file still gives every line.
    if (failed > 0) throw RecordsFailed(failed, static_cast<long long>(records.size()));
  });

  auto* batch = app.add_subcommand(
      "batch", "fold every sequence of FILE, family by family: one BatchItem per line");
  auto args = std::make_shared<BatchArgs>();
  batch
      ->add_option("FILE", args->files,
                   "input file, or \"-\" for standard input; several files are the rounds of "
                   "one selection, in order")
      ->required();
  add_engine_option(*batch, args->engine);
  batch->add_option("--delta", args->delta, "suboptimal band above the minimum, kcal/mol")
      ->check(number_in(0.0, MAX_DELTA_KCAL, "kcal/mol"))
      ->capture_default_str();
  batch->add_option("--limit", args->limit, "structures per sequence, the minimum included")
      ->check(integer_in(1, MAX_LIMIT))
      ->capture_default_str();
  batch->add_option("--kmer", args->kmer, "k of the conservation rule (length of a motif word)")
      ->check(integer_in(1, coilwork::batch::MAX_FOLDABLE_LENGTH))
      ->capture_default_str();
  batch
      ->add_option("--min-fraction", args->min_fraction,
                   "share of a family's sequences a k-mer must occur in to count as conserved")
      ->check(number_in(0.0, 1.0))
      ->capture_default_str();
  batch
      ->add_option("--motif", args->motif,
                   "conserved positions: soft (a bonus for leaving them unpaired), hard "
                   "(forbid their pairs) or off")
      ->check(one_of({"soft", "hard", "off"}))
      ->capture_default_str();
  batch->add_option("--bonus", args->bonus, "--motif soft: bonus per unpaired position, kcal/mol")
      ->check(number_in(0.0, MAX_BONUS_KCAL, "kcal/mol"))
      ->capture_default_str();
  batch->add_flag("--no-fast", args->no_fast,
                  "quadsalt: fold with the reference folder, not the fast dynamic program");
  batch->add_option("--jobs", args->jobs, "threads that fold items (output is the same for any)")
      ->check(integer_in(1, MAX_JOBS))
      ->capture_default_str();
  batch->add_option("--format", args->format, "jsonl or tsv")
      ->check(one_of({"jsonl", "tsv"}))
      ->capture_default_str();
  batch->add_option("--out", args->out, "write the lines to PATH instead of standard output");
  batch
      ->add_option("--shard", args->shard,
                   "fold only the K-th of N equal slices of the items in report order (families "
                   "are still formed over the whole input), e.g. 2/8")
      ->check(shard_check());
  auto& c = args->conditions;
  add_temp_option(*batch, c.temp_c);
  const auto salt = number_in(coilwork::SALT_MIN_M, MAX_SALT_M, "M");
  batch->add_option("--na", c.na_m, "Na+, mol/L")->check(salt)->capture_default_str();
  batch->add_option("--mg", c.mg_m, "Mg2+, mol/L")->check(salt)->capture_default_str();
  batch->add_option("--k", c.k_m, "K+, mol/L")->check(salt)->capture_default_str();
  batch->add_option("--ca", c.ca_m, "Ca2+, mol/L (quadsalt engine only)")
      ->check(salt)
      ->capture_default_str();
  auto& x = args->selex;
  batch->add_option("--trim-5", x.trim_5, "selection: 5' primer; reads keep what follows it");
  batch->add_option("--trim-3", x.trim_3, "selection: 3' primer; reads keep what precedes it");
  batch
      ->add_option("--min-quality", args->min_quality,
                   "selection: drop FASTQ reads whose mean Phred quality is below Q (off "
                   "unless given)")
      ->check(number_in(0.0, 93.0));
  batch->add_flag("--cluster", x.cluster,
                  "selection: group sequences into families by edit distance to seeds taken in "
                  "decreasing abundance (families a file assigns stand)");
  batch->add_option("--max-distance", x.max_distance, "--cluster: edits from a family's seed")
      ->check(integer_in(0, 50))
      ->capture_default_str();
  batch
      ->add_option("--max-families", x.max_families,
                   "--cluster: most families made; the rest stay ungrouped")
      ->check(integer_in(1, 1000000))
      ->capture_default_str();
  batch
      ->add_option("--top", x.top,
                   "selection: fold the N most abundant sequences of each family (0: all)")
      ->check(integer_in(0, 1000000))
      ->capture_default_str();
  batch
      ->add_option("--sort", x.sort,
                   "selection: order of families and of items within them, abundance (reads "
                   "in the last round) or enrichment")
      ->check(one_of({"abundance", "enrichment"}))
      ->capture_default_str();
  add_precision_option(*batch);
  batch->footer(batch_help());
  // run_batch_command takes its arguments by value, so each call works on its own copy of the
  // parsed options.
  batch->callback([args, batch] { run_batch_command(*batch, *args); });
}

}  // namespace cli
