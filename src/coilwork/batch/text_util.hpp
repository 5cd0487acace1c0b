#pragma once
// Text helpers shared by the readers: UTF-8 repair, Unicode-aware whitespace, line
// splitting and a small wrapper around PCRE2 for the readers' patterns.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coilwork/pattern.hpp"

namespace coilwork::batch::text {

// The bytes as UTF-8, every undecodable byte replaced by U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);
// Drops a leading UTF-8 byte-order mark.
std::string_view strip_bom(std::string_view text);

// Length in bytes of the whitespace character (Unicode White_Space, as Python's str.isspace
// sees it) at `pos`, or 0 when the character there is not whitespace.
std::size_t whitespace_length(std::string_view text, std::size_t pos);
std::string remove_whitespace(std::string_view text);
std::string trim(std::string_view text);
// Trims the given ASCII characters at both ends (no Unicode awareness needed for them).
std::string trim_chars(std::string_view text, std::string_view chars);
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
bool contains(std::string_view text, std::string_view part);
bool starts_with(std::string_view text, std::string_view prefix);

// Splits at every line boundary that Python's str.splitlines knows (\n, \r, \r\n, \v, \f,
// \x1c-\x1e, U+0085, U+2028, U+2029); no trailing empty line.
std::vector<std::string> split_lines(std::string_view text);

// Python's str() of a real number: shortest round trip, ".0" on whole numbers.
std::string python_float_text(double value);

// A compiled regular expression of the readers (UTF-8, Unicode properties for \b, \d, \s
// and \w): the core wrapper, compiled with the readers' options.
class Pattern : public coilwork::Pattern {
 public:
  explicit Pattern(std::string_view pattern, bool ignore_case = false)
      : coilwork::Pattern(pattern, {.ignore_case = ignore_case, .what = "reader pattern"}) {}
};

}  // namespace coilwork::batch::text
