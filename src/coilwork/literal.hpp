#pragma once
// Values "in literal form", as a Python programmer would read them in a message:
// integers as digits, texts in single quotes, booleans as True/False.
#include <string>
#include <string_view>

namespace coilwork {

std::string literal(std::string_view text);
std::string literal(const char* text);
std::string literal(bool value);
std::string literal(long long value);
std::string literal(int value);
std::string literal(double value);

}  // namespace coilwork
