// The batch commands: "records" shows what a reader makes of a file; "batch" folds every
// sequence of a file, optionally on several threads, with output in report order.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "coilwork/batch/batch.hpp"
#include "coilwork/batch/tarnlab_io.hpp"

namespace cli {
namespace {

using coilwork::batch::BatchItem;
using coilwork::batch::TarnLabReadError;
using coilwork::batch::TarnLabRecord;

nlohmann::json record_json(const TarnLabRecord& r) {
  nlohmann::json j;
  j["sequence"] = r.sequence;
  j["count"] = r.count;
  j["family"] = r.family;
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

nlohmann::json item_json(const BatchItem& item) {
  nlohmann::json structures = nlohmann::json::array();
  for (const auto& s : item.structures)
    structures.push_back({{"dot_bracket", s.dot_bracket},
                          {"dg_kcal_mol", s.dg_kcal_mol},
                          {"delta_from_mfe_kcal_mol", s.delta_from_mfe_kcal_mol}});
  nlohmann::json j;
  j["index"] = item.index;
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
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string item_tsv(const BatchItem& item, const std::string& family_label) {
  std::string conserved;
  for (const int p : item.conserved_positions)
    conserved += (conserved.empty() ? "" : ",") + std::to_string(p);
  const auto* best = item.best();
  return fmt::format(
      "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", item.index, item.family,
      tsv_field(family_label), tsv_field(item.name), item.sequence, item.count,
      tsv_field(item.file_label), item.color, item.nucleic_type, item.engine_used, conserved,
      item.ok() ? "true" : "false", best ? best->dot_bracket : "",
      best ? nlohmann::json(best->dg_kcal_mol).dump() : "", tsv_field(item.error.value_or("")));
}

constexpr const char* TSV_HEADER =
    "index\tfamily\tfamily_label\tname\tsequence\tcount\tfile_label\tcolor\tnucleic_type\t"
    "engine_used\tconserved_positions\tok\tdot_bracket\tdg_kcal_mol\terror";

// A user's bad file is bad input (exit 2); component failures stay ordinary errors.
std::vector<TarnLabRecord> read_records(const std::string& path) {
  try {
    return coilwork::batch::load_records(path);
  } catch (const TarnLabReadError& e) {
    throw std::invalid_argument(e.what());
  }
}

// A one-line progress bar on standard error, redrawn at most ten times a second.
class ProgressBar {
 public:
  void operator()(long long done, long long total) {
    const auto now = std::chrono::steady_clock::now();
    if (done != total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const int width = 40;
    const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
    std::fprintf(stderr, "\r[%s%s] %lld/%lld",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), '.').c_str(), done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  std::chrono::steady_clock::time_point last_{};
};

struct BatchArgs {
  std::string file;
  std::string engine = "seqfold";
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
  coilwork::batch::BatchConditions conditions;
};

void run_batch_command(const BatchArgs& a) {
  const auto records = read_records(a.file);
  coilwork::batch::BatchOptions options;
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
  options.source_path = a.file;
  if (isatty(fileno(stderr))) options.on_progress = ProgressBar();

  const auto start = std::chrono::steady_clock::now();
  const auto report = coilwork::batch::run_batch(records, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::ofstream file;
  if (!a.out.empty()) {
    file.open(a.out, std::ios::binary);
    if (!file) throw std::runtime_error("cannot write " + a.out);
  }
  std::string text;
  if (a.format == "tsv") text += std::string(TSV_HEADER) + "\n";
  for (const auto& family : report.families) {
    for (const auto& item : family.items) {
      text += a.format == "tsv"
                  ? item_tsv(item, family.label)
                  : item_json(item).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      text += '\n';
    }
  }
  if (file.is_open()) {
    file << text;
    if (!file) throw std::runtime_error("cannot write " + a.out);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  std::fprintf(stderr,
               "batch: %lld sequences in %zu families, %lld folded, %lld failed, engine %s, "
               "%.2f s (%.1f items/s)\n",
               report.sequence_count(), report.families.size(), report.ok_count,
               report.failed_count, report.engine_name.c_str(), seconds,
               seconds > 0 ? static_cast<double>(report.sequence_count()) / seconds : 0.0);
}

}  // namespace

void register_batch_commands(CLI::App& app) {
  auto* records = app.add_subcommand("records", "the records a reader makes of FILE");
  auto records_file = std::make_shared<std::string>();
  records->add_option("FILE", *records_file, "input file")->required();
  records->callback([records_file] {
    for (const auto& r : read_records(*records_file)) print_json(record_json(r));
  });

  auto* batch = app.add_subcommand("batch", "fold every sequence of FILE, family by family");
  auto args = std::make_shared<BatchArgs>();
  batch->add_option("FILE", args->file, "input file")->required();
  batch->add_option("--engine", args->engine, "engine key")->capture_default_str();
  batch->add_option("--delta", args->delta, "suboptimal band, kcal/mol")->capture_default_str();
  batch->add_option("--limit", args->limit, "suboptimal structures per sequence")
      ->capture_default_str();
  batch->add_option("--kmer", args->kmer, "k of the conservation rule")->capture_default_str();
  batch->add_option("--min-fraction", args->min_fraction, "fraction of the conservation rule")
      ->capture_default_str();
  batch->add_option("--motif", args->motif, "motif constraint: soft, hard or off")
      ->capture_default_str();
  batch->add_option("--bonus", args->bonus, "soft-mode bonus, kcal/mol")->capture_default_str();
  batch->add_flag("--no-fast", args->no_fast,
                  "quadsalt: use the reference folder, not the fast DP");
  batch->add_option("--jobs", args->jobs, "threads that fold items")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  batch->add_option("--format", args->format, "jsonl or tsv")
      ->check(CLI::IsMember({"jsonl", "tsv"}))
      ->capture_default_str();
  batch->add_option("--out", args->out, "write the lines to PATH instead of standard output");
  batch->add_option("--temp", args->conditions.temp_c, "temperature, °C")->capture_default_str();
  batch->add_option("--na", args->conditions.na_m, "Na+, M")->capture_default_str();
  batch->add_option("--mg", args->conditions.mg_m, "Mg2+, M")->capture_default_str();
  batch->add_option("--k", args->conditions.k_m, "K+, M")->capture_default_str();
  batch->add_option("--ca", args->conditions.ca_m, "Ca2+, M")->capture_default_str();
  batch->callback([args] { run_batch_command(*args); });
}

}  // namespace cli
