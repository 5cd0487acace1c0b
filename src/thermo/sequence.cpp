/*
 * Turns raw nucleotide text into a checked upper-case string, then into the padded integer codes
 * the energy tables index. encode_sequence expects normalize_sequence's output, because it codes
 * any letter it does not recognise as U.
 */
#include "thermo/sequence.hpp"

#include <stdexcept>

namespace thermo {

std::string normalize_sequence(std::string_view sequence) {
  if (sequence.empty()) throw std::invalid_argument("empty sequence");
  std::string out(sequence);
  for (std::size_t k = 0; k < out.size(); ++k) {
    char c = out[k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != 'A' && c != 'C' && c != 'G' && c != 'U' && c != 'T') {
      // The message quotes the caller's original byte and a 1-based position; control and
      // non-ASCII bytes appear as a two-digit hex escape.
      const unsigned char raw = static_cast<unsigned char>(sequence[k]);
      std::string shown(1, sequence[k]);
      if (raw < 0x20 || raw >= 0x7f) {
        constexpr char hex[] = "0123456789abcdef";
        shown = std::string("\\x") + hex[raw >> 4] + hex[raw & 15];
      }
      throw std::invalid_argument("invalid nucleotide '" + shown + "' at position " +
                                  std::to_string(k + 1) + " (expected A, C, G, U or T)");
    }
    out[k] = c;
  }
  return out;
}

std::vector<std::int8_t> encode_sequence(std::string_view normalized) {
  // Slots 0 and n + 1 keep code 0, so the neighbours of the first and last base read as no
  // nucleotide.
  std::vector<std::int8_t> codes(normalized.size() + 2, 0);
  for (std::size_t k = 0; k < normalized.size(); ++k) {
    switch (normalized[k]) {
      case 'A':
        codes[k + 1] = NUC_A;
        break;
      case 'C':
        codes[k + 1] = NUC_C;
        break;
      case 'G':
        codes[k + 1] = NUC_G;
        break;
      default:
        codes[k + 1] = NUC_U;
        break;  // U and T are the same base
    }
  }
  return codes;
}

}  // namespace thermo
