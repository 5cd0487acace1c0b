#pragma once
// A reader of the literal expressions the lab's software prints for its label mappings,
// such as {'cluster': 3, 'filelabel': 'R7.fastq'}: mappings, lists, tuples, sets, integers,
// reals, quoted texts, True, False and None. It only reads values; nothing is evaluated.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coilwork::batch {

struct PyLiteralEntry;

struct PyLiteral {
  enum class Kind { None, Bool, Int, Float, Str, List, Tuple, Set, Dict };
  Kind kind = Kind::None;
  bool boolean = false;
  std::string text;                     // Str: the decoded text; Int: the decimal digits with sign
  double real = 0.0;                    // Float
  std::vector<PyLiteral> items;         // List, Tuple, Set
  std::vector<PyLiteralEntry> entries;  // Dict, in written order

  bool is_int() const { return kind == Kind::Int; }
  bool is_dict() const { return kind == Kind::Dict; }
  // The value of the last entry whose key is the text `key`, or nullptr.
  const PyLiteral* get(std::string_view key) const;
};

struct PyLiteralEntry {
  PyLiteral key;
  PyLiteral value;
};

// The literal written in `source`, or nothing when the text is not one literal expression.
// Nesting deeper than a fixed bound is rejected rather than followed.
std::optional<PyLiteral> parse_py_literal(std::string_view source);

// The value as Python's str() would print it (a text as itself, containers in their
// printed form).
std::string py_str(const PyLiteral& value);

}  // namespace coilwork::batch
