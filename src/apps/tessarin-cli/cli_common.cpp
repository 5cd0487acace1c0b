#include "cli_common.hpp"

#include <iostream>

#include <cmath>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "coilwork/engine.hpp"
#include "coilwork/literal.hpp"

namespace cli {

namespace {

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

nlohmann::json rounded_value(double value, int decimals) {
  if (!std::isfinite(value)) return nullptr;
  const double out = decimals >= FULL_PRECISION ? value : round_to(value, decimals);
  return out == 0.0 ? 0.0 : out;  // never -0
}

nlohmann::json energy_value(double value) { return rounded_value(value, g_precision); }

nlohmann::json probability_value(double value) {
  return rounded_value(value, std::max(g_precision, 8));
}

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

std::function<int()> stdin_chars() {
  return [] { return std::getchar(); };
}

RecordReader::RecordReader(std::vector<std::string> args, std::function<int()> next_char,
                           std::size_t max_length)
    : args_(std::move(args)), next_char_(std::move(next_char)), max_length_(max_length) {}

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

}  // namespace

InputRecord RecordReader::numbered(InputRecord record) {
  record.index = ++count_;
  return record;
}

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
      return numbered(arg.size() > max_length_ ? error_record(too_long) : text_record("", arg));
    }
    std::string raw;
    const Line kind = read_line(raw);
    if (kind == Line::End) {
      reading_stream_ = false;
      if (fasta_) {
        InputRecord done = std::move(*fasta_);
        fasta_.reset();
        return numbered(std::move(done));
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
    if (t.empty()) continue;
    if (t[0] == '>') {
      std::optional<InputRecord> done = std::move(fasta_);
      fasta_ = text_record(trim(t.substr(1)), "");
      if (done) return numbered(std::move(*done));
      continue;
    }
    if (!fasta_) {
      if (t.size() > max_length_) return numbered(error_record(too_long));
      return numbered(text_record("", t));
    }
    if (fasta_->error) continue;
    if (fasta_->sequence.size() + t.size() > max_length_) {
      fasta_->sequence.clear();
      fasta_->error = too_long;
      continue;
    }
    fasta_->sequence += t;
  }
}

// ---- Output ----

RecordsFailed::RecordsFailed(long long failed, long long total)
    : std::runtime_error(
          fmt::format("{} of {} record{} failed", failed, total, total == 1 ? "" : "s")) {}

void for_each_record(const std::vector<std::string>& args,
                     const std::function<nlohmann::json(const InputRecord&)>& work) {
  RecordReader reader(args, stdin_chars());
  long long failed = 0;
  long long total = 0;
  while (auto record = reader.next()) {
    ++total;
    nlohmann::json out;
    std::optional<std::string> error = record->error;
    if (!error) {
      try {
        out = work(*record);
      } catch (const NotBuilt&) {
        throw;
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (error) {
      ++failed;
      out = {{"error", *error}};
    } else if (!out.contains("sequence")) {
      out["sequence"] = record->sequence;
    }
    out["index"] = record->index;
    if (!record->name.empty()) out["name"] = record->name;
    print_json(out);
  }
  if (failed > 0) throw RecordsFailed(failed, total);
}

void print_json(const nlohmann::json& value) {
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void not_applicable(const std::string& option, const std::string& why) {
  throw std::invalid_argument(option + " does not apply here: " + why);
}

int parse_and_run(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  } catch (const RecordsFailed& e) {
    std::cerr << "tessarin-cli: " << e.what() << '\n';
    return 2;
  } catch (const NotBuilt& e) {
    std::cerr << e.what() << '\n';
    return 1;
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace cli
