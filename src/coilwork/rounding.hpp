#pragma once
// Rounding, one helper per rule; the name says the rule.
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace coilwork {

// To `decimals` places, ties to even on the exact binary value (Python's round(x, n)): the
// value goes through its shortest exact decimal text, which fmt rounds half to even, so
// 2.675 (stored just below) gives 2.67. Non-finite values pass through.
inline double round_decimals_half_even(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  const std::string text = fmt::format("{:.{}f}", x, decimals);
  return std::strtod(text.c_str(), nullptr);
}

// To `decimals` places, ties away from zero on the scaled value x * 10^decimals.
inline double round_decimals_half_away(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

// To the nearest integer, ties to even (the default floating-point rounding mode).
inline int round_half_even(double x) { return static_cast<int>(std::nearbyint(x)); }

}  // namespace coilwork
