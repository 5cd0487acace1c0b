#pragma once
// Shared pieces of tessarin-cli: buffer options, option range checks, streamed sequence
// input, per-record output and number formatting.
#include <cstddef>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "coilwork/buffer.hpp"

namespace cli {

// Accepted ranges of the buffer options, the same for every command (the records' limits).
inline constexpr double MIN_TEMP_C = coilwork::TEMP_MIN_C;
inline constexpr double MAX_TEMP_C = coilwork::TEMP_MAX_C;
inline constexpr double MAX_SALT_M = coilwork::SALT_MAX_M;
// Accepted ranges of the band and motif options.
inline constexpr double MAX_DELTA_KCAL = 100.0;
inline constexpr int MAX_LIMIT = 10000;
inline constexpr double MAX_BONUS_KCAL = 100.0;
inline constexpr double MAX_SAFETY = 100.0;
inline constexpr int MAX_JOBS = 256;

// Buffer conditions, wherever they apply, with the nucleic type.
struct BufferArgs : coilwork::Buffer {
  std::string nucleic_type = "dna";
};
void add_buffer_options(CLI::App& cmd, BufferArgs& buffer);
// --temp alone (commands whose only condition is the temperature).
CLI::Option* add_temp_option(CLI::App& cmd, double& temp_c);

// A finite number in [lo, hi]; the error names the range (and the unit when given).
CLI::Validator number_in(double lo, double hi, const std::string& unit = "");
// A whole number in [lo, hi].
CLI::Validator integer_in(long long lo, long long hi);
// One of the listed words.
CLI::Validator one_of(std::vector<std::string> words);
// A sequence argument of at most MAX_RECORD_LENGTH letters (blanks not counted), so that a
// command with a quadratic or cubic cost refuses a huge argument instead of running for hours.
CLI::Validator sequence_argument();
// --engine KEY, checked against the registry's keys.
CLI::Option* add_engine_option(CLI::App& cmd, std::string& engine);

// --precision N on a command; N decimals for energies and deltas (default 2), at least eight
// for probabilities, 17 for the values as computed.
inline constexpr int DEFAULT_PRECISION = 2;
inline constexpr int FULL_PRECISION = 17;
void add_precision_option(CLI::App& cmd);
int precision();

// Numbers as printed: rounded at the current precision, never -0, null when not finite.
nlohmann::json energy_value(double value);
nlohmann::json probability_value(double value);
nlohmann::json rounded_value(double value, int decimals);
// Rounds, in place and at any depth, the energies, deltas and probabilities of a record by
// their field names (dg_kcal_mol, delta_from_mfe_kcal_mol, probability, ...).
void round_fields(nlohmann::json& value);

// A sequence as typed, without the spaces and tabs every reader of the program drops.
std::string without_blanks(std::string_view text);

// Longest record a command that folds sequences reads from its input.
inline constexpr std::size_t MAX_RECORD_LENGTH = 10000;

// One input record: its 1-based place in the input, the FASTA name (empty when none), the
// sequence text as read, and an error when the record could not be read whole.
struct InputRecord {
  long long index = 0;
  std::string name;
  std::string sequence;
  std::optional<std::string> error;
};

// Reads records one at a time from command-line arguments, where "-" stands for a stream of
// one sequence per line, FASTA (">name" headers, sequences over several lines) or FASTQ
// ("@name", the sequence, "+", the qualities). Nothing is read ahead beyond the record being
// returned (a FASTA record ends at the next header), so a pipeline sees each result as soon
// as its record is complete. Spaces and tabs inside a sequence are dropped, as every reader
// of the program does; a FASTA record without a sequence is an error record. Lines and
// records longer than max_length become error records instead of growing without bound.
class RecordReader {
 public:
  // `next_char` gives the stream's next byte, or a negative value at its end.
  RecordReader(std::vector<std::string> args, std::function<int()> next_char,
               std::size_t max_length = MAX_RECORD_LENGTH);
  std::optional<InputRecord> next();

 private:
  enum class Line { Text, TooLong, End };
  Line read_line(std::string& line);
  InputRecord numbered(InputRecord record);
  InputRecord fastq_record(const std::string& header);

  std::vector<std::string> args_;
  std::size_t next_arg_ = 0;
  std::function<int()> next_char_;
  std::size_t max_length_;
  bool reading_stream_ = false;
  std::optional<InputRecord> fasta_;  // the FASTA record being collected
  long long count_ = 0;
};

// A byte source over standard input for RecordReader; gzip-compressed input (seen by its first
// byte) is decompressed.
std::function<int()> stdin_chars();

// Thrown after a run in which some records failed: exit status 2, the count on standard error.
class RecordsFailed : public std::runtime_error {
 public:
  RecordsFailed(long long failed, long long total);
};

// Runs `work` on every record of `args` ("-" reads standard input) and prints one JSON line
// per record in input order: work's object with "index", "name" (when the record had one) and
// "sequence" (unless work set it), or {"index", "name", "error"} when reading the record or
// `work` failed. Throws RecordsFailed at the end when any record failed.
void for_each_record(const std::vector<std::string>& args,
                     const std::function<nlohmann::json(const InputRecord&)>& work);

// The same for outputs that are not JSON (structure files): work's text is written as is, and a
// record that fails is reported on standard error as "record INDEX (NAME): MESSAGE" while the
// others are still written. Throws RecordsFailed at the end when any record failed.
void for_each_structure_record(const std::vector<std::string>& args,
                               const std::function<std::string(const InputRecord&)>& work);

// Parses the command line and runs the chosen command, mapping what it throws to the exit
// status: 0 success, 2 invalid arguments or input (or failed records), 1 anything else.
int parse_and_run(CLI::App& app, int argc, char** argv);

// Prints one JSON document (or one JSON line) on standard output, flushed at once.
void print_json(const nlohmann::json& value);
// The same for records that keep their own key order.
void print_ordered_json(const nlohmann::ordered_json& value);

// JSON text with every real number in its shortest form that reads back as the same value
// (0.00880783, never 0.008807830000000001); whole reals keep their ".0".
std::string dump_json(const nlohmann::json& value);
std::string dump_json(const nlohmann::ordered_json& value);

// Standard output, checked: the text is written and flushed, and a failure (a full disk, a
// closed pipe end) throws coilwork::WriteError naming standard output and the system's reason,
// which the command ends on with exit status 1.
void write_stdout(std::string_view text);
// The last flush and the close of standard output, checked the same way; parse_and_run calls
// it after every command.
void finish_stdout();

// A command whose engine is not built in yet: message on standard error, exit 1.
class NotBuilt : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An option that the chosen engine does not use: exit 2 with the reason.
[[noreturn]] void not_applicable(const std::string& option, const std::string& why);

// Refuses the buffer options given on the command line of `cmd` that `engine` does not use:
// Na+, Mg2+ and K+ for seqfold (1 M Na+ reference parameters), Ca2+ for every engine but
// quadsalt.
void check_engine_buffer_options(const CLI::App& cmd, const std::string& engine);

// Rounds to a number of decimals (ties to even on the exact binary value) for printing.
double round_to(double value, int decimals);

// The closing part of every command's help: what the exit statuses mean.
extern const char* const EXIT_CODES_HELP;
// The engine keys and what each is, for the help of the commands that take --engine.
extern const char* const ENGINE_KEYS_HELP;

// Registration of each subsystem's commands.
void register_thermo_commands(CLI::App& app);
// Adds "layout" under the "thermo" command registered just before.
void register_thermo_layout_command(CLI::App& app);
// Adds "subopt" and "pf" under the "thermo" command.
void register_thermo_ext_commands(CLI::App& app);
void register_g4_commands(CLI::App& app);
// g4cartoon (offscreen Qt) and g4export.
void register_g4_draw_commands(CLI::App& app);
void register_nn_commands(CLI::App& app);
void register_engine_commands(CLI::App& app);
void register_batch_commands(CLI::App& app);
void register_quadsalt_commands(CLI::App& app);
void register_vienna_commands(CLI::App& app);
void register_export_command(CLI::App& app);
// "layout": the drawing coordinates of a structure.
void register_layout_command(CLI::App& app);

}  // namespace cli
