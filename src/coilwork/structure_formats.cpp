#include "coilwork/structure_formats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>

#include "thermo/dot_bracket.hpp"

namespace coilwork {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

bool parse_int(const std::string& s, long long& value) {
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// The partner of every position (-1 unpaired) of a dot-bracket; `where` prefixes messages.
// The first offending position in reading order is reported: a character other than
// '(', ')', '.', '+' or '~', or a ')' with no open '('; then the last '(' never closed.
std::vector<int> partners_of(const std::string& dot_bracket, const std::string& where) {
  const thermo::BracketPairs brackets = thermo::read_brackets(dot_bracket);
  const auto stray = std::find_if(dot_bracket.begin(), dot_bracket.end(), [](char c) {
    return c != '(' && c != ')' && c != '.' && c != '+' && c != '~';
  });
  const std::size_t stray_at = static_cast<std::size_t>(stray - dot_bracket.begin());
  const std::size_t close_at = brackets.unmatched_close.empty()
                                   ? dot_bracket.size()
                                   : static_cast<std::size_t>(brackets.unmatched_close.front());
  if (close_at < stray_at)
    throw std::invalid_argument(
        fmt::format("{}unbalanced ')' at position {}", where, close_at + 1));
  if (stray != dot_bracket.end())
    throw std::invalid_argument(
        fmt::format("{}unexpected character '{}' at position {} of the structure", where, *stray,
                    stray_at + 1));
  if (!brackets.unmatched_open.empty())
    throw std::invalid_argument(
        fmt::format("{}unbalanced '(' at position {}", where, brackets.unmatched_open.back() + 1));
  std::vector<int> partner(dot_bracket.size(), -1);
  for (const auto& [i, j] : brackets.pairs) {
    partner[static_cast<std::size_t>(i)] = j;
    partner[static_cast<std::size_t>(j)] = i;
  }
  return partner;
}

void check_record(const StructureRecord& r) {
  const std::string where = r.name.empty() ? std::string() : r.name + ": ";
  if (r.sequence.empty()) throw std::invalid_argument(where + "empty sequence");
  if (r.sequence.size() != r.dot_bracket.size())
    throw std::invalid_argument(fmt::format("{}structure length {} differs from sequence length {}",
                                            where, r.dot_bracket.size(), r.sequence.size()));
  partners_of(r.dot_bracket, where);
}

std::string energy_text(double dg) {
  std::string s = fmt::format("{:.2f}", dg);
  if (s == "-0.00") s = "0.00";
  return s;
}

// A dot-bracket from a partner list (1-based partners, 0 unpaired), checked for range and
// mutuality; `line_of[i]` is the file line that gave position i.
std::string dot_bracket_of(const std::vector<long long>& partner, const std::vector<int>& line_of) {
  const long long n = static_cast<long long>(partner.size());
  std::string db(partner.size(), '.');
  for (long long i = 1; i <= n; ++i) {
    const long long j = partner[static_cast<std::size_t>(i - 1)];
    if (j == 0) continue;
    const int line = line_of[static_cast<std::size_t>(i - 1)];
    if (j < 1 || j > n)
      throw std::invalid_argument(
          fmt::format("line {}: base {} pairs with {}, outside 1-{}", line, i, j, n));
    if (j == i)
      throw std::invalid_argument(fmt::format("line {}: base {} pairs with itself", line, i));
    const long long back = partner[static_cast<std::size_t>(j - 1)];
    if (back != i)
      throw std::invalid_argument(fmt::format(
          "line {}: base {} pairs with {}, but base {} pairs with {}", line, i, j, j, back));
    db[static_cast<std::size_t>(i - 1)] = i < j ? '(' : ')';
  }
  // Pseudoknots cannot be written in one bracket type.
  std::vector<long long> open;
  for (long long i = 1; i <= n; ++i) {
    const long long j = partner[static_cast<std::size_t>(i - 1)];
    if (j == 0) continue;
    if (j > i) {
      open.push_back(j);
    } else {
      if (open.empty() || open.back() != i)
        throw std::invalid_argument(fmt::format(
            "line {}: the pair {}-{} crosses another pair (pseudoknots are not supported)",
            line_of[static_cast<std::size_t>(i - 1)], j, i));
      open.pop_back();
    }
  }
  return db;
}

}  // namespace

StructureFormat structure_format_named(const std::string& name) {
  const std::string n = lower(name);
  if (n == "vienna" || n == "db" || n == "dbn" || n == "fa" || n == "fasta")
    return StructureFormat::Vienna;
  if (n == "ct") return StructureFormat::Ct;
  if (n == "bpseq") return StructureFormat::Bpseq;
  throw std::invalid_argument("unknown structure format '" + name +
                              "' (expected vienna, ct or bpseq)");
}

StructureFormat detect_structure_format(const std::string& path, const std::string& text) {
  const auto dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : lower(path.substr(dot + 1));
  if (ext == "ct") return StructureFormat::Ct;
  if (ext == "bpseq") return StructureFormat::Bpseq;
  if (ext == "db" || ext == "dbn" || ext == "fa" || ext == "fasta" || ext == "vienna")
    return StructureFormat::Vienna;
  for (const std::string& raw : lines_of(text)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '>') return StructureFormat::Vienna;
    const auto f = fields_of(line);
    long long v = 0;
    if (f.size() >= 6 && parse_int(f[0], v) && parse_int(f[2], v)) return StructureFormat::Ct;
    if (f.size() == 3 && parse_int(f[0], v) && parse_int(f[2], v)) return StructureFormat::Bpseq;
    if (!f.empty() && parse_int(f[0], v)) return StructureFormat::Ct;  // header line "N title"
    return StructureFormat::Vienna;
  }
  throw std::invalid_argument("the file holds no structure");
}

std::string write_vienna(const std::vector<StructureRecord>& records) {
  std::string out;
  for (const StructureRecord& r : records) {
    check_record(r);
    if (!r.name.empty()) out += ">" + r.name + "\n";
    out += r.sequence + "\n" + r.dot_bracket;
    if (r.dg_kcal_mol) out += " (" + fmt::format("{:>6}", energy_text(*r.dg_kcal_mol)) + ")";
    out += "\n";
  }
  return out;
}

std::string write_ct(const std::vector<StructureRecord>& records) {
  std::string out;
  for (const StructureRecord& r : records) {
    check_record(r);
    const std::vector<int> partner = partners_of(r.dot_bracket, "");
    const std::size_t n = r.sequence.size();
    out += fmt::format("{:>5}", n);
    if (r.dg_kcal_mol) out += "  ENERGY = " + energy_text(*r.dg_kcal_mol);
    out += "  " + (r.name.empty() ? std::string("structure") : r.name) + "\n";
    for (std::size_t i = 0; i < n; ++i)
      out += fmt::format("{:>5} {} {:>5} {:>5} {:>5} {:>5}\n", i + 1, r.sequence[i], i,
                         i + 1 < n ? i + 2 : 0, partner[i] + 1, i + 1);
  }
  return out;
}

std::string write_bpseq(const std::vector<StructureRecord>& records) {
  std::string out;
  for (const StructureRecord& r : records) {
    check_record(r);
    const std::vector<int> partner = partners_of(r.dot_bracket, "");
    if (!r.name.empty()) out += "# " + r.name + "\n";
    if (r.dg_kcal_mol) out += "# ENERGY = " + energy_text(*r.dg_kcal_mol) + "\n";
    for (std::size_t i = 0; i < r.sequence.size(); ++i)
      out += fmt::format("{} {} {}\n", i + 1, r.sequence[i], partner[i] + 1);
  }
  return out;
}

std::string write_structures(const std::vector<StructureRecord>& records, StructureFormat format) {
  switch (format) {
    case StructureFormat::Vienna:
      return write_vienna(records);
    case StructureFormat::Ct:
      return write_ct(records);
    case StructureFormat::Bpseq:
      return write_bpseq(records);
  }
  return {};
}

std::vector<StructureRecord> read_vienna(const std::string& text) {
  std::vector<StructureRecord> out;
  const std::vector<std::string> lines = lines_of(text);
  StructureRecord current;
  int stage = 0;  // 0: expecting a name or a sequence, 1: expecting the structure
  int sequence_line = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const int number = static_cast<int>(k) + 1;
    const std::string line = trim(lines[k]);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '>') {
      if (stage == 1)
        throw std::invalid_argument(
            fmt::format("line {}: the record '{}' has no structure line", number, current.name));
      current = StructureRecord{};
      current.name = trim(line.substr(1));
      continue;
    }
    if (stage == 0) {
      current.sequence = line;
      for (char& c : current.sequence)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      sequence_line = number;
      for (std::size_t i = 0; i < current.sequence.size(); ++i)
        if (!std::isalpha(static_cast<unsigned char>(current.sequence[i])))
          throw std::invalid_argument(fmt::format("line {}: '{}' at position {} is not a base",
                                                  number, current.sequence[i], i + 1));
      stage = 1;
      continue;
    }
    // The structure, optionally followed by " (energy)" or " [energy]".
    std::string structure = line;
    const auto space = line.find_first_of(" \t");
    if (space != std::string::npos) {
      structure = line.substr(0, space);
      std::string rest = trim(line.substr(space));
      if (!rest.empty() && (rest.front() == '(' || rest.front() == '[')) {
        const auto close = rest.find_first_of(")]");
        const std::string figure =
            trim(rest.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        try {
          std::size_t used = 0;
          current.dg_kcal_mol = std::stod(figure, &used);
          if (used != figure.size() || !std::isfinite(*current.dg_kcal_mol))
            throw std::invalid_argument("");
        } catch (const std::exception&) {
          throw std::invalid_argument(
              fmt::format("line {}: cannot read the energy '{}'", number, figure));
        }
      }
    }
    current.dot_bracket = structure;
    if (current.dot_bracket.size() != current.sequence.size())
      throw std::invalid_argument(
          fmt::format("line {}: structure length {} differs from the sequence length {} (line {})",
                      number, current.dot_bracket.size(), current.sequence.size(), sequence_line));
    partners_of(current.dot_bracket, fmt::format("line {}: ", number));
    out.push_back(current);
    current = StructureRecord{};
    stage = 0;
  }
  if (stage == 1)
    throw std::invalid_argument("the last record has a sequence but no structure line");
  if (out.empty()) throw std::invalid_argument("the file holds no structure");
  return out;
}

std::vector<StructureRecord> read_ct(const std::string& text) {
  std::vector<StructureRecord> out;
  const std::vector<std::string> lines = lines_of(text);
  std::size_t k = 0;
  while (k < lines.size()) {
    const std::string header = trim(lines[k]);
    if (header.empty() || header[0] == '#') {
      ++k;
      continue;
    }
    const int header_line = static_cast<int>(k) + 1;
    const auto hf = fields_of(header);
    long long n = 0;
    if (hf.empty() || !parse_int(hf[0], n) || n < 1)
      throw std::invalid_argument(
          fmt::format("line {}: a connectivity table starts with its base count", header_line));
    StructureRecord r;
    // The header's energy: "ENERGY = -12.3", "dG = -12.3" or "Energy = -12.3".
    std::size_t title_from = 1;
    for (std::size_t f = 1; f + 2 < hf.size(); ++f) {
      const std::string key = lower(hf[f]);
      if ((key == "energy" || key == "dg") && hf[f + 1] == "=") {
        try {
          r.dg_kcal_mol = std::stod(hf[f + 2]);
        } catch (const std::exception&) {
          throw std::invalid_argument(
              fmt::format("line {}: cannot read the energy '{}'", header_line, hf[f + 2]));
        }
        title_from = f + 3;
        break;
      }
    }
    std::string title;
    for (std::size_t f = title_from; f < hf.size(); ++f)
      title += (title.empty() ? "" : " ") + hf[f];
    r.name = title;
    std::vector<long long> partner;
    std::vector<int> line_of;
    ++k;
    while (static_cast<long long>(partner.size()) < n) {
      if (k >= lines.size())
        throw std::invalid_argument(fmt::format(
            "line {}: the table announces {} bases but holds {}", header_line, n, partner.size()));
      const int number = static_cast<int>(k) + 1;
      const auto f = fields_of(lines[k]);
      ++k;
      if (f.empty()) continue;
      long long index = 0, pair = 0;
      if (f.size() < 6 || !parse_int(f[0], index) || !parse_int(f[4], pair))
        throw std::invalid_argument(fmt::format(
            "line {}: expected six columns (index, base, previous, next, partner, number)",
            number));
      if (index != static_cast<long long>(partner.size()) + 1)
        throw std::invalid_argument(
            fmt::format("line {}: base {} expected, found {}", number, partner.size() + 1, index));
      if (f[1].size() != 1 || !std::isalpha(static_cast<unsigned char>(f[1][0])))
        throw std::invalid_argument(fmt::format("line {}: '{}' is not one base", number, f[1]));
      r.sequence += static_cast<char>(std::toupper(static_cast<unsigned char>(f[1][0])));
      partner.push_back(pair);
      line_of.push_back(number);
    }
    r.dot_bracket = dot_bracket_of(partner, line_of);
    out.push_back(std::move(r));
  }
  if (out.empty()) throw std::invalid_argument("the file holds no structure");
  return out;
}

std::vector<StructureRecord> read_bpseq(const std::string& text, const std::string& name) {
  // One structure per table; a table that starts again at position 1 begins the next record,
  // and the "# name" line before a table names it.
  std::vector<StructureRecord> out;
  StructureRecord r;
  std::string pending_name = name;
  std::optional<double> pending_dg;
  std::vector<long long> partner;
  std::vector<int> line_of;
  const auto finish = [&] {
    if (partner.empty()) return;
    r.dot_bracket = dot_bracket_of(partner, line_of);
    out.push_back(std::move(r));
    r = StructureRecord{};
    partner.clear();
    line_of.clear();
  };
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const int number = static_cast<int>(k) + 1;
    const std::string line = trim(lines[k]);
    if (line.empty()) continue;
    if (line[0] == '#' || !std::isdigit(static_cast<unsigned char>(line[0]))) {
      // Comment and header lines: a "# name" line names the structure, an energy line gives it.
      const std::string body = trim(line[0] == '#' ? line.substr(1) : line);
      const std::string low = lower(body);
      const auto eq = body.find('=');
      if ((low.rfind("energy", 0) == 0 || low.rfind("dg", 0) == 0) && eq != std::string::npos) {
        try {
          pending_dg = std::stod(body.substr(eq + 1));
        } catch (const std::exception&) {
          throw std::invalid_argument(fmt::format("line {}: cannot read the energy '{}'", number,
                                                  trim(body.substr(eq + 1))));
        }
      } else if (!body.empty()) {
        pending_name = body;
      }
      continue;
    }
    const auto f = fields_of(line);
    long long index = 0, pair = 0;
    if (f.size() != 3 || !parse_int(f[0], index) || !parse_int(f[2], pair))
      throw std::invalid_argument(
          fmt::format("line {}: expected three columns (position, base, partner)", number));
    if (index == 1 && !partner.empty()) finish();
    if (partner.empty()) {
      r.name = pending_name;
      r.dg_kcal_mol = pending_dg;
      pending_name.clear();
      pending_dg.reset();
    }
    if (index != static_cast<long long>(partner.size()) + 1)
      throw std::invalid_argument(fmt::format("line {}: position {} expected, found {}", number,
                                              partner.size() + 1, index));
    if (f[1].size() != 1 || !std::isalpha(static_cast<unsigned char>(f[1][0])))
      throw std::invalid_argument(fmt::format("line {}: '{}' is not one base", number, f[1]));
    r.sequence += static_cast<char>(std::toupper(static_cast<unsigned char>(f[1][0])));
    partner.push_back(pair);
    line_of.push_back(number);
  }
  finish();
  if (out.empty()) throw std::invalid_argument("the file holds no structure");
  return out;
}

std::vector<StructureRecord> read_structures(const std::string& text, StructureFormat format,
                                             const std::string& name) {
  switch (format) {
    case StructureFormat::Vienna:
      return read_vienna(text);
    case StructureFormat::Ct:
      return read_ct(text);
    case StructureFormat::Bpseq:
      return read_bpseq(text, name);
  }
  return {};
}

}  // namespace coilwork
