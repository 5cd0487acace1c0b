// Readers of documents, text and reads: the lab's Word export (coloured conserved bases),
// sequences.json, text exports and free text, FASTQ (plain or gzip, streamed) and PDF text.
#include <zlib.h>

#include <poppler-document.h>
#include <poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "coilwork/batch/fastq_records.hpp"
#include "coilwork/batch/office_archive.hpp"
#include "coilwork/batch/tarnlab_io.hpp"
#include "coilwork/batch/text_util.hpp"

namespace coilwork::batch {
namespace {

const text::Pattern& reads_pattern() {
  static const text::Pattern pattern("(\\d+)\\s*reads", true);
  return pattern;
}

const text::Pattern& txt_pattern() {
  static const text::Pattern pattern(
      "Sequence:\\s*([A-Za-z]+)\\s+Count:\\s*(\\d+)\\s+Label:\\s*(.*)", true);
  return pattern;
}

// The name of a FASTQ "@" or FASTA ">" header: its first word.
std::string read_name(std::string_view header) {
  const std::string rest = text::trim(header.substr(header.empty() ? 0 : 1));
  const std::size_t end = rest.find_first_of(" \t\v\f\r\n");
  return end == std::string::npos ? rest : rest.substr(0, end);
}

// The read count written in the text ("12 reads"), else 1.
long long reads_count(std::string_view text) {
  const auto m = reads_pattern().search(text);
  return m ? to_int(*m->groups[1], 1) : 1;
}

bool single_base(std::string_view run) {
  return run.size() == 1 && std::strchr("ACGTUacgtu", run[0]) != nullptr;
}

std::string attribute_by_local_name(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    const std::size_t colon = n.rfind(':');
    if (colon != std::string_view::npos) n = n.substr(colon + 1);
    if (n == name) return a.value();
  }
  return "";
}

// ---- JSON ----

// Nesting depth of the JSON text, brackets inside strings not counted.
int json_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The top-level member names of a JSON object in file order, each once (a repeated name
// keeps its first place, as the value a parser keeps is the last one).
class TopLevelKeys : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> keys;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& k) override {
    if (depth_ == 1 && seen_.insert(k).second) keys.push_back(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
  std::unordered_set<std::string> seen_;
};

PyLiteral literal_of(const nlohmann::json& j) {
  PyLiteral v;
  switch (j.type()) {
    case nlohmann::json::value_t::object:
      v.kind = PyLiteral::Kind::Dict;
      for (const auto& [key, value] : j.items()) {
        PyLiteral k;
        k.kind = PyLiteral::Kind::Str;
        k.text = key;
        v.entries.push_back(PyLiteralEntry{std::move(k), literal_of(value)});
      }
      break;
    case nlohmann::json::value_t::array:
      v.kind = PyLiteral::Kind::List;
      for (const auto& item : j) v.items.push_back(literal_of(item));
      break;
    case nlohmann::json::value_t::string:
      v.kind = PyLiteral::Kind::Str;
      v.text = j.get<std::string>();
      break;
    case nlohmann::json::value_t::boolean:
      v.kind = PyLiteral::Kind::Bool;
      v.boolean = j.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      v.kind = PyLiteral::Kind::Int;
      v.text = std::to_string(j.get<long long>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      v.kind = PyLiteral::Kind::Int;
      v.text = std::to_string(j.get<unsigned long long>());
      break;
    case nlohmann::json::value_t::number_float:
      v.kind = PyLiteral::Kind::Float;
      v.real = j.get<double>();
      break;
    default:
      v.kind = PyLiteral::Kind::None;
  }
  return v;
}

// A member as text: absent and null are empty.
std::string member_text(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return py_str(literal_of(*it));
}

// ---- Streamed lines for FASTQ ----

}  // namespace

gzFile open_gzip_checked(const std::string& path, const std::string& name, bool must_be_gzip) {
  if (must_be_gzip) {
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr)
      throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    unsigned char magic[2] = {0, 0};
    const std::size_t got = std::fread(magic, 1, 2, probe);
    std::fclose(probe);
    if (got == 2 && (magic[0] != 0x1f || magic[1] != 0x8b))
      throw std::runtime_error(name + " is not a gzip file");
  }
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  gzbuffer(gz, 1 << 17);
  return gz;
}

namespace {

class LineSource {
 public:
  LineSource(const std::string& path, bool gzip) : name_(file_name_of(path)) {
    if (gzip) {
      gz_ = open_gzip_checked(path, name_, true);
    } else {
      file_ = std::fopen(path.c_str(), "rb");
      if (file_ == nullptr)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
  }
  ~LineSource() {
    if (gz_ != nullptr) gzclose(gz_);
    if (file_ != nullptr) std::fclose(file_);
  }
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line without its ending (\n, \r or \r\n); false when nothing was left.
  bool next(std::string& line, long long line_number) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == len_ && !fill()) return any;
      const char c = buffer_[pos_++];
      any = true;
      if (c == '\n') return true;
      if (c == '\r') {
        if (pos_ == len_) fill();
        if (pos_ < len_ && buffer_[pos_] == '\n') ++pos_;
        return true;
      }
      line += c;
      if (line.size() > MAX_LINE_BYTES)
        throw TarnLabReadError(name_ + " has a line longer than " +
                               std::to_string(MAX_LINE_BYTES >> 20) + " MiB near line " +
                               std::to_string(line_number));
    }
  }

 private:
  bool fill() {
    pos_ = 0;
    len_ = 0;
    if (gz_ != nullptr) {
      const int got = gzread(gz_, buffer_, sizeof buffer_);
      if (got < 0 || (got == 0 && !gzeof(gz_))) fail();
      if (got == 0) {
        int code = Z_OK;
        gzerror(gz_, &code);
        if (code != Z_OK) fail();
      }
      len_ = static_cast<std::size_t>(std::max(got, 0));
    } else {
      len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
      if (len_ == 0 && std::ferror(file_)) throw std::runtime_error("cannot read " + name_);
    }
    return len_ > 0;
  }
  [[noreturn]] void fail() {
    int code = Z_OK;
    const char* message = gzerror(gz_, &code);
    throw std::runtime_error(name_ + " could not be decompressed: " +
                             (message && *message ? message : "damaged gzip data"));
  }

  std::string name_;
  gzFile gz_ = nullptr;
  std::FILE* file_ = nullptr;
  char buffer_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace

// ---- Word ----

std::vector<TarnLabRecord> parse_docx(const std::string& path) {
  const std::string name = file_name_of(path);
  std::string error;
  const auto archive = OfficeArchive::open(path, error);
  if (!archive) throw TarnLabReadError(name + " is not a valid .docx file: " + error);
  if (!archive->has("word/document.xml"))
    throw TarnLabReadError(name + " has no word/document.xml");
  const auto doc = archive->read_xml("word/document.xml");

  std::vector<TarnLabRecord> records;
  std::vector<std::string> paragraphs;
  long long family = -1;
  long long next_family = 0;
  for_each_element(*doc, [&](const pugi::xml_node& p) {
    if (local_name(p) != "p") return;
    struct Run {
      std::string text;
      std::string color;
    };
    std::vector<Run> runs;
    std::string joined;
    for (pugi::xml_node r = p.first_child(); r; r = r.next_sibling()) {
      if (r.type() != pugi::node_element || local_name(r) != "r") continue;
      Run run;
      run.text = descendant_texts(r, "t");
      if (run.text.empty()) continue;
      for_each_element(r, [&](const pugi::xml_node& el) {
        if (local_name(el) == "color") run.color = attribute_by_local_name(el, "val");
      });
      joined += run.text;
      if (joined.size() > MAX_LINE_BYTES)
        throw TarnLabReadError(name + " has a paragraph longer than " +
                               std::to_string(MAX_LINE_BYTES >> 20) + " MiB");
      runs.push_back(std::move(run));
    }
    const std::string paragraph = text::trim(joined);
    if (paragraph.empty()) return;
    paragraphs.push_back(paragraph);
    if (paragraph == "Ungrouped") {
      family = -1;
      return;
    }
    if (text::starts_with(paragraph, "Family ")) {
      family = next_family++;
      return;
    }
    std::string sequence;
    std::set<int> conserved;
    for (const Run& run : runs) {
      if (!single_base(run.text)) continue;
      std::string color = run.color;
      if (!color.empty() && color[0] == '#') color.erase(0, 1);
      color = text::ascii_upper(color);
      if (!color.empty() && color != "AUTO" && color != "000000")
        conserved.insert(static_cast<int>(sequence.size()));
      sequence += text::ascii_upper(run.text);
    }
    if (sequence.empty()) return;
    std::optional<std::set<int>> marks;
    if (!conserved.empty()) marks = std::move(conserved);
    if (auto rec = make_record(sequence, reads_count(paragraph), family, "", std::move(marks),
                               "docx", "", ""))
      keep_record(records, std::move(*rec));
  });
  if (!records.empty()) return records;
  std::string all;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) all += (i ? "\n" : "") + paragraphs[i];
  return records_from_name_sequence_text(all, "docx", name);
}

// ---- sequences.json ----

std::vector<TarnLabRecord> parse_json(const std::string& path) {
  const std::string name = file_name_of(path);
  const std::string content = text::decode_utf8_replace(text::strip_bom(read_file_bytes(path)));
  if (json_depth(content) > MAX_JSON_DEPTH)
    throw TarnLabReadError(name + " is not valid JSON: nesting deeper than " +
                           std::to_string(MAX_JSON_DEPTH) + " levels");
  // A map-backed document keeps look-ups fast for files with many sequences; a second,
  // event-based pass gives the members' file order.
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(content);
  } catch (const nlohmann::json::parse_error& e) {
    std::string reason = e.what();
    const std::size_t bracket = reason.find("] ");
    if (!reason.empty() && reason[0] == '[' && bracket != std::string::npos)
      reason.erase(0, bracket + 2);
    throw TarnLabReadError(name + " is not valid JSON: " + reason);
  }
  if (!root.is_object()) throw TarnLabReadError(name + " is not a Tarn lab sequences.json file");

  TopLevelKeys order;
  nlohmann::json::sax_parse(content, &order);

  std::vector<TarnLabRecord> records;
  for (const std::string& key : order.keys) {
    const nlohmann::json& info = root.at(key);
    long long count = 1;
    std::pair<long long, std::string> label{-1, ""};
    std::string family_name;
    std::string seq_name;
    std::string hint;
    if (info.is_object()) {
      if (const auto it = info.find("Count"); it != info.end())
        count = to_int(it->is_string() ? it->get<std::string>() : py_str(literal_of(*it)), 1);
      if (const auto it = info.find("label"); it != info.end()) {
        label = parse_label(literal_of(*it));
        if (it->is_string() && label.first == -1 && label.second.empty())
          family_name = family_name_of(it->get<std::string>());
      }
      seq_name = member_text(info, "name");
      if (seq_name.empty()) seq_name = member_text(info, "Name");
      hint = member_text(info, "type");
      if (hint.empty()) hint = member_text(info, "nucleic_type");
    }
    if (auto rec = make_record(key, count, label.first, label.second, std::nullopt, "json",
                               seq_name, hint)) {
      rec->family_name = std::move(family_name);
      keep_record(records, std::move(*rec));
    }
  }
  number_named_families(records);
  return records;
}

// ---- Text ----

std::vector<TarnLabRecord> records_from_tarnlab_text(std::string_view text,
                                                     const std::string& source_format,
                                                     const std::string& fallback_file_label) {
  std::vector<TarnLabRecord> records;
  for (const std::string& line : text::split_lines(text)) {
    const auto m = txt_pattern().search(line);
    if (!m) continue;
    auto [family, file_label] = parse_label(std::optional<std::string>(*m->groups[3]));
    std::string family_name;
    if (family == -1 && file_label.empty()) family_name = family_name_of(*m->groups[3]);
    if (file_label.empty()) file_label = fallback_file_label;
    if (auto rec = make_record(*m->groups[1], to_int(*m->groups[2], 1), family,
                               std::move(file_label), std::nullopt, source_format, "", "")) {
      rec->family_name = std::move(family_name);
      keep_record(records, std::move(*rec));
    }
  }
  number_named_families(records);
  return records;
}

std::vector<TarnLabRecord> records_from_name_sequence_text(std::string_view text,
                                                           const std::string& source_format,
                                                           const std::string& fallback_file_label) {
  std::vector<TarnLabRecord> records;
  const auto next_name = [&] { return "Sequence " + std::to_string(records.size() + 1); };
  const auto add = [&](std::string_view token, long long count, std::string name,
                       std::string_view hint) {
    if (auto rec = make_record(token, count, -1, fallback_file_label, std::nullopt, source_format,
                               name, hint))
      keep_record(records, std::move(*rec));
  };
  for (const std::string& raw_line : text::split_lines(text)) {
    const std::string line = text::trim(raw_line);
    if (line.empty()) continue;

    std::vector<std::string> cells;
    for (std::size_t start = 0;;) {
      const std::size_t bar = line.find('|', start);
      std::string cell = text::trim(std::string_view(line).substr(
          start, bar == std::string::npos ? std::string::npos : bar - start));
      if (!cell.empty()) cells.push_back(std::move(cell));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (cells.size() > 1) {
      bool done = false;
      for (std::size_t i = 0; i < cells.size() && !done; ++i) {
        const auto token = sequence_token_from_text(cells[i]);
        if (!token) continue;
        std::string name = i > 0 ? cells[0] : next_name();
        std::string hint = line;
        for (const std::string& c : cells) {
          const std::string lower = text::ascii_lower(c);
          if (lower == "dna" || lower == "rna") {
            hint = c;
            break;
          }
        }
        add(*token, 1, std::move(name), hint);
        done = true;
      }
      if (done) continue;
    }

    const auto tokens = sequence_tokens(line);
    if (tokens.empty()) continue;
    const long long count = reads_count(line);
    const std::string prefix = clean_name(std::string_view(line).substr(0, tokens.front().first));
    if (!prefix.empty()) {
      add(tokens.front().second, count, prefix, line);
    } else {
      for (const auto& [offset, token] : tokens) add(token, count, next_name(), line);
    }
  }
  return records;
}

std::vector<TarnLabRecord> parse_txt(const std::string& path) {
  const std::string name = file_name_of(path);
  const std::string content =
      text::decode_utf8_replace(text::strip_bom(read_file_bytes(path, MAX_LINE_BYTES)));
  // A FASTA listing saved as text: its headers name the sequences.
  const std::size_t first = content.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && content[first] == '>')
    return records_from_fasta_text(content, "txt", name);
  auto records = records_from_tarnlab_text(content, "txt", name);
  if (records.empty()) records = records_from_name_sequence_text(content, "txt", name);
  return records;
}

// ---- FASTQ ----

std::vector<TarnLabRecord> parse_fastq(const std::string& path) {
  const std::string name = file_name_of(path);
  const std::string lower = text::ascii_lower(name);
  const bool gzip = lower.size() >= 3 && lower.compare(lower.size() - 3, 3, ".gz") == 0;
  LineSource source(path, gzip);

  // Identical reads become one record, named by the first read's name.
  struct Reads {
    long long count = 0;
    std::string name;
  };
  std::unordered_map<std::string, Reads> counts;
  long long line_number = 0;
  FastqRecord record;
  while (next_fastq_record(source, record, line_number, name)) {
    std::string seq = clean_sequence(text::decode_utf8_replace(record.sequence));
    if (seq.empty()) continue;
    if (seq.size() > MAX_SEQUENCE_LENGTH)
      throw TarnLabReadError(name + " has a read longer than " +
                             std::to_string(MAX_SEQUENCE_LENGTH) + " letters near line " +
                             std::to_string(line_number - 2));
    Reads& reads = counts[std::move(seq)];
    if (reads.count++ == 0) reads.name = read_name(text::decode_utf8_replace(record.header));
    if (counts.size() > MAX_RECORDS)
      throw TarnLabReadError(name + " has more than " + std::to_string(MAX_RECORDS) +
                             " distinct reads; split the file");
  }

  std::vector<std::pair<std::string, Reads>> unique(counts.begin(), counts.end());
  counts.clear();
  std::sort(unique.begin(), unique.end(), [](const auto& a, const auto& b) {
    return a.second.count != b.second.count ? a.second.count > b.second.count : a.first < b.first;
  });
  std::vector<TarnLabRecord> records;
  records.reserve(unique.size());
  for (auto& [seq, reads] : unique) {
    // A read without a name is named by its sequence, as before names were kept.
    const std::string& read = reads.name.empty() ? seq : reads.name;
    if (auto rec = make_record(seq, reads.count, -1, name, std::nullopt, "fastq", read, ""))
      keep_record(records, std::move(*rec));
  }
  return records;
}

// ---- FASTA ----

std::vector<TarnLabRecord> records_from_fasta_text(std::string_view text,
                                                   const std::string& source_format,
                                                   const std::string& file_label) {
  std::vector<TarnLabRecord> records;
  std::optional<std::string> name;  // the open record's name
  std::string sequence;
  long long line_number = 0;
  const auto close = [&] {
    if (!name) return;
    if (auto rec =
            make_record(sequence, 1, -1, file_label, std::nullopt, source_format, *name, "")) {
      keep_record(records, std::move(*rec));
    } else {
      // A header without a sequence stays a record, so its card says what is missing.
      TarnLabRecord empty;
      empty.file_label = file_label;
      empty.source_format = source_format;
      empty.name = *name;
      keep_record(records, std::move(empty));
    }
    sequence.clear();
  };
  for (const std::string& raw : text::split_lines(text)) {
    ++line_number;
    const std::string line = text::trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '>') {
      close();
      name = read_name(line);
      continue;
    }
    if (!name)
      throw TarnLabReadError(file_label + " is not FASTA: line " + std::to_string(line_number) +
                             " comes before the first \">\" header");
    if (sequence.size() + line.size() > MAX_SEQUENCE_LENGTH)
      throw TarnLabReadError(file_label + ": the record \"" + *name + "\" is longer than the " +
                             std::to_string(MAX_SEQUENCE_LENGTH) + "-letter limit");
    sequence += line;
  }
  close();
  return records;
}

std::vector<TarnLabRecord> parse_fasta(const std::string& path) {
  const std::string name = file_name_of(path);
  const std::string lower = text::ascii_lower(name);
  const bool gzip = lower.size() >= 3 && lower.compare(lower.size() - 3, 3, ".gz") == 0;
  LineSource source(path, gzip);
  std::string content;
  std::string line;
  for (long long n = 1; source.next(line, n); ++n) {
    if (content.size() + line.size() > MAX_INPUT_BYTES)
      throw TarnLabReadError(name + " is too large to read (more than " +
                             std::to_string(MAX_INPUT_BYTES >> 20) + " MiB)");
    content += line;
    content += '\n';
  }
  return records_from_fasta_text(text::decode_utf8_replace(text::strip_bom(content)), "fasta",
                                 name);
}

// ---- PDF ----

std::vector<TarnLabRecord> parse_pdf(const std::string& path) {
  const std::string name = file_name_of(path);
  const std::string bytes = read_file_bytes(path);
  // The library's complaints about a damaged file would flood standard error; the reader's
  // own message says what went wrong.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) throw TarnLabReadError(name + " is not a PDF document that can be read");
  if (doc->is_locked()) throw TarnLabReadError(name + " is a password-protected PDF document");

  std::string all;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) all += '\n';
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    all += text::decode_utf8_replace(std::string_view(utf8.data(), utf8.size()));
  }

  auto records = records_from_tarnlab_text(all, "pdf", name);
  if (records.empty()) records = records_from_name_sequence_text(all, "pdf", name);
  if (records.empty()) {
    static const text::Pattern runs("[ACGTU]{12,}");
    for (const auto& m : runs.find_all(text::ascii_upper(all)))
      if (auto rec = make_record(*m.groups[0], 1, -1, name, std::nullopt, "pdf", "", ""))
        keep_record(records, std::move(*rec));
  }
  if (records.empty())
    throw TarnLabReadError("no DNA/RNA sequences could be recovered from " + name +
                           ". PDF text extraction is unreliable; use the Excel (.xlsx) export.");
  return records;
}

}  // namespace coilwork::batch
