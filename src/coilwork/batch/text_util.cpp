#include "coilwork/batch/text_util.hpp"

#include <array>
#include <stdexcept>

#include "coilwork/literal.hpp"

namespace coilwork::batch::text {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Number of bytes of a valid UTF-8 character at `pos`, or, when the bytes there do not
// form one, minus the length of the maximal invalid prefix (at least one byte).
long valid_utf8_length(std::string_view s, std::size_t pos) {
  const auto at = [&](std::size_t i) -> int {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : -1;
  };
  const int c0 = at(0);
  if (c0 < 0x80) return 1;
  int need = 0;
  int lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    const int c = at(static_cast<std::size_t>(i));
    const bool ok =
        i == 1 ? (c >= lo && c <= hi) : (c >= 0 && is_continuation(static_cast<unsigned char>(c)));
    if (!ok) return -i;
  }
  return need + 1;
}

}  // namespace

std::string decode_utf8_replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const long n = valid_utf8_length(bytes, pos);
    if (n > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(n)));
      pos += static_cast<std::size_t>(n);
    } else {
      out.append(REPLACEMENT);
      pos += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string_view strip_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::size_t whitespace_length(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return 0;
  const auto b = [&](std::size_t i) -> unsigned {
    return pos + i < t.size() ? static_cast<unsigned char>(t[pos + i]) : 0u;
  };
  const unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::string remove_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t w = whitespace_length(text, pos);
    if (w > 0) {
      pos += w;
    } else {
      out += text[pos++];
    }
  }
  return out;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t w = whitespace_length(text, begin);
    if (w == 0) break;
    begin += w;
  }
  // Scan forward remembering where the last non-whitespace character ended.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const std::size_t w = whitespace_length(text, pos);
    if (w > 0) {
      pos += w;
    } else {
      ++pos;
      end = pos;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

std::string trim_chars(std::string_view text, std::string_view chars) {
  const std::size_t begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos) return "";
  const std::size_t end = text.find_last_not_of(chars);
  return std::string(text.substr(begin, end - begin + 1));
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    std::size_t brk = 0;
    if (c == '\r') {
      brk = (pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    } else if (c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) {
      brk = 1;
    } else if (c == 0xC2 && pos + 1 < text.size() &&
               static_cast<unsigned char>(text[pos + 1]) == 0x85) {
      brk = 2;
    } else if (c == 0xE2 && pos + 2 < text.size() &&
               static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[pos + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[pos + 2]) == 0xA9)) {
      brk = 3;
    }
    if (brk == 0) {
      ++pos;
      continue;
    }
    lines.emplace_back(text.substr(start, pos - start));
    pos += brk;
    start = pos;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string python_float_text(double value) { return coilwork::literal(value); }

}  // namespace coilwork::batch::text
