#include "coilwork/literal.hpp"

#include <fmt/format.h>
#include <cmath>

namespace coilwork {

std::string literal(std::string_view text) {
  // Python's repr: single quotes unless the text holds a single quote and no double quote.
  const bool use_double =
      text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += quote;
  return out;
}

std::string literal(const char* text) { return literal(std::string_view(text)); }
std::string literal(bool value) { return value ? "True" : "False"; }
std::string literal(long long value) { return fmt::format("{}", value); }
std::string literal(int value) { return fmt::format("{}", value); }

std::string literal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", value);  // shortest round-trip form, like Python's repr
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace coilwork
