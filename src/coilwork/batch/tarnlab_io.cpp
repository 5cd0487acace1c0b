// Shared rules of the readers (cleaning, labels, nucleic types, header matching, table
// rules) and the dispatch by extension.
#include "coilwork/batch/tarnlab_io.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "coilwork/batch/text_util.hpp"

namespace coilwork::batch {
namespace {

const text::Pattern& sequence_token_pattern() {
  static const text::Pattern pattern(SEQUENCE_TOKEN_RE);
  return pattern;
}

const text::Pattern& name_label_pattern() {
  // The second argument true is passed to text::Pattern, and clean_name cuts everything up to the
  // match end, so "name: X1" yields "X1".
  static const text::Pattern pattern("^(?:name|名称|名字|aptamer|id)\\s*[:：]\\s*", true);
  return pattern;
}

// A plain decimal integer, sign and leading zeros allowed; nothing when it does not fit.
std::optional<long long> plain_integer(std::string_view t) {
  // Only an optional sign followed by at least one ASCII digit passes, so "+", "", "1.0" and " 7"
  // all return nothing before strtoll runs.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size()) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  // errno is cleared first so that an ERANGE left over from an earlier call is not taken for an
  // overflow here; strtoll sets ERANGE for text such as "9223372036854775808".
  errno = 0;
  // strtoll needs a NUL-terminated buffer, which a string_view does not promise.
  const std::string s(t);
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

// The text as Python's float() reads it, or nothing.
std::optional<double> read_real(std::string_view raw) {
  // Surrounding whitespace is trimmed first. The lowercase copy is used only for the inf and nan
  // words, so "-Infinity" and "NaN" match.
  const std::string t = text::trim(raw);
  std::string lower = text::ascii_lower(t);
  std::string_view body = lower;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // NaN drops its sign. For infinity the sign comes from the first character, so "-inf" gives
  // negative infinity.
  if (body == "inf" || body == "infinity" || body == "nan")
    return body == "nan" ? NAN : (lower[0] == '-' ? -INFINITY : INFINITY);
  // sign? digits [. digits] [e sign? digits], underscores only between digits
  std::string clean;
  // clean gathers sign, digits, point and exponent with the underscores removed, so strtod sees
  // "1000.5" for "1_000.5".
  std::size_t i = 0;
  const auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) clean += t[i++];
  // Reads one digit run into clean and returns how many digits it added. An underscore is skipped
  // only after a digit of this run and only before another digit, so "_1", "1_" and "1__2" stop at
  // the underscore and then fail the end check.
  const auto run = [&]() {
    const std::size_t start = clean.size();
    while (i < t.size()) {
      if (digit(i)) {
        clean += t[i++];
      } else if (t[i] == '_' && clean.size() > start && digit(i + 1)) {
        ++i;
      } else {
        break;
      }
    }
    return clean.size() - start;
  };
  // Either side of the point may be empty ("5." and ".5" pass) but not both, so "." alone returns
  // nothing.
  const std::size_t whole = run();
  std::size_t frac = 0;
  if (i < t.size() && t[i] == '.') {
    clean += t[i++];
    frac = run();
  }
  if (whole + frac == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    clean += t[i++];
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) clean += t[i++];
    // An exponent needs at least one digit, so "1e" and "1e+" are rejected.
    if (run() == 0) return std::nullopt;
  }
  // Any leftover character, such as a trailing letter or a second point, rejects the whole text.
  if (i != t.size()) return std::nullopt;
  return std::strtod(clean.c_str(), nullptr);
}

// HeaderMap iterates by header text. Sorting by column index gives left-to-right order, so header
// matching picks the leftmost fitting column.
std::vector<std::pair<std::string, std::size_t>> in_column_order(const HeaderMap& header) {
  std::vector<std::pair<std::string, std::size_t>> out(header.begin(), header.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

// An empty list gives false, so an empty exclude list vetoes nothing.
bool contains_any(const std::string& text, const std::vector<std::string>& parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](const std::string& p) { return text::contains(text, p); });
}

// Gives an empty string both when no column was found and when this row has no entry at that
// column, so a short row reads as blank cells.
std::string cell(const TableRow& row, std::optional<std::size_t> column) {
  if (!column) return "";
  const auto it = row.find(*column);
  return it == row.end() ? "" : it->second;
}

// Unwraps nested filelabel dicts, whether given as literal dicts or as strings that parse to one,
// and returns the innermost text trimmed. After 32 levels a dict gives empty, while a string is
// returned as it stands.
std::string coerce_file_label_nested(const PyLiteral* raw, int depth) {
  if (raw == nullptr || raw->kind == PyLiteral::Kind::None) return "";
  if (raw->is_dict())
    return depth > 32 ? "" : coerce_file_label_nested(raw->get("filelabel"), depth + 1);
  std::string t = text::trim(py_str(*raw));
  if (t.empty()) return "";
  if (depth <= 32 && t.front() == '{') {
    const auto nested = parse_py_literal(t);
    // Text that starts with '{' but does not parse to a dict is kept as a plain label.
    if (nested && nested->is_dict())
      return coerce_file_label_nested(nested->get("filelabel"), depth + 1);
  }
  return t;
}

std::pair<long long, std::string> label_from_mapping(const PyLiteral& mapping) {
  const PyLiteral* cluster = mapping.get("cluster");
  // The cluster text goes through to_int, so "3" and "3.9" both give 3, and a missing or
  // unreadable cluster gives -1.
  const long long family = cluster ? to_int(py_str(*cluster), -1) : -1;
  const PyLiteral* file_label = mapping.get("filelabel");
  return {family, file_label ? coerce_file_label(file_label) : ""};
}

// Dict text yields a family and a file label. An int literal is checked again with plain_integer,
// so one too large for long long gives -1. Other text falls back to plain_integer, so "3.0" or
// "famA" gives -1.
std::pair<long long, std::string> label_from_text(const std::string& trimmed) {
  if (const auto lit = parse_py_literal(trimmed)) {
    if (lit->is_dict()) return label_from_mapping(*lit);
    if (lit->is_int()) {
      if (const auto v = plain_integer(lit->text)) return {*v, ""};
      return {-1, ""};
    }
  }
  if (const auto v = plain_integer(trimmed)) return {*v, ""};
  return {-1, ""};
}

// Python's Path.suffixes of a file name.
std::vector<std::string> suffixes(const std::string& name) {
  std::vector<std::string> out;
  if (name.empty() || name.back() == '.') return out;
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return out;
  std::size_t pos = name.find('.', first);
  while (pos != std::string::npos) {
    const std::size_t next = name.find('.', pos + 1);
    out.push_back(name.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  return out;
}

}  // namespace

// ---- Cleaning ----

std::string clean_sequence(std::string_view raw) {
  // All whitespace, inner line breaks included, is dropped before upper-casing, so "acg u\nug"
  // becomes "ACGUUG"; digits and dashes are kept.
  return text::ascii_upper(text::remove_whitespace(raw));
}

// Table and markdown decoration is trimmed off before the label prefix is cut, so "| **name: X1**
// |" becomes "X1".
std::string clean_name(std::string_view raw) {
  std::string name = text::trim(raw);
  name = text::trim_chars(name, "| \t\r\n`*_");
  if (const auto m = name_label_pattern().search(name)) name = name.substr(m->end);
  return text::trim(name);
}

// Lower-cases the text and drops whitespace, the listed ASCII punctuation and the full-width
// marks. For example, "Nucleic_Acid Type" becomes "nucleicacidtype" and "Sequence (5'-3')" becomes
// "sequence5'3'".
std::string normalize_header(std::string_view raw) {
  static const char* const removed[] = {"：", "，", "（", "）", "【", "】"};
  const std::string t = text::ascii_lower(text::trim(raw));
  std::string out;
  out.reserve(t.size());
  for (std::size_t pos = 0; pos < t.size();) {
    // A nonzero result is the length to skip; zero means no whitespace starts here.
    if (const std::size_t w = text::whitespace_length(t, pos)) {
      pos += w;
      continue;
    }
    if (std::strchr("_-:,/\\()[]", t[pos]) != nullptr) {
      ++pos;
      continue;
    }
    bool skipped = false;
    for (const char* r : removed) {
      const std::size_t len = std::strlen(r);
      // The full-width marks are multi-byte and are matched as whole byte strings. Every other
      // byte is copied unchanged, which keeps other multi-byte letters intact.
      if (t.compare(pos, len, r) == 0) {
        pos += len;
        skipped = true;
        break;
      }
    }
    if (!skipped) out += t[pos++];
  }
  return out;
}

// Reads the text as a real and truncates toward zero: "12.9" gives 12, "-2.5" gives -2 and "1e3"
// gives 1000. Empty or unreadable text, inf and nan give default_value.
long long to_int(std::string_view raw, long long default_value) {
  const auto v = read_real(raw);
  if (!v || !std::isfinite(*v)) return default_value;
  const double t = std::trunc(*v);
  // Beyond the integers a count or family id can hold.
  if (t >= 9.2e18 || t <= -9.2e18) return default_value;
  // The 9.2e18 bound lies just under 2^63, so this cast cannot overflow.
  return static_cast<long long>(t);
}

// A hint outranks the letters: "rna" anywhere in it, or 核糖 without 脱氧, gives rna, and "dna" or 脱氧
// gives dna. Without such a hint, a sequence with U and no T is rna. Anything else is dna,
// including an empty sequence or one holding both letters.
std::string infer_nucleic_type(std::string_view sequence, std::string_view type_hint) {
  const std::string hint = text::ascii_lower(text::trim(type_hint));
  if (text::contains(hint, "rna") ||
      (text::contains(hint, "核糖") && !text::contains(hint, "脱氧")))
    return "rna";
  if (text::contains(hint, "dna") || text::contains(hint, "脱氧")) return "dna";
  const bool has_u = text::contains(sequence, "U");
  const bool has_t = text::contains(sequence, "T");
  return has_u && !has_t ? "rna" : "dna";
}

// ---- Labels ----

std::string coerce_file_label(const PyLiteral* raw) { return coerce_file_label_nested(raw, 0); }

// (-1, "") stands for no label and is given for a missing or blank value.
std::pair<long long, std::string> parse_label(const std::optional<std::string>& raw) {
  if (!raw) return {-1, ""};
  const std::string trimmed = text::trim(*raw);
  if (trimmed.empty()) return {-1, ""};
  return label_from_text(trimmed);
}

// A value that is already parsed skips the text step. Dicts read cluster and filelabel, and ints
// must fit long long. A string such as "7" is parsed as text and gives family 7. Other kinds go
// through their py_str text.
std::pair<long long, std::string> parse_label(const PyLiteral& value) {
  switch (value.kind) {
    case PyLiteral::Kind::Dict:
      return label_from_mapping(value);
    case PyLiteral::Kind::Int: {
      const auto v = plain_integer(value.text);
      return {v ? *v : -1, ""};
    }
    case PyLiteral::Kind::Str:
      return parse_label(std::optional<std::string>(value.text));
    case PyLiteral::Kind::None:
      return {-1, ""};
    default:
      return parse_label(std::optional<std::string>(py_str(value)));
  }
}

// A quoted literal is unwrapped ("'famA'" gives "famA"). Any other literal, such as a number or a
// dict, names no family.
std::string family_name_of(std::string_view raw) {
  std::string t = text::trim(raw);
  if (t.empty()) return "";
  if (const auto lit = parse_py_literal(t)) {
    if (lit->kind != PyLiteral::Kind::Str) return "";
    t = text::trim(lit->text);
  }
  if (read_real(t)) return "";  // a number that is no whole id ("3.0") names no family
  // Placeholder words compare case-insensitively, so "N/A" and "None" name no family.
  static const char* const none[] = {"ungrouped", "none", "null", "nan", "n/a", "na", "-", ""};
  const std::string lower = text::ascii_lower(t);
  for (const char* word : none)
    if (lower == word) return "";
  return t;
}

// Digit runs compare by value after leading zeros are stripped, with no overflow for any length,
// so "fam2" sorts before "fam10". Other characters compare with ASCII case folded, so "Fam3" sorts
// before "fam4", and a digit sorts before a letter.
bool natural_less(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      std::string_view x = a.substr(i, ei - i);
      std::string_view y = b.substr(j, ej - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ei;
      j = ej;
      continue;
    }
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[j])) return lower(a[i]) < lower(b[j]);
    ++i;
    ++j;
  }
  // When one text runs out first, the one with fewer characters left sorts first, so "fam" comes
  // before "fam1".
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

// Numbers each distinct family_name above every numeric family already in use, so names never
// collide with ids from the file. Example: with numeric families 0 and 4 and the names famB, famA
// and fam10, natural order gives fam10→5, famA→6 and famB→7.
void number_named_families(std::vector<TarnLabRecord>& records) {
  long long next = 0;
  std::vector<std::string> names;
  for (const TarnLabRecord& r : records) {
    if (!r.family_name.empty()) {
      names.push_back(r.family_name);
    } else if (r.family >= 0 && r.family < LLONG_MAX) {
      next = std::max(next, r.family + 1);
    }
  }
  if (names.empty()) return;
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return natural_less(a, b); });
  // Sorting made equal names adjacent, so unique leaves each name once. Names that differ only in
  // case stay apart and get separate ids.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::map<std::string, long long> ids;
  for (const std::string& name : names) ids.emplace(name, next++);
  for (TarnLabRecord& r : records)
    if (!r.family_name.empty()) r.family = ids.at(r.family_name);
}

// ---- Headers and tokens ----

std::optional<std::size_t> find_header_column(const HeaderMap& header,
                                              const std::vector<std::string>& exact,
                                              const std::vector<std::string>& contains,
                                              const std::vector<std::string>& exclude) {
  // Makes two left-to-right passes, first for an exact key and then for a substring. exclude
  // vetoes a header in both passes, so "displaysequence" is never chosen when "display" is
  // excluded.
  const auto ordered = in_column_order(header);
  for (const auto& [text, column] : ordered)
    if (std::find(exact.begin(), exact.end(), text) != exact.end() && !contains_any(text, exclude))
      return column;
  for (const auto& [text, column] : ordered)
    if (contains_any(text, contains) && !contains_any(text, exclude)) return column;
  return std::nullopt;
}

// Each match gives its start offset and its first capture group, which is dereferenced, so that
// group must take part in every match.
std::vector<std::pair<std::size_t, std::string>> sequence_tokens(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (auto& m : sequence_token_pattern().find_all(text))
    out.emplace_back(m.start, std::move(*m.groups[0]));
  return out;
}

std::optional<std::string> sequence_token_from_text(std::string_view text) {
  std::optional<std::string> best;
  for (auto& [offset, token] : sequence_tokens(text))
    if (!best || token.size() > best->size()) best = std::move(token);
  return best;
}

// ---- Records ----

std::optional<TarnLabRecord> make_record(std::string_view sequence, long long count,
                                         long long family, std::string file_label,
                                         std::optional<std::set<int>> conserved,
                                         std::string source_format, std::string_view name,
                                         std::string_view type_hint) {
  // A blank sequence returns nothing, so callers can skip blank rows. An over-long sequence throws
  // and ends the whole read.
  std::string seq = clean_sequence(sequence);
  if (seq.empty()) return std::nullopt;
  if (seq.size() > MAX_SEQUENCE_LENGTH)
    throw TarnLabReadError("a sequence of " + std::to_string(seq.size()) +
                           " letters is longer than the " + std::to_string(MAX_SEQUENCE_LENGTH) +
                           "-letter limit");
  // The type is chosen first. Then a sequence using only T or only U is rewritten to fit it, so
  // "ACGT" with hint "rna" becomes "ACGU". A sequence with both letters is left as is.
  const std::string type = infer_nucleic_type(seq, type_hint);
  const bool has_t = text::contains(seq, "T");
  const bool has_u = text::contains(seq, "U");
  if (type == "rna" && has_t && !has_u) std::replace(seq.begin(), seq.end(), 'T', 'U');
  if (type == "dna" && has_u && !has_t) std::replace(seq.begin(), seq.end(), 'U', 'T');
  TarnLabRecord r;
  r.sequence = std::move(seq);
  r.count = count;
  r.family = family;
  r.file_label = std::move(file_label);
  r.conserved_positions = std::move(conserved);
  r.source_format = std::move(source_format);
  // The name is cleaned here, so callers pass raw cell text.
  r.name = clean_name(name);
  r.nucleic_type = type;
  return r;
}

void keep_record(std::vector<TarnLabRecord>& records, TarnLabRecord record) {
  // The check comes before the push, so at most MAX_RECORDS records are kept and the next one
  // throws.
  if (records.size() >= MAX_RECORDS)
    throw TarnLabReadError("more than " + std::to_string(MAX_RECORDS) + " records; split the file");
  records.push_back(std::move(record));
}

std::vector<TarnLabRecord> records_from_table_rows(const std::vector<TableRow>& rows,
                                                   const std::string& source_format,
                                                   const std::string& path) {
  const std::string name = file_name_of(path);
  if (rows.empty()) throw TarnLabReadError(name + " contains no rows");
  HeaderMap header;
  // Row 0 is the header. Blank cells are left out, and a later column with the same normalized
  // text replaces an earlier one.
  for (const auto& [column, value] : rows.front())
    if (!text::trim(value).empty()) header[normalize_header(value)] = column;

  // The search falls back twice. First it tries an exact or substring match free of render,
  // display, prefix and suffix. Next it takes any header containing "seq" but not render or
  // display. Last it takes a "displaysequence" column.
  std::optional<std::size_t> seq_col =
      find_header_column(header, {"sequence", "seq", "序列", "核酸序列"},
                         {"sequence", "seq", "序列"}, {"render", "display", "prefix", "suffix"});
  if (!seq_col) {
    for (const auto& [text, column] : in_column_order(header)) {
      if (text::contains(text, "seq") && !text::contains(text, "render") &&
          !text::contains(text, "display")) {
        seq_col = column;
        break;
      }
    }
  }
  if (!seq_col) {
    const auto it = header.find("displaysequence");
    if (it != header.end()) seq_col = it->second;
  }
  // With no sequence header, every row, header row included, is read as loose text.
  if (!seq_col) return records_from_loose_table_rows(rows, source_format, path);

  const auto exact_column = [&](const char* key) -> std::optional<std::size_t> {
    const auto it = header.find(key);
    if (it == header.end()) return std::nullopt;
    return it->second;
  };
  // Count and label need an exact normalized header. Label tries label, then cluster, then family.
  const std::optional<std::size_t> count_col = exact_column("count");
  std::optional<std::size_t> label_col = exact_column("label");
  if (!label_col) label_col = exact_column("cluster");
  if (!label_col) label_col = exact_column("family");
  const std::optional<std::size_t> name_col = find_header_column(
      header, {"name", "名称", "名字", "aptamer", "aptamername", "id", "identifier"},
      {"name", "名称", "名字", "aptamer", "sample", "target"}, {});
  const std::optional<std::size_t> type_col =
      find_header_column(header, {"type", "类型", "nucleictype", "nucleicacidtype"},
                         {"type", "类型", "rna", "dna"}, {});

  std::vector<TarnLabRecord> records;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const TableRow& row = rows[r];
    const std::string seq = clean_sequence(cell(row, seq_col));
    if (seq.empty()) continue;
    // A missing count column gives 1, and so does an unreadable count cell, through to_int's
    // default.
    const long long count = count_col ? to_int(cell(row, count_col), 1) : 1;
    auto [family, file_label] = label_col
                                    ? parse_label(std::optional<std::string>(cell(row, label_col)))
                                    : std::pair<long long, std::string>{-1, ""};
    // A family named in words ("famA") groups its rows as a number would.
    std::string family_name;
    // Only a label giving neither a number nor a file label is tried as a name, so "3" or a dict
    // label never becomes a family name.
    if (label_col && family == -1 && file_label.empty())
      family_name = family_name_of(cell(row, label_col));
    if (auto rec = make_record(seq, count, family, std::move(file_label), std::nullopt,
                               source_format, cell(row, name_col), cell(row, type_col))) {
      rec->family_name = std::move(family_name);
      keep_record(records, std::move(*rec));
    }
  }
  // This runs after every row is read, so named ids start above the largest numeric family
  // anywhere in the table.
  number_named_families(records);
  return records;
}

// Each non-blank row gives at most one record. The sequence is a token from the leftmost cell that
// holds any. The name is the first non-empty cell before that one, and a cell reading exactly
// "dna" or "rna" gives the type hint.
std::vector<TarnLabRecord> records_from_loose_table_rows(const std::vector<TableRow>& rows,
                                                         const std::string& source_format,
                                                         const std::string& path) {
  const std::string file_name = file_name_of(path);
  std::vector<TarnLabRecord> records;
  for (const TableRow& row : rows) {
    std::vector<std::pair<std::size_t, std::string>> cells;
    bool any = false;
    for (const auto& [column, value] : row) {
      cells.emplace_back(column, text::trim(value));
      any = any || !cells.back().second.empty();
    }
    if (!any) continue;

    std::optional<std::size_t> seq_index;
    std::string token;
    std::size_t token_offset = 0;
    // The outer loop stops after the first cell with a token, so a longer token in a later cell is
    // ignored.
    for (std::size_t i = 0; i < cells.size() && !seq_index; ++i) {
      for (auto& [offset, t] : sequence_tokens(cells[i].second)) {
        if (!seq_index || t.size() > token.size()) {
          seq_index = i;
          token = std::move(t);
          token_offset = offset;
        }
      }
    }
    if (!seq_index) continue;

    std::string name;
    for (std::size_t i = 0; i < *seq_index; ++i) {
      if (!cells[i].second.empty()) {
        name = cells[i].second;
        break;
      }
    }
    // With no earlier cell, the name is the text before where the match starts in that same cell.
    if (name.empty()) name = cells[*seq_index].second.substr(0, token_offset);
    std::string hint;
    for (const auto& [column, value] : cells) {
      const std::string lower = text::ascii_lower(value);
      if (lower == "dna" || lower == "rna") {
        hint = value;
        break;
      }
    }
    std::string clean = clean_name(name);
    // Unnamed rows are numbered by how many records are already kept, so the third kept record is
    // "Sequence 3".
    if (clean.empty()) clean = "Sequence " + std::to_string(records.size() + 1);
    // Loose records get count 1, no family, and the file name as their file label.
    if (auto rec = make_record(token, 1, -1, file_name, std::nullopt, source_format, clean, hint))
      keep_record(records, std::move(*rec));
  }
  // An empty result throws here with the file name in the message.
  if (records.empty())
    throw TarnLabReadError(file_name + " has no recognizable name/sequence rows");
  return records;
}

// ---- Files ----

std::string file_name_of(const std::string& path) {
  // Only the last path component is kept, so messages show "data.csv" rather than the full path.
  return std::filesystem::path(path).filename().string();
}

// Reads the whole file in 64 KiB blocks and throws once the data passes MAX_INPUT_BYTES. With
// max_line above zero it also throws on any longer line. Both \r and \n end a line, but only \n
// advances the reported number, so CRLF lines count once.
std::string read_file_bytes(const std::string& path, std::size_t max_line) {
  const std::string name = file_name_of(path);
  const auto too_large = [&name] {
    return TarnLabReadError(name + " is too large to read (more than " +
                            std::to_string(MAX_INPUT_BYTES >> 20) + " MiB)");
  };
  std::error_code ec;
  // The pre-check runs only for regular files whose size can be read; an error from file_size is
  // ruled out by !ec. Other files meet the limit while being read.
  if (std::filesystem::is_regular_file(path, ec) &&
      std::filesystem::file_size(path, ec) > MAX_INPUT_BYTES && !ec)
    throw too_large();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  std::string data;
  std::size_t line = 0;  // length of the line being read
  long long line_number = 1;
  char buffer[1 << 16];
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (max_line > 0) {
      for (std::size_t k = 0; k < got; ++k) {
        if (buffer[k] == '\n' || buffer[k] == '\r') {
          line_number += buffer[k] == '\n';
          line = 0;
        } else if (++line > max_line) {
          throw TarnLabReadError(name + " has a line longer than " +
                                 std::to_string(max_line >> 20) + " MiB (line " +
                                 std::to_string(line_number) + ")");
        }
      }
    }
    data.append(buffer, got);
    if (data.size() > MAX_INPUT_BYTES) throw too_large();
  }
  // End of file stops the loop normally; only badbit counts as a read error.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return data;
}

// A quote opens quoting only at the start of a field. Inside quotes a doubled quote is a literal
// quote, and text after a closing quote joins the field. With ',' the line a,"b,""c""",d gives a,
// then b,"c", then d.
std::vector<std::string> split_delimited(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  if (line.empty()) return fields;
  enum class State { Start, Plain, Quoted, QuoteInQuoted } state = State::Start;
  std::string field;
  for (const char c : line) {
    switch (state) {
      case State::Start:
        if (c == '"') {
          state = State::Quoted;
        } else if (c == delimiter) {
          fields.push_back(std::move(field));
          field.clear();
        } else {
          field += c;
          state = State::Plain;
        }
        break;
      case State::Plain:
        if (c == delimiter) {
          fields.push_back(std::move(field));
          field.clear();
          state = State::Start;
        } else {
          field += c;
        }
        break;
      case State::Quoted:
        if (c == '"') {
          state = State::QuoteInQuoted;
        } else {
          field += c;
        }
        break;
      // A single quote ends quoting, and any later characters join the field as plain text.
      case State::QuoteInQuoted:
        if (c == '"') {
          field += c;
          state = State::Quoted;
        } else if (c == delimiter) {
          fields.push_back(std::move(field));
          field.clear();
          state = State::Start;
        } else {
          field += c;
          state = State::Plain;
        }
        break;
    }
  }
  // The last field is pushed even when empty, so a trailing delimiter gives a final empty field.
  fields.push_back(std::move(field));
  return fields;
}

// ---- Dispatch ----

std::vector<TarnLabRecord> load_records(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw TarnLabReadError("file not found: " + path);
  const std::string name = file_name_of(path);
  const std::vector<std::string> sfx = suffixes(name);
  const std::string last = sfx.empty() ? "" : sfx.back();
  std::string ext = text::ascii_lower(last);
  // The last suffix, lowercased, picks the reader. For .gz the suffix before it is joined on, so
  // "Reads.FASTQ.GZ" maps to ".fastq.gz", while "a.gz" stays ".gz".
  if (ext == ".gz" && sfx.size() >= 2) ext = text::ascii_lower(sfx[sfx.size() - 2]) + ".gz";

  using Reader = std::vector<TarnLabRecord> (*)(const std::string&);
  // The map's key order gives the sorted list in the unsupported-type message.
  static const std::map<std::string, Reader> readers = {
      {".csv", parse_csv},        {".docx", parse_docx},    {".fa", parse_fasta},
      {".fa.gz", parse_fasta},    {".fasta", parse_fasta},  {".fasta.gz", parse_fasta},
      {".fna", parse_fasta},      {".fna.gz", parse_fasta}, {".fastq", parse_fastq},
      {".fastq.gz", parse_fastq}, {".fq", parse_fastq},     {".fq.gz", parse_fastq},
      {".json", parse_json},      {".pdf", parse_pdf},      {".tsv", parse_tsv},
      {".txt", parse_txt},        {".xls", parse_xls},      {".xlsm", parse_xlsx},
      {".xlsx", parse_xlsx},
  };
  const auto it = readers.find(ext);
  if (it == readers.end()) {
    std::string supported;
    for (const auto& [key, reader] : readers) supported += (supported.empty() ? "" : ", ") + key;
    // The message quotes the last suffix as written, not the joined extension.
    throw TarnLabReadError("unsupported file type '" + last + "'. Supported: " + supported);
  }
  std::vector<TarnLabRecord> records;
  try {
    records = it->second(path);
  } catch (const TarnLabReadError& e) {
    // Every message names the file, also those of the shared steps that do not know it.
    const std::string message = e.what();
    // Only TarnLabReadError is caught, and one that already names the file is rethrown unchanged.
    if (message.find(name) != std::string::npos) throw;
    throw TarnLabReadError(name + ": " + message);
  }
  // A reader that returns nothing without throwing still ends in an error.
  if (records.empty()) throw TarnLabReadError("no sequences found in " + name);
  return records;
}

}  // namespace coilwork::batch
