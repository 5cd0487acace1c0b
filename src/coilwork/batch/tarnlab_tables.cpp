// Readers of tabular inputs: Excel workbooks (read as raw XML), legacy .xls (decoded in a
// process of its own, xls_reader_process.cpp), CSV and TSV.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "coilwork/batch/office_archive.hpp"
#include "coilwork/batch/tarnlab_io.hpp"
#include "coilwork/batch/text_util.hpp"

namespace coilwork::batch {
namespace {

// Excel has 16,384 columns; anything past that is clamped so a hostile reference cannot
// overflow (rows are sparse, so a large index costs nothing).
constexpr std::size_t MAX_COLUMN = 1u << 20;

// Column index of the letters that start a cell reference such as "AB12", or nothing.
std::optional<std::size_t> reference_column(std::string_view ref) {
  std::size_t value = 0;
  std::size_t letters = 0;
  for (const char ch : ref) {
    const char c = static_cast<char>(ch & ~0x20);
    if (c < 'A' || c > 'Z') break;
    value = std::min(value * 26 + static_cast<std::size_t>(c - 'A' + 1), MAX_COLUMN + 1);
    ++letters;
  }
  if (letters == 0) return std::nullopt;
  return value - 1;
}

std::optional<std::size_t> shared_string_index(std::string_view raw) {
  const std::string t = text::trim(raw);
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::size_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::size_t>(c - '0');
  }
  return v;
}

std::string extension_format(const std::string& path) {
  const std::string name = text::ascii_lower(file_name_of(path));
  return name.size() >= 5 && name.compare(name.size() - 5, 5, ".xlsm") == 0 ? "xlsm" : "xlsx";
}

std::vector<TarnLabRecord> parse_delimited(const std::string& path, char delimiter,
                                           const std::string& source_format) {
  const std::string bytes = read_file_bytes(path, MAX_LINE_BYTES);
  const std::string content = text::decode_utf8_replace(text::strip_bom(bytes));
  std::vector<TableRow> rows;
  for (const std::string& line : text::split_lines(content)) {
    TableRow row;
    std::size_t column = 0;
    for (std::string& field : split_delimited(line, delimiter))
      row.emplace(column++, std::move(field));
    rows.push_back(std::move(row));
  }
  return records_from_table_rows(rows, source_format, path);
}

}  // namespace

std::vector<TableRow> read_xlsx_rows(const std::string& path) {
  const std::string name = file_name_of(path);
  std::string error;
  const auto archive = OfficeArchive::open(path, error);
  if (!archive) throw TarnLabReadError(name + " is not a valid .xlsx file: " + error);

  std::vector<std::string> shared;
  if (archive->has("xl/sharedStrings.xml")) {
    const auto doc = archive->read_xml("xl/sharedStrings.xml");
    const pugi::xml_node root = doc->document_element();
    for (pugi::xml_node si = root.first_child(); si; si = si.next_sibling())
      if (si.type() == pugi::node_element && local_name(si) == "si")
        shared.push_back(descendant_texts(si, "t"));
  }

  std::string sheet = "xl/worksheets/sheet1.xml";
  if (!archive->has(sheet)) {
    std::vector<std::string> candidates;
    for (const std::string& member : archive->member_names())
      if (text::starts_with(member, "xl/worksheets/") && member.size() >= 4 &&
          member.compare(member.size() - 4, 4, ".xml") == 0)
        candidates.push_back(member);
    if (candidates.empty()) throw TarnLabReadError(name + " has no worksheet");
    sheet = *std::min_element(candidates.begin(), candidates.end());
  }

  const auto doc = archive->read_xml(sheet);
  std::vector<TableRow> rows;
  for_each_element(*doc, [&](const pugi::xml_node& row_el) {
    if (local_name(row_el) != "row") return;
    TableRow row;
    std::optional<std::size_t> previous;
    for (pugi::xml_node c = row_el.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || local_name(c) != "c") continue;
      std::optional<std::size_t> column;
      if (const pugi::xml_attribute r = c.attribute("r")) column = reference_column(r.value());
      if (!column) column = previous ? std::min(*previous + 1, MAX_COLUMN) : 0;
      previous = column;

      const std::string type = c.attribute("t").value();
      std::string value;
      if (type == "inlineStr") {
        value = descendant_texts(c, "t");
      } else {
        pugi::xml_node v;
        for_each_element(c, [&](const pugi::xml_node& el) {
          if (!v && local_name(el) == "v") v = el;
        });
        value = v ? own_text(v) : descendant_texts(c, "t");
        if (type == "s") {
          const auto index = shared_string_index(value);
          value = index && *index < shared.size() ? shared[*index] : "";
        }
      }
      row[*column] = std::move(value);
    }
    rows.push_back(std::move(row));
  });
  if (rows.empty()) throw TarnLabReadError(name + " contains no rows");
  return rows;
}

std::vector<TarnLabRecord> parse_xlsx(const std::string& path) {
  return records_from_table_rows(read_xlsx_rows(path), extension_format(path), path);
}

std::vector<TarnLabRecord> parse_xls(const std::string& path) {
  return records_from_table_rows(read_xls_rows(path), "xls", path);
}

std::vector<TarnLabRecord> parse_csv(const std::string& path) {
  return parse_delimited(path, ',', "csv");
}

std::vector<TarnLabRecord> parse_tsv(const std::string& path) {
  return parse_delimited(path, '\t', "tsv");
}

}  // namespace coilwork::batch
