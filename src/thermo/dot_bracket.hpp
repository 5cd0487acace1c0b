#pragma once
// The one reader of the brackets of a dot-bracket string. It pairs every ')' with the
// nearest open '(' and reports what stays unbalanced; it accepts or rejects nothing itself,
// so each caller keeps its own rules and messages (and skips or refuses other characters).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thermo {

struct BracketPairs {
  std::vector<std::pair<int, int>> pairs;  // 0-based (open, close), in the order they close
  std::vector<int> unmatched_open;         // 0-based positions of '(' never closed, ascending
  std::vector<int> unmatched_close;        // 0-based positions of ')' with no open '('

  bool balanced() const { return unmatched_open.empty() && unmatched_close.empty(); }
};

inline BracketPairs read_brackets(std::string_view structure) {
  BracketPairs out;
  std::vector<int>& open = out.unmatched_open;
  for (std::size_t pos = 0; pos < structure.size(); ++pos) {
    const int k = static_cast<int>(pos);
    if (structure[pos] == '(') {
      open.push_back(k);
    } else if (structure[pos] == ')') {
      if (open.empty()) {
        out.unmatched_close.push_back(k);
      } else {
        out.pairs.emplace_back(open.back(), k);
        open.pop_back();
      }
    }
  }
  return out;
}

// Partner of every position, 1-based in a table of size n + 2 (slots 0 and n + 1 stay 0,
// as does every unpaired or unbalanced position).
inline std::vector<int> partners(const BracketPairs& brackets, std::size_t n) {
  std::vector<int> partner(n + 2, 0);
  for (const auto& [i, j] : brackets.pairs) {
    partner[static_cast<std::size_t>(i) + 1] = j + 1;
    partner[static_cast<std::size_t>(j) + 1] = i + 1;
  }
  return partner;
}

// "[p1, p2, ...]", for messages that list positions.
inline std::string position_list(const std::vector<int>& positions) {
  std::string out = "[";
  for (std::size_t k = 0; k < positions.size(); ++k) {
    if (k > 0) out += ", ";
    out += std::to_string(positions[k]);
  }
  return out + "]";
}

}  // namespace thermo
