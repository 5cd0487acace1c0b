#include "coilwork/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <new>
#include <stdexcept>

namespace coilwork {
namespace {

std::string error_text(int code) {
  std::array<PCRE2_UCHAR, 256> message{};
  pcre2_get_error_message(code, message.data(), message.size());
  return std::string(reinterpret_cast<const char*>(message.data()));
}

}  // namespace

struct Pattern::Impl {
  pcre2_code* code = nullptr;
  std::string what;
};

Pattern::Pattern(std::string_view pattern, const PatternOptions& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->what = options.what;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  uint32_t flags = 0;
  if (options.unicode) flags |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                              &error_code, &error_offset, nullptr);
  if (impl_->code == nullptr)
    throw std::runtime_error("cannot compile " + impl_->what + ": " + error_text(error_code));
}

Pattern::~Pattern() { pcre2_code_free(impl_->code); }

std::optional<Pattern::Match> Pattern::search(std::string_view subject, std::size_t offset) const {
  if (offset > subject.size()) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (data == nullptr) throw std::bad_alloc();
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), offset, 0, data, nullptr);
  if (rc < 0) {
    pcre2_match_data_free(data);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    throw std::runtime_error(impl_->what + " match failed: " + error_text(rc));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  const uint32_t pairs = pcre2_get_ovector_count(data);
  Match m;
  m.start = ov[0];
  m.end = ov[1];
  for (uint32_t g = 0; g < pairs; ++g) {
    if (g >= static_cast<uint32_t>(rc) || ov[2 * g] == PCRE2_UNSET) {
      m.groups.emplace_back(std::nullopt);
      m.spans.emplace_back(std::nullopt);
    } else {
      m.groups.emplace_back(std::string(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
      m.spans.emplace_back(Span{ov[2 * g], ov[2 * g + 1]});
    }
  }
  pcre2_match_data_free(data);
  return m;
}

std::vector<Pattern::Match> Pattern::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t offset = 0;
  while (offset <= subject.size()) {
    auto m = search(subject, offset);
    if (!m) break;
    offset = m->end > m->start ? m->end : m->end + 1;
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace coilwork
