// libFuzzer target for the label reader and the literal reader behind it.
#include <cstdint>
#include <string>

#include "coilwork/batch/py_literal.hpp"
#include "coilwork/batch/tarnlab_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)coilwork::batch::parse_label(std::optional<std::string>(text));
  if (const auto value = coilwork::batch::parse_py_literal(text))
    (void)coilwork::batch::py_str(*value);
  (void)coilwork::batch::clean_name(text);
  (void)coilwork::batch::normalize_header(text);
  (void)coilwork::batch::to_int(text, 1);
  return 0;
}
