#include "coilwork/models.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "coilwork/literal.hpp"

namespace coilwork {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

bool is_whitespace(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

void check_nucleic_type(const std::string& nucleic_type) {
  if (nucleic_type != "dna" && nucleic_type != "rna") fail("nucleic_type must be 'dna' or 'rna'");
}

}  // namespace

std::string normalize_sequence(const std::string& sequence, const std::string& nucleic_type) {
  check_nucleic_type(nucleic_type);
  std::string seq;
  seq.reserve(sequence.size());
  for (std::size_t k = 0; k < sequence.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(sequence[k]);
    if (is_whitespace(c)) continue;
    // Unicode whitespace that may arrive from pasted text: NBSP (C2 A0), U+2000..U+200A,
    // U+2028/2029, U+202F, U+205F, U+3000, U+0085 (C2 85), U+1680.
    if (c == 0xC2 && k + 1 < sequence.size() &&
        (static_cast<unsigned char>(sequence[k + 1]) == 0xA0 ||
         static_cast<unsigned char>(sequence[k + 1]) == 0x85)) {
      ++k;
      continue;
    }
    if (c == 0xE2 && k + 2 < sequence.size()) {
      const unsigned char c1 = static_cast<unsigned char>(sequence[k + 1]);
      const unsigned char c2 = static_cast<unsigned char>(sequence[k + 2]);
      if ((c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) ||
          (c1 == 0x81 && c2 == 0x9F)) {
        k += 2;
        continue;
      }
    }
    if (c == 0xE3 && k + 2 < sequence.size() &&
        static_cast<unsigned char>(sequence[k + 1]) == 0x80 &&
        static_cast<unsigned char>(sequence[k + 2]) == 0x80) {
      k += 2;
      continue;
    }
    if (c == 0xE1 && k + 2 < sequence.size() &&
        static_cast<unsigned char>(sequence[k + 1]) == 0x9A &&
        static_cast<unsigned char>(sequence[k + 2]) == 0x80) {
      k += 2;
      continue;
    }
    seq += static_cast<char>(std::toupper(c));
  }
  if (seq.empty()) fail("sequence must not be empty");

  const std::string alphabet = nucleic_type == "dna" ? "ACGT" : "ACGU";
  // Offending characters, each once, sorted by code point. Non-ASCII characters are
  // collected as whole UTF-8 sequences so the message shows them intact.
  std::vector<std::pair<char32_t, std::string>> bad;
  for (std::size_t k = 0; k < seq.size();) {
    const unsigned char c = static_cast<unsigned char>(seq[k]);
    std::size_t len = 1;
    char32_t cp = c;
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    if (k + len > seq.size()) len = 1;
    for (std::size_t m = 1; m < len; ++m)
      cp = (cp << 6) | (static_cast<unsigned char>(seq[k + m]) & 0x3F);
    if (len == 1 && alphabet.find(static_cast<char>(c)) != std::string::npos) {
      ++k;
      continue;
    }
    if (len == 1 && c >= 0x80) cp = 0xFFFD;
    const std::string text = seq.substr(k, len);
    if (std::none_of(bad.begin(), bad.end(), [&](const auto& b) { return b.first == cp; }))
      bad.emplace_back(cp, text);
    k += len;
  }
  if (!bad.empty()) {
    std::sort(bad.begin(), bad.end());
    std::string chars;
    for (std::size_t k = 0; k < bad.size(); ++k) {
      if (k) chars += ", ";
      // Control characters would print as nothing (or upset a terminal): show their code.
      const char32_t cp = bad[k].first;
      if (cp < 0x20 || cp == 0x7F) {
        chars += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
      } else if (cp >= 0x80 && cp < 0xA0) {
        chars += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
      } else {
        chars += bad[k].second;
      }
    }
    fail(fmt::format("sequence contains invalid characters for {}: {}", nucleic_type, chars));
  }
  if (seq.size() < 4) fail("sequence too short to fold (need >= 4 nt)");
  return seq;
}

FoldRequest::FoldRequest(FoldRequestFields f) : FoldRequestFields(std::move(f)) {
  sequence = normalize_sequence(sequence, nucleic_type);
  validated(buffer());
  const long long length = static_cast<long long>(sequence.size());
  std::vector<long long> kept;
  for (long long p : prefer_unpaired_positions) {
    if (p < 1 || p > length)
      fail(fmt::format("prefer_unpaired_positions[{}] out of range [1, {}]", literal(p), length));
    if (std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(p);
  }
  std::sort(kept.begin(), kept.end());
  prefer_unpaired_positions = std::move(kept);
  if (!(prefer_unpaired_bonus_kcal >= 0.0))
    fail(
        "prefer_unpaired_bonus_kcal must be non-negative (magnitude only; engines apply it as a "
        "favorable bonus)");
  if (prefer_unpaired_mode != "soft" && prefer_unpaired_mode != "hard")
    fail(fmt::format("prefer_unpaired_mode must be 'soft' or 'hard'; got {}",
                     literal(prefer_unpaired_mode)));
  if (!(hard_safety_threshold >= 0.0))
    fail("hard_safety_threshold must be >= 0 (values > 1.0 disable the safety check)");
}

SuboptimalFold::SuboptimalFold(SuboptimalFoldFields f) : SuboptimalFoldFields(std::move(f)) {
  if (delta_from_mfe_kcal_mol < -1e-6) fail("delta_from_mfe_kcal_mol must be non-negative");
}
SuboptimalFold::SuboptimalFold(std::string s, double dg, double delta)
    : SuboptimalFold(SuboptimalFoldFields{std::move(s), dg, delta}) {}

SuboptimalSearch::SuboptimalSearch(SuboptimalSearchFields f)
    : SuboptimalSearchFields(std::move(f)) {
  if (method.empty()) fail("method must not be empty");
  if (!(max_delta_kcal_mol >= 0.0)) fail("max_delta_kcal_mol must be non-negative");
  if (requested_limit < 1) fail("requested_limit must be at least 1");
}

BasePair::BasePair(BasePairFields f) : BasePairFields(f) {
  if (!(i >= 1 && j >= 1 && i < j)) fail("base-pair indices must satisfy 1 <= i < j");
  if (!(probability >= 0.0 && probability <= 1.000001)) fail("probability must be in [0, 1]");
}
BasePair::BasePair(long long i_, long long j_, double p) : BasePair(BasePairFields{i_, j_, p}) {}

BasePairProbabilities::BasePairProbabilities(BasePairProbabilitiesFields f)
    : BasePairProbabilitiesFields(std::move(f)) {
  if (!(threshold >= 0.0 && threshold <= 1.0)) fail("threshold must be in [0, 1]");
  if (!(frequency_of_mfe >= 0.0 && frequency_of_mfe <= 1.000001))
    fail("frequency_of_mfe must be in [0, 1]");
}

FoldResult::FoldResult(FoldResultFields f) : FoldResultFields(std::move(f)) {
  // Lengths are compared in characters; sequences and dot-brackets are ASCII.
  if (dot_bracket.size() != sequence.size()) fail("dot_bracket length must match sequence length");
}

}  // namespace coilwork
