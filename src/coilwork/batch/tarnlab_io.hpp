#pragma once
// Readers of the Tarn Lab's result exports and of generic sequence files. Every reader
// turns its file into a flat list of TarnLabRecord values in file order; load_records
// picks the reader by the file name's extension. Problems a user can cause with a bad
// file are TarnLabReadError; failures of the underlying components (an unreadable file,
// a damaged archive member, malformed XML) are ordinary std::runtime_error.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

#include "coilwork/batch/py_literal.hpp"

namespace coilwork::batch {

struct TarnLabRecord {
  std::string sequence;
  long long count = 1;
  long long family = -1;  // -1: ungrouped
  std::string file_label;
  std::optional<std::set<int>> conserved_positions;  // 0-based; absent = not annotated
  std::string source_format;
  std::string name;
  std::string nucleic_type = "dna";
  // The family as the file names it in words ("famA"); empty when the file gave a number or
  // nothing. Such families get ids after the file's numbered ones (number_named_families).
  std::string family_name;

  bool operator==(const TarnLabRecord&) const = default;
};

class TarnLabReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The records of the file at `path`, never empty.
std::vector<TarnLabRecord> load_records(const std::string& path);

// Bounds that keep hostile files from taking unbounded memory.
inline constexpr std::size_t MAX_INPUT_BYTES = std::size_t{256} << 20;   // files read whole
inline constexpr std::size_t MAX_MEMBER_BYTES = std::size_t{256} << 20;  // one archive member
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{8} << 20;      // one line of a text file
// Longest sequence of one record, in letters: longer ones are refused as the file is read,
// before any record is made of it.
inline constexpr std::size_t MAX_SEQUENCE_LENGTH = 1'000'000;
// Most records (distinct reads, for FASTQ) a file may give.
inline constexpr std::size_t MAX_RECORDS = 1'000'000;
inline constexpr int MAX_JSON_DEPTH = 256;

// ---- Shared steps of the readers ----

// A whole word of at least four nucleotide letters (Unicode word boundaries).
inline constexpr const char* SEQUENCE_TOKEN_RE = "\\b[ACGTUacgtu]{4,}\\b";

// One table row: cell texts by 0-based column; absent columns are empty cells.
using TableRow = std::map<std::size_t, std::string>;

std::string clean_sequence(std::string_view raw);
std::string clean_name(std::string_view raw);
std::string normalize_header(std::string_view raw);
long long to_int(std::string_view raw, long long default_value = 1);
std::string infer_nucleic_type(std::string_view sequence, std::string_view type_hint);

// (family, file label) of a label cell; absent or blank gives (-1, "").
std::pair<long long, std::string> parse_label(const std::optional<std::string>& raw);
std::pair<long long, std::string> parse_label(const PyLiteral& value);
std::string coerce_file_label(const PyLiteral* raw);
// The family a label cell names in words ("famA", "clone 7"), or empty: blank cells, numbers,
// Python literals other than strings and words for "no family" ("ungrouped", "none", "n/a")
// name none.
std::string family_name_of(std::string_view raw);
// One id per distinct family name, after the largest numbered family of the records (from 0
// when there is none), in natural order of the names ("fam2" before "fam10"), so named
// families follow numbered ones and keep a stable order.
void number_named_families(std::vector<TarnLabRecord>& records);
// Natural order of family names: digit runs compare as numbers, letters without case first.
bool natural_less(std::string_view a, std::string_view b);

// Normalised header text to column index.
using HeaderMap = std::map<std::string, std::size_t>;
std::optional<std::size_t> find_header_column(const HeaderMap& header,
                                              const std::vector<std::string>& exact,
                                              const std::vector<std::string>& contains,
                                              const std::vector<std::string>& exclude);

// The longest sequence token of the text (leftmost of equally long ones), or nothing.
std::optional<std::string> sequence_token_from_text(std::string_view text);
// Every sequence token, left to right, with its byte offset.
std::vector<std::pair<std::size_t, std::string>> sequence_tokens(std::string_view text);

// An empty (cleaned) sequence makes no record; one longer than MAX_SEQUENCE_LENGTH is a
// TarnLabReadError.
std::optional<TarnLabRecord> make_record(std::string_view sequence, long long count,
                                         long long family, std::string file_label,
                                         std::optional<std::set<int>> conserved,
                                         std::string source_format, std::string_view name,
                                         std::string_view type_hint);

// Appends a record; TarnLabReadError when the list already holds MAX_RECORDS.
void keep_record(std::vector<TarnLabRecord>& records, TarnLabRecord record);

std::vector<TarnLabRecord> records_from_table_rows(const std::vector<TableRow>& rows,
                                                   const std::string& source_format,
                                                   const std::string& path);
std::vector<TarnLabRecord> records_from_loose_table_rows(const std::vector<TableRow>& rows,
                                                         const std::string& source_format,
                                                         const std::string& path);

std::vector<TableRow> read_xlsx_rows(const std::string& path);
// The first worksheet of a legacy .xls workbook, decoded by the tessarin-xls-reader process
// found beside the running program (or one folder up, for test and fuzz binaries).
std::vector<TableRow> read_xls_rows(const std::string& path);

// Readers, each given the path.
std::vector<TarnLabRecord> parse_xlsx(const std::string& path);
std::vector<TarnLabRecord> parse_xls(const std::string& path);
std::vector<TarnLabRecord> parse_csv(const std::string& path);
std::vector<TarnLabRecord> parse_tsv(const std::string& path);
std::vector<TarnLabRecord> parse_docx(const std::string& path);
std::vector<TarnLabRecord> parse_json(const std::string& path);
std::vector<TarnLabRecord> parse_txt(const std::string& path);
std::vector<TarnLabRecord> parse_fastq(const std::string& path);
// FASTA (.fa, .fasta, .fna, plain or gzip): one record per ">" header, named by the header's
// first word, its sequence lines joined.
std::vector<TarnLabRecord> parse_fasta(const std::string& path);
std::vector<TarnLabRecord> records_from_fasta_text(std::string_view text,
                                                   const std::string& source_format,
                                                   const std::string& file_label);
std::vector<TarnLabRecord> parse_pdf(const std::string& path);

std::vector<TarnLabRecord> records_from_tarnlab_text(std::string_view text,
                                                     const std::string& source_format,
                                                     const std::string& fallback_file_label);
std::vector<TarnLabRecord> records_from_name_sequence_text(std::string_view text,
                                                           const std::string& source_format,
                                                           const std::string& fallback_file_label);

// The file name without its folder.
std::string file_name_of(const std::string& path);
// The whole file as bytes; TarnLabReadError when it exceeds MAX_INPUT_BYTES (a regular file
// is measured before it is read) or, given max_line, when a line is longer than that.
std::string read_file_bytes(const std::string& path, std::size_t max_line = 0);
// Splits one line into fields: delimiter-separated, double quotes around a field, a
// doubled quote standing for one.
std::vector<std::string> split_delimited(std::string_view line, char delimiter);

// A zlib reader on `path` (plain files pass through as they are); a file said to be gzip must
// start with gzip's magic number, else it is refused by its `name` rather than read as text.
gzFile open_gzip_checked(const std::string& path, const std::string& name, bool must_be_gzip);

}  // namespace coilwork::batch
