#pragma once
// Coefficient records of the ViennaRNA engines' ion corrections. The fields are filled in
// with the ViennaRNA engines; the registry only passes them through.
#include <optional>

namespace coilwork {

struct Mg2BiasParams {
  bool operator==(const Mg2BiasParams&) const = default;
};

struct GQuadCationBiasParams {
  bool operator==(const GQuadCationBiasParams&) const = default;
};
// Older name for the same record.
using GQuadKBiasParams = GQuadCationBiasParams;

}  // namespace coilwork
