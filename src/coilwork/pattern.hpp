#pragma once
// The project's one wrapper around PCRE2: a compiled regular expression and its matches.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coilwork {

struct PatternOptions {
  bool ignore_case = false;
  // UTF-8 subjects, Unicode properties for \b, \d, \s and \w, invalid UTF-8 never matched.
  bool unicode = true;
  // What the pattern is, for error messages ("cannot compile {what}: ...").
  std::string_view what = "pattern";
};

// Compiled once; matching allocates per call, so one Pattern serves several threads.
class Pattern {
 public:
  using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in the subject
  struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match
    std::vector<std::optional<Span>> spans;          // where each group stands
  };

  // std::runtime_error "cannot compile {what}: {reason}" for a malformed pattern.
  explicit Pattern(std::string_view pattern, const PatternOptions& options = {});
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match at or after `offset`; std::runtime_error "{what} match failed: {reason}"
  // when the engine gives up (for example on its match limit).
  std::optional<Match> search(std::string_view subject, std::size_t offset = 0) const;
  // Every match left to right, an empty match moving on by one position.
  std::vector<Match> find_all(std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace coilwork
