#include "coilwork/gui/app/warmup.hpp"

#include "coilwork/nn/nnfold_fast.hpp"

namespace coilwork::gui {

void warm_up_folding() noexcept {
  try {
    // Builds the shared parameter tables and touches the fill once.
    (void)nnfold_fast::fold("GCGCAAAAGCGC", 37.0);
  } catch (...) {
    // A failed warm-up only means the first real fold pays the start-up cost.
  }
}

}  // namespace coilwork::gui
