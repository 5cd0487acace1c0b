/*
 * Shared by the commands, this code covers option checks, number rounding, record input and
 * checked output. Characters come from arguments or from standard input, which is decoded as gzip
 * when its first byte is 0x1f. A RecordReader turns them into numbered records, taking FASTA,
 * FASTQ or one sequence per line. run_records feeds each record to a command's work and sends the
 * outcome to a result or an error line. All output goes through write_stdout, which flushes and
 * checks every write. parse_and_run runs the command, maps its exception to an exit code, and then
 * calls finish_stdout once, after which any write throws.
 */
#include "cli_common.hpp"

#include <zlib.h>

#include <iostream>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "coilwork/atomic_file.hpp"
#include "coilwork/engine.hpp"
#include "coilwork/literal.hpp"

namespace cli {

namespace {

// Set by --precision while the options are parsed, and read by every energy and probability
// rounding afterwards.
int g_precision = DEFAULT_PRECISION;

// A number in the way the help and the messages show it: 120 rather than 120.000000.
std::string shown(double value) { return fmt::format("{}", value); }

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

// ---- Options ----

CLI::Validator number_in(double lo, double hi, const std::string& unit) {
  // The text must parse in full as a finite number inside the range. "1e" stops after one
  // character and fails, and so do "nan" and "inf". The second argument is the short form CLI11
  // shows in the help, such as "0..1".
  const std::string range =
      fmt::format("a number from {} to {}{}", shown(lo), shown(hi), unit.empty() ? "" : " " + unit);
  return CLI::Validator(
      [lo, hi, range](std::string& text) -> std::string {
        double value = 0.0;
        std::size_t used = 0;
        try {
          value = std::stod(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != text.size() || !std::isfinite(value) || value < lo || value > hi)
          return "must be " + range + "; got " + coilwork::literal(text);
        return "";
      },
      fmt::format("{}..{}", shown(lo), shown(hi)));
}

// A value beyond long long makes stoll throw, which counts as unparsed. "3.0" fails because only
// "3" is used.
CLI::Validator integer_in(long long lo, long long hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        long long value = 0;
        std::size_t used = 0;
        try {
          value = std::stoll(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != text.size() || value < lo || value > hi)
          return fmt::format("must be a whole number from {} to {}; got {}", lo, hi,
                             coilwork::literal(text));
        return "";
      },
      fmt::format("{}..{}", lo, hi));
}

// Matching is exact and case-sensitive. The joined list is reused both in the message and as the
// help text.
CLI::Validator one_of(std::vector<std::string> words) {
  std::string listed;
  for (const auto& w : words) listed += (listed.empty() ? "" : ", ") + w;
  return CLI::Validator(
      [words, listed](std::string& text) -> std::string {
        for (const auto& w : words)
          if (text == w) return "";
        return "must be one of " + listed + "; got " + coilwork::literal(text);
      },
      listed);
}

// Only length is checked, counted after removing blanks. The text itself is left unchanged.
CLI::Validator sequence_argument() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto letters = without_blanks(text).size();
        if (letters > MAX_RECORD_LENGTH)
          return fmt::format("sequence too long: {} letters (at most {})", letters,
                             MAX_RECORD_LENGTH);
        return "";
      },
      "");
}

CLI::Option* add_engine_option(CLI::App& cmd, std::string& engine) {
  std::vector<std::string> keys(std::begin(coilwork::ENGINE_KEYS), std::end(coilwork::ENGINE_KEYS));
  return cmd.add_option("--engine", engine, "engine key (see ENGINES below)")
      ->check(one_of(keys))
      ->capture_default_str();
}

CLI::Option* add_temp_option(CLI::App& cmd, double& temp_c) {
  return cmd.add_option("--temp", temp_c, "temperature, °C")
      ->check(number_in(MIN_TEMP_C, MAX_TEMP_C, "°C"))
      ->capture_default_str();
}

// These use the same salt limits as the batch command's own options, so both commands accept the
// same buffers.
void add_buffer_options(CLI::App& cmd, BufferArgs& b) {
  add_temp_option(cmd, b.temp_c);
  const auto salt = number_in(coilwork::SALT_MIN_M, MAX_SALT_M, "M");
  cmd.add_option("--na", b.na_m, "Na+, mol/L")->check(salt)->capture_default_str();
  cmd.add_option("--mg", b.mg_m, "Mg2+, mol/L")->check(salt)->capture_default_str();
  cmd.add_option("--k", b.k_m, "K+, mol/L")->check(salt)->capture_default_str();
  cmd.add_option("--ca", b.ca_m, "Ca2+, mol/L (quadsalt engine only)")
      ->check(salt)
      ->capture_default_str();
  cmd.add_option("--type", b.nucleic_type, "nucleic type: dna or rna")
      ->check(CLI::IsMember({"dna", "rna"}))
      ->capture_default_str();
}

void add_precision_option(CLI::App& cmd) {
  // 0 to FULL_PRECISION decimals. At FULL_PRECISION, rounded_value skips rounding altogether.
  cmd.add_option("--precision", g_precision,
                 "decimals of energies and deltas (probabilities get at least 8; 17 prints the "
                 "values as computed)")
      ->check(integer_in(0, FULL_PRECISION))
      ->capture_default_str();
}

int precision() { return g_precision; }

// ---- Numbers ----

double round_to(double value, int decimals) {
  // Through the decimal text, so the exact binary value decides ties (as fmt does).
  return std::stod(fmt::format("{:.{}f}", value, decimals));
}

// A non-finite value becomes null, since JSON has no NaN. A negative value that rounds to zero
// loses its sign: -0.004 at 2 decimals gives "-0.00", then -0.0, and is returned as 0.0.
nlohmann::json rounded_value(double value, int decimals) {
  if (!std::isfinite(value)) return nullptr;
  const double out = decimals >= FULL_PRECISION ? value : round_to(value, decimals);
  return out == 0.0 ? 0.0 : out;  // never -0
}

nlohmann::json energy_value(double value) { return rounded_value(value, g_precision); }

// Probabilities always keep at least 8 decimals, so a low --precision cannot flatten them to 0 or
// 1.
nlohmann::json probability_value(double value) {
  return rounded_value(value, std::max(g_precision, 8));
}

// The key decides. Only float values directly under a listed key are rounded, and integers are
// never touched. Floats inside an array have no key, so they stay as they are even under an energy
// key.
void round_fields(nlohmann::json& value) {
  static const std::set<std::string> energies = {"dg_kcal_mol",
                                                 "delta_from_mfe_kcal_mol",
                                                 "gquad_cation_dg_kcal_mol",
                                                 "ensemble_dg_kcal_mol",
                                                 "max_delta_kcal_mol",
                                                 "energy",
                                                 "mfe_energy",
                                                 "e"};
  static const std::set<std::string> probabilities = {"probability", "frequency_of_mfe"};
  if (value.is_array()) {
    for (auto& v : value) round_fields(v);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.value().is_number_float()) {
      if (energies.count(it.key())) {
        it.value() = energy_value(it.value().get<double>());
      } else if (probabilities.count(it.key())) {
        it.value() = probability_value(it.value().get<double>());
      }
    } else {
      round_fields(it.value());
    }
  }
}

// ---- Input ----

namespace {

// Decompresses gzip data (one or more members) read from standard input in blocks.
class GzipStdin {
 public:
  // stdin_chars has already consumed the first byte to detect gzip, so it is handed in and fed to
  // zlib first. 16 + MAX_WBITS makes inflate expect a gzip header.
  explicit GzipStdin(int first_byte) {
    in_[0] = static_cast<unsigned char>(first_byte);
    stream_.next_in = in_;
    stream_.avail_in = 1;
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
      throw std::runtime_error("cannot start the gzip decoder");
  }
  ~GzipStdin() { inflateEnd(&stream_); }
  GzipStdin(const GzipStdin&) = delete;
  GzipStdin& operator=(const GzipStdin&) = delete;

  // A fill can produce no output, for instance on a header-only block, so the loop repeats until
  // bytes appear or the input is done. It then returns -1, like getchar.
  int next() {
    while (pos_ == len_) {
      if (done_) return -1;
      fill();
    }
    return out_[pos_++];
  }

 private:
  void fill() {
    // End of standard input is a normal end only right after a finished member. Ending anywhere
    // else means truncated gzip data.
    if (stream_.avail_in == 0) {
      const std::size_t got = std::fread(in_, 1, sizeof in_, stdin);
      if (got == 0) {
        if (std::ferror(stdin))
          throw std::invalid_argument("standard input could not be read: " +
                                      std::string(std::strerror(errno)));
        if (!member_done_) throw std::invalid_argument("standard input ends inside its gzip data");
        done_ = true;
        return;
      }
      stream_.next_in = in_;
      stream_.avail_in = static_cast<uInt>(got);
    }
    // Input left after a finished member starts the next member, so concatenated gzip files decode
    // as one stream.
    if (member_done_) {
      inflateReset(&stream_);  // another gzip member follows
      member_done_ = false;
    }
    stream_.next_out = out_;
    stream_.avail_out = sizeof out_;
    const int code = inflate(&stream_, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible this time, and the next call reads more
    // input.
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
      throw std::invalid_argument(std::string("standard input is damaged gzip data: ") +
                                  (stream_.msg ? stream_.msg : "bad data"));
    if (code == Z_STREAM_END) member_done_ = true;
    pos_ = 0;
    len_ = sizeof out_ - stream_.avail_out;
  }

  z_stream stream_{};
  unsigned char in_[1 << 16];
  unsigned char out_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool member_done_ = false;
  bool done_ = false;
};

}  // namespace

// Newlines are kept. Callers pass single lines, and the record reader splits on '\n' itself.
std::string without_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\r') out += c;
  return out;
}

// The decoder and the started flag live in shared_ptrs, so every copy of the function shares one
// state. Only the stream's first byte is examined; 0x1f switches the whole stream to the decoder.
std::function<int()> stdin_chars() {
  // Plain text is read byte by byte, so nothing waits for more input than a record needs.
  auto gzip = std::make_shared<std::unique_ptr<GzipStdin>>();
  auto started = std::make_shared<bool>(false);
  return [gzip, started]() -> int {
    if (*gzip) return (*gzip)->next();
    const int c = std::getchar();
    if (!*started) {
      *started = true;
      if (c == 0x1f) {
        *gzip = std::make_unique<GzipStdin>(c);
        return (*gzip)->next();
      }
    }
    return c;
  };
}

RecordReader::RecordReader(std::vector<std::string> args, std::function<int()> next_char,
                           std::size_t max_length)
    : args_(std::move(args)), next_char_(std::move(next_char)), max_length_(max_length) {}

// End comes back only when the very first read is at end, so a last line without a newline still
// counts as Text. A line over max_length_ + 64 characters is consumed to its end and returned
// empty as TooLong. With max_length_ 10000, that means more than 10064 characters.
RecordReader::Line RecordReader::read_line(std::string& line) {
  line.clear();
  bool too_long = false;
  int c = next_char_();
  if (c < 0) return Line::End;
  for (; c >= 0 && c != '\n'; c = next_char_()) {
    if (too_long) continue;  // the rest of an over-long line is skipped, not kept
    line += static_cast<char>(c);
    // Room for a header's ">" and surrounding spaces; the sequence is measured after trimming.
    if (line.size() > max_length_ + 64) too_long = true;
  }
  if (too_long) line.clear();
  return too_long ? Line::TooLong : Line::Text;
}

namespace {

InputRecord text_record(std::string name, std::string sequence) {
  InputRecord r;
  r.name = std::move(name);
  r.sequence = std::move(sequence);
  return r;
}

InputRecord error_record(std::string message) {
  InputRecord r;
  r.error = std::move(message);
  return r;
}

// A FASTA record is complete: one without a sequence is an error.
InputRecord completed(InputRecord record) {
  if (!record.error && record.sequence.empty()) record.error = "sequence must not be empty";
  return record;
}

}  // namespace

// Every record returned is numbered, error records included, so indexes run 1, 2, 3 in input
// order.
InputRecord RecordReader::numbered(InputRecord record) {
  record.index = ++count_;
  return record;
}

// The header is the "@" line. Three more lines are read, and an early end stops further reads and
// marks the record as not FASTQ. A line that is too long only marks the record as an error; its
// characters are still consumed, so the next record starts in the right place.
InputRecord RecordReader::fastq_record(const std::string& header) {
  InputRecord record = text_record(trim(header.substr(1)), "");
  std::string sequence;
  std::string plus;
  std::string quality;
  const Line seq_line = read_line(sequence);
  const Line plus_line = seq_line == Line::End ? Line::End : read_line(plus);
  const Line quality_line = plus_line == Line::End ? Line::End : read_line(quality);
  if (seq_line == Line::TooLong || quality_line == Line::TooLong) {
    record.error = fmt::format("sequence too long to read (more than {} characters)", max_length_);
  } else if (quality_line == Line::End || trim(plus).rfind('+', 0) != 0) {
    record.error = "not a FASTQ record (\"@name\", the sequence, \"+\", the qualities)";
  } else {
    record.sequence = without_blanks(trim(sequence));
  }
  return completed(std::move(record));
}

// Arguments are taken in order, and "-" switches to the stream until its end. From a ">" header
// on, every following non-header line belongs to that FASTA record, even one starting with "@".
// The record is returned when the next header or the end of the stream arrives. Outside a FASTA
// record, "@" starts a FASTQ record and any other line is one sequence.
std::optional<InputRecord> RecordReader::next() {
  const std::string too_long =
      fmt::format("sequence too long to read (more than {} characters)", max_length_);
  for (;;) {
    if (!reading_stream_) {
      if (next_arg_ >= args_.size()) return std::nullopt;
      const std::string& arg = args_[next_arg_++];
      if (arg == "-") {
        reading_stream_ = true;
        continue;
      }
      std::string sequence = without_blanks(arg);
      return numbered(sequence.size() > max_length_ ? error_record(too_long)
                                                    : text_record("", std::move(sequence)));
    }
    std::string raw;
    const Line kind = read_line(raw);
    if (kind == Line::End) {
      reading_stream_ = false;
      if (fasta_) {
        InputRecord done = std::move(*fasta_);
        fasta_.reset();
        return numbered(completed(std::move(done)));
      }
      continue;
    }
    if (kind == Line::TooLong) {
      if (fasta_) {
        fasta_->sequence.clear();
        fasta_->error = too_long;
        continue;
      }
      return numbered(error_record(too_long));
    }
    const std::string t = trim(raw);
    // Blank lines never make records, not even empty ones.
    if (t.empty()) continue;
    if (t[0] == '>') {
      std::optional<InputRecord> done = std::move(fasta_);
      fasta_ = text_record(trim(t.substr(1)), "");
      if (done) return numbered(completed(std::move(*done)));
      continue;
    }
    if (!fasta_) {
      if (t[0] == '@') return numbered(fastq_record(t));
      std::string sequence = without_blanks(t);
      if (sequence.size() > max_length_) return numbered(error_record(too_long));
      return numbered(text_record("", std::move(sequence)));
    }
    if (fasta_->error) continue;
    const std::string part = without_blanks(t);
    // The limit applies to the joined sequence. For example, with max 100, lines of 60 and then 50
    // letters fail the record.
    if (fasta_->sequence.size() + part.size() > max_length_) {
      fasta_->sequence.clear();
      fasta_->error = too_long;
      continue;
    }
    fasta_->sequence += part;
  }
}

// ---- Output ----

RecordsFailed::RecordsFailed(long long failed, long long total)
    : std::runtime_error(
          fmt::format("{} of {} record{} failed", failed, total, total == 1 ? "" : "s")) {}

namespace {

// Runs `work` on every record of the input in turn: `done` takes each result, `failed` each
// record that could not be read whole or whose work threw (a missing build part is no record's
// fault and ends the run). Throws RecordsFailed at the end when any record failed.
template <typename Result>
void run_records(const std::vector<std::string>& args,
                 const std::function<Result(const InputRecord&)>& work,
                 const std::function<void(const InputRecord&, Result)>& done,
                 const std::function<void(const InputRecord&, const std::string&)>& failed) {
  // A record the reader already marked as failed skips the work. NotBuilt is rethrown to end the
  // whole run. Any other exception becomes that record's error, and later records still run.
  RecordReader reader(args, stdin_chars());
  long long failures = 0;
  long long total = 0;
  while (auto record = reader.next()) {
    ++total;
    std::optional<std::string> error = record->error;
    // Result must be default-constructible, because the value is created before the work runs.
    Result result{};
    if (!error) {
      try {
        result = work(*record);
      } catch (const NotBuilt&) {
        throw;
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (error) {
      ++failures;
      failed(*record, *error);
    } else {
      done(*record, std::move(result));
    }
  }
  if (failures > 0) throw RecordsFailed(failures, total);
}

}  // namespace

// Every line gets the record's index, and its name when it has one. A result line also gets the
// input sequence unless the work set its own.
void for_each_record(const std::vector<std::string>& args,
                     const std::function<nlohmann::json(const InputRecord&)>& work) {
  const auto print = [](const InputRecord& record, nlohmann::json out) {
    out["index"] = record.index;
    if (!record.name.empty()) out["name"] = record.name;
    print_json(out);
  };
  run_records<nlohmann::json>(
      args, work,
      [&print](const InputRecord& record, nlohmann::json out) {
        if (!out.contains("sequence")) out["sequence"] = record.sequence;
        print(record, std::move(out));
      },
      [&print](const InputRecord& record, const std::string& error) {
        print(record, {{"error", error}});
      });
}

// Results are written as they are. Failures go to standard error with the record's index and name,
// so standard output holds only the structures.
void for_each_structure_record(const std::vector<std::string>& args,
                               const std::function<std::string(const InputRecord&)>& work) {
  run_records<std::string>(
      args, work, [](const InputRecord&, std::string text) { write_stdout(text); },
      [](const InputRecord& record, const std::string& error) {
        const std::string name = record.name.empty() ? "" : " (" + record.name + ")";
        std::cerr << "record " << record.index << name << ": " << error << std::endl;
      });
}

namespace {

// This prints JSON by hand so that floats come out in fmt's shortest form. Keys and other scalars
// go through the library's dump, with invalid UTF-8 replaced rather than thrown. Key order follows
// the Json type: sorted for nlohmann::json, insertion order for ordered_json.
template <class Json>
void dump_into(const Json& value, std::string& out) {
  constexpr auto replace = Json::error_handler_t::replace;
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += Json(it.key()).dump(-1, ' ', false, replace);
        out += ':';
        dump_into(it.value(), out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        dump_into(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float: {
      // The library's own printer is not always shortest; fmt's is.
      const double v = value.template get<double>();
      if (!std::isfinite(v)) {
        out += "null";
        return;
      }
      // 2.0 prints as "2" and gets ".0" added back, so the value still reads as a float. 1e+20
      // already holds "e" and stays as it is.
      const std::string text = fmt::format("{}", v);
      out += text;
      if (text.find_first_of(".e") == std::string::npos) out += ".0";
      return;
    }
    default:
      out += value.dump(-1, ' ', false, replace);
  }
}

[[noreturn]] void stdout_failed() {
  // errno 0 means the failed call gave no reason, so EIO stands in.
  throw coilwork::write_error("standard output", errno != 0 ? errno : EIO);
}

// Set once finish_stdout has closed standard output. Any write after that throws.
bool g_stdout_closed = false;

}  // namespace

std::string dump_json(const nlohmann::json& value) {
  std::string out;
  dump_into(value, out);
  return out;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  std::string out;
  dump_into(value, out);
  return out;
}

// Every write is flushed and checked, so a full disk or a closed pipe fails at once. errno is
// cleared first, so an old value is never reported.
void write_stdout(std::string_view text) {
  if (g_stdout_closed) throw coilwork::WriteError("cannot write standard output: it is closed");
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    stdout_failed();
  if (std::fflush(stdout) != 0) stdout_failed();
}

void finish_stdout() {
  if (g_stdout_closed) return;
  // std::cout is flushed first, because text written through iostreams may still sit in its own
  // buffer.
  std::cout.flush();
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) stdout_failed();
  // The flag is set before fclose, so even when closing fails no later write touches the closed
  // stream.
  g_stdout_closed = true;
  // Some systems report a failed write only when the file is closed.
  // (A standard output that was closed before the start, with nothing written to it, is no
  // failure.)
  if (std::fclose(stdout) != 0 && errno != EBADF) stdout_failed();
}

void print_json(const nlohmann::json& value) { write_stdout(dump_json(value) + '\n'); }

void print_ordered_json(const nlohmann::ordered_json& value) {
  write_stdout(dump_json(value) + '\n');
}

[[noreturn]] void not_applicable(const std::string& option, const std::string& why) {
  throw std::invalid_argument(option + " does not apply here: " + why);
}

// get_option_no_throw lets commands that lack some of these options use the same check.
void check_engine_buffer_options(const CLI::App& cmd, const std::string& engine) {
  const auto given = [&cmd](const char* name) {
    const CLI::Option* option = cmd.get_option_no_throw(name);
    return option != nullptr && option->count() > 0;
  };
  const coilwork::EngineCapabilities caps = coilwork::engine_capabilities(engine);
  if (!caps.takes_salt)
    for (const char* name : {"--na", "--mg", "--k"})
      if (given(name))
        not_applicable(name, "the " + engine +
                                 " engine folds with its 1 M Na+ reference parameters and no "
                                 "salt correction");
  if (given("--ca") && !caps.takes_calcium)
    not_applicable("--ca", "it concerns the quadsalt engine only, not '" + engine + "'");
}

namespace {

// Help and parse errors as CLI11 words them, with the help going through the checked output.
int report_parse_result(CLI::App& app, const CLI::Error& e) {
  std::ostringstream out;
  // app.exit writes the help into a string and errors to standard error. The help then goes
  // through write_stdout, so a failed write is caught like any other.
  const int code = app.exit(e, out, std::cerr);
  write_stdout(out.str());
  return code;
}

// Help exits with the code app.exit gives. Parse errors, failed records and bad input exit 2;
// NotBuilt and other errors exit 1. RecordsFailed and WriteError are caught before the general
// handlers, so their own handling wins. WriteError is passed up to parse_and_run.
int run_command(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return report_parse_result(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return report_parse_result(app, e);
  } catch (const CLI::ParseError& e) {
    report_parse_result(app, e);
    return 2;
  } catch (const RecordsFailed& e) {
    std::cerr << "tessarin-cli: " << e.what() << '\n';
    return 2;
  } catch (const NotBuilt& e) {
    std::cerr << e.what() << '\n';
    return 1;
  } catch (const coilwork::WriteError&) {
    throw;  // reported once, by parse_and_run
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

// finish_stdout runs whatever code the command returned, so a write lost at close still ends the
// run with 1.
int parse_and_run(CLI::App& app, int argc, char** argv) {
  int code = 0;
  try {
    code = run_command(app, argc, argv);
    finish_stdout();
  } catch (const coilwork::WriteError& e) {
    // A failed write ends the run whatever the command's own outcome: results were lost.
    std::cerr << e.what() << '\n';
    return 1;
  }
  return code;
}

}  // namespace cli
