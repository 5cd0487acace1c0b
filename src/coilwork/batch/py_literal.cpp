#include "coilwork/batch/py_literal.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "coilwork/batch/text_util.hpp"
#include "coilwork/literal.hpp"

namespace coilwork::batch {
namespace {

constexpr int MAX_DEPTH = 100;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive descent over one expression. Every function returns false when the text is not
// a literal; the caller then gives up on the whole text.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::optional<PyLiteral> read_all() {
    PyLiteral v;
    skip_space();
    if (!value(v, 0)) return std::nullopt;
    skip_space();
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  int nesting_ = 0;  // inside brackets line breaks are plain space

  bool at_end() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }

  void skip_space() {
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\f' || (nesting_ > 0 && (c == '\n' || c == '\r'))) {
        ++pos_;
      } else if (c == '\\' && (peek(1) == '\n' || peek(1) == '\r')) {
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  bool value(PyLiteral& out, int depth) {
    if (depth > MAX_DEPTH) return false;
    skip_space();
    if (at_end()) return false;
    const char c = peek();
    if (c == '+' || c == '-') {
      ++pos_;
      skip_space();
      if (!number(out)) return false;
      if (c == '-') negate(out);
      return true;
    }
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number(out);
    if (c == '[') return sequence(out, ']', PyLiteral::Kind::List, depth);
    if (c == '(') return sequence(out, ')', PyLiteral::Kind::Tuple, depth);
    if (c == '{') return braces(out, depth);
    if (c == '\'' || c == '"') return strings(out);
    if (is_ident(c)) {
      std::size_t end = pos_;
      while (end < s_.size() && is_ident(s_[end])) ++end;
      const std::string_view word = s_.substr(pos_, end - pos_);
      if (end < s_.size() && (s_[end] == '\'' || s_[end] == '"')) {
        const std::string lower = text::ascii_lower(word);
        if (lower == "r" || lower == "u" || lower == "b" || lower == "br" || lower == "rb")
          return strings(out);
        return false;
      }
      pos_ = end;
      if (word == "True" || word == "False") {
        out.kind = PyLiteral::Kind::Bool;
        out.boolean = word == "True";
        return true;
      }
      if (word == "None") {
        out.kind = PyLiteral::Kind::None;
        return true;
      }
    }
    return false;
  }

  static void negate(PyLiteral& v) {
    if (v.kind == PyLiteral::Kind::Float) {
      v.real = -v.real;
    } else if (v.text != "0") {
      v.text = v.text[0] == '-' ? v.text.substr(1) : "-" + v.text;
    }
  }

  // Digits with single underscores between them.
  bool digits(std::string& out, bool (*ok)(char)) {
    if (at_end() || !ok(peek())) return false;
    while (!at_end()) {
      if (ok(peek())) {
        out += peek();
        ++pos_;
      } else if (peek() == '_' && ok(peek(1))) {
        ++pos_;
      } else {
        break;
      }
    }
    return true;
  }

  bool number(PyLiteral& out) {
    if (at_end()) return false;
    // Prefixed integers: hexadecimal, octal, binary.
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'o' || peek(1) == 'O' ||
                          peek(1) == 'b' || peek(1) == 'B')) {
      const char p = static_cast<char>(peek(1) | 0x20);
      pos_ += 2;
      if (peek() == '_') ++pos_;
      std::string d;
      bool (*ok)(char) =
          p == 'x' ? +[](char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
          : p == 'o' ? +[](char c) { return c >= '0' && c <= '7'; }
                     : +[](char c) { return c == '0' || c == '1'; };
      if (!digits(d, ok)) return false;
      if (!at_end() && is_ident(peek())) return false;
      errno = 0;
      const unsigned long long v = std::strtoull(d.c_str(), nullptr,
                                                 p == 'x'   ? 16
                                                 : p == 'o' ? 8
                                                            : 2);
      if (errno == ERANGE) return false;  // beyond what a label needs
      out.kind = PyLiteral::Kind::Int;
      out.text = std::to_string(v);
      return true;
    }
    std::string whole;
    std::string frac;
    bool has_point = false;
    bool has_exp = false;
    std::string exp;
    if (peek() != '.') {
      if (!digits(whole, is_digit)) return false;
    }
    if (peek() == '.') {
      has_point = true;
      ++pos_;
      if (is_digit(peek()) && !digits(frac, is_digit)) return false;
      if (whole.empty() && frac.empty()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      has_exp = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') exp += s_[pos_++];
      if (!digits(exp, is_digit)) return false;
    }
    if (peek() == 'j' || peek() == 'J') return false;  // complex numbers are no labels
    if (!at_end() && (is_ident(peek()) || peek() == '.')) return false;
    if (!has_point && !has_exp) {
      // A decimal integer: no leading zeros unless it is all zeros.
      std::size_t nz = whole.find_first_not_of('0');
      if (whole.size() > 1 && whole[0] == '0' && nz != std::string::npos) return false;
      out.kind = PyLiteral::Kind::Int;
      out.text = nz == std::string::npos ? "0" : whole.substr(nz);
      return true;
    }
    std::string repr = (whole.empty() ? "0" : whole) + "." + (frac.empty() ? "0" : frac);
    if (has_exp) repr += "e" + exp;
    out.kind = PyLiteral::Kind::Float;
    out.real = std::strtod(repr.c_str(), nullptr);  // overflow gives inf, as in Python
    return true;
  }

  // One or more adjacent quoted texts, concatenated.
  bool strings(PyLiteral& out) {
    std::string all;
    bool any = false;
    for (;;) {
      skip_space();
      std::size_t start = pos_;
      bool raw = false;
      while (start < s_.size() && is_ident(s_[start])) {
        if ((s_[start] | 0x20) == 'r') raw = true;
        ++start;
      }
      if (start >= s_.size() || (s_[start] != '\'' && s_[start] != '"')) break;
      if (start - pos_ > 2) break;
      pos_ = start;
      if (!one_string(all, raw)) return false;
      any = true;
    }
    if (!any) return false;
    out.kind = PyLiteral::Kind::Str;
    out.text = std::move(all);
    return true;
  }

  bool one_string(std::string& out, bool raw) {
    const char q = peek();
    const bool triple = peek(1) == q && peek(2) == q;
    pos_ += triple ? 3 : 1;
    for (;;) {
      if (at_end()) return false;
      const char c = s_[pos_];
      if (c == q) {
        if (!triple) {
          ++pos_;
          return true;
        }
        if (peek(1) == q && peek(2) == q) {
          pos_ += 3;
          return true;
        }
        out += c;
        ++pos_;
        continue;
      }
      if (!triple && (c == '\n' || c == '\r')) return false;
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= s_.size()) return false;
      const char e = s_[pos_ + 1];
      if (raw) {
        out += c;
        out += e;
        pos_ += 2;
        continue;
      }
      pos_ += 2;
      switch (e) {
        case '\n':
          break;
        case '\\':
          out += '\\';
          break;
        case '\'':
          out += '\'';
          break;
        case '"':
          out += '"';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case 'x':
        case 'u':
        case 'U': {
          const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          if (pos_ + n > s_.size()) return false;
          std::uint32_t cp = 0;
          for (std::size_t i = 0; i < n; ++i) {
            const char h = s_[pos_ + i];
            const int d = is_digit(h)                                ? h - '0'
                          : ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') ? (h | 0x20) - 'a' + 10
                                                                     : -1;
            if (d < 0) return false;
            cp = cp * 16 + static_cast<std::uint32_t>(d);
          }
          if (cp > 0x10FFFF) return false;
          pos_ += n;
          append_utf8(out, cp);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
            for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i)
              cp = cp * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
            append_utf8(out, cp);
          } else {
            out += '\\';
            out += e;
          }
      }
    }
  }

  bool sequence(PyLiteral& out, char close, PyLiteral::Kind kind, int depth) {
    ++pos_;
    ++nesting_;
    out.kind = kind;
    bool trailing_comma = false;
    for (;;) {
      skip_space();
      if (peek() == close) break;
      PyLiteral item;
      if (!value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_space();
      trailing_comma = false;
      if (peek() == ',') {
        ++pos_;
        trailing_comma = true;
        continue;
      }
      if (peek() != close) return false;
    }
    ++pos_;
    --nesting_;
    // (x) is x itself, not a one-element tuple.
    if (kind == PyLiteral::Kind::Tuple && out.items.size() == 1 && !trailing_comma) {
      PyLiteral inner = std::move(out.items.front());
      out = std::move(inner);
    }
    return true;
  }

  bool braces(PyLiteral& out, int depth) {
    ++pos_;
    ++nesting_;
    skip_space();
    if (peek() == '}') {
      ++pos_;
      --nesting_;
      out.kind = PyLiteral::Kind::Dict;
      return true;
    }
    PyLiteral first;
    if (!value(first, depth + 1)) return false;
    skip_space();
    const bool is_dict = peek() == ':';
    out.kind = is_dict ? PyLiteral::Kind::Dict : PyLiteral::Kind::Set;
    PyLiteral key = std::move(first);
    for (;;) {
      if (is_dict) {
        if (peek() != ':') return false;
        ++pos_;
        PyLiteral val;
        if (!value(val, depth + 1)) return false;
        out.entries.push_back(PyLiteralEntry{std::move(key), std::move(val)});
      } else {
        out.items.push_back(std::move(key));
      }
      skip_space();
      if (peek() == ',') {
        ++pos_;
        skip_space();
        if (peek() == '}') break;
        key = PyLiteral{};
        if (!value(key, depth + 1)) return false;
        skip_space();
        continue;
      }
      if (peek() != '}') return false;
      break;
    }
    ++pos_;
    --nesting_;
    return true;
  }
};

std::string py_repr(const PyLiteral& v);

std::string join_repr(const std::vector<PyLiteral>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += py_repr(items[i]);
  }
  return out;
}

// Appending in place (GCC 12 warns falsely about "x" + std::string&&).
std::string bracketed(char open, const std::string& body, const char* close) {
  std::string out(1, open);
  out += body;
  out += close;
  return out;
}

std::string py_repr(const PyLiteral& v) {
  if (v.kind == PyLiteral::Kind::Str) return coilwork::literal(std::string_view(v.text));
  return py_str(v);
}

}  // namespace

const PyLiteral* PyLiteral::get(std::string_view key) const {
  const PyLiteral* found = nullptr;
  for (const auto& [k, v] : entries)
    if (k.kind == Kind::Str && k.text == key) found = &v;
  return found;
}

std::optional<PyLiteral> parse_py_literal(std::string_view source) {
  return Reader(source).read_all();
}

std::string py_str(const PyLiteral& v) {
  switch (v.kind) {
    case PyLiteral::Kind::None:
      return "None";
    case PyLiteral::Kind::Bool:
      return v.boolean ? "True" : "False";
    case PyLiteral::Kind::Int:
      return v.text;
    case PyLiteral::Kind::Float:
      return text::python_float_text(v.real);
    case PyLiteral::Kind::Str:
      return v.text;
    case PyLiteral::Kind::List:
      return bracketed('[', join_repr(v.items), "]");
    case PyLiteral::Kind::Tuple:
      return bracketed('(', join_repr(v.items), v.items.size() == 1 ? ",)" : ")");
    case PyLiteral::Kind::Set:
      return v.items.empty() ? "set()" : bracketed('{', join_repr(v.items), "}");
    case PyLiteral::Kind::Dict: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.entries.size(); ++i) {
        if (i) out += ", ";
        out += py_repr(v.entries[i].key) + ": " + py_repr(v.entries[i].value);
      }
      return out + "}";
    }
  }
  return "";
}

}  // namespace coilwork::batch
