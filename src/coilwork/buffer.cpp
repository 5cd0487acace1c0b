#include "coilwork/buffer.hpp"

#include <stdexcept>

namespace coilwork {

Buffer validated(const Buffer& buffer) {
  for (double c : {buffer.na_m, buffer.mg_m, buffer.k_m, buffer.ca_m})
    if (!(c >= SALT_MIN_M)) throw std::invalid_argument("salt concentrations must be non-negative");
  if (!(buffer.temp_c >= TEMP_MIN_C && buffer.temp_c <= TEMP_MAX_C))
    throw std::invalid_argument("temperature out of plausible range (-20 to 120 °C)");
  return buffer;
}

}  // namespace coilwork
