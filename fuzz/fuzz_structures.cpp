// libFuzzer target for the structure-file readers (dot-bracket FASTA, CT, BPSEQ). The first
// byte picks the reader; whatever a reader accepts must survive writing and reading back in
// the same format with its sequences and structures unchanged.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "coilwork/structure_formats.hpp"

namespace {

using coilwork::StructureFormat;

bool same_structures(const std::vector<coilwork::StructureRecord>& a,
                     const std::vector<coilwork::StructureRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k].sequence != b[k].sequence || a[k].dot_bracket != b[k].dot_bracket) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  StructureFormat format;
  switch (data[0] % 4) {
    case 0:
      format = StructureFormat::Vienna;
      break;
    case 1:
      format = StructureFormat::Ct;
      break;
    case 2:
      format = StructureFormat::Bpseq;
      break;
    default:
      try {
        format = coilwork::detect_structure_format("input", text);
      } catch (const std::invalid_argument&) {
        return 0;
      }
  }
  std::vector<coilwork::StructureRecord> records;
  try {
    records = coilwork::read_structures(text, format, "fuzz");
  } catch (const std::invalid_argument&) {
    return 0;
  }
  // Pair-list formats hold no quadruplex marks: compare what they can carry.
  if (format != StructureFormat::Vienna)
    for (auto& r : records)
      for (char& c : r.dot_bracket)
        if (c == '+' || c == '~') c = '.';
  std::string written;
  try {
    written = coilwork::write_structures(records, format);
  } catch (const std::invalid_argument&) {
    return 0;  // a record the writers refuse (an empty one) is not a reader fault
  }
  const auto again = coilwork::read_structures(written, format, "fuzz");
  if (!same_structures(records, again)) __builtin_trap();
  return 0;
}
