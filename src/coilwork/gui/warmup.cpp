#include "coilwork/gui/warmup.hpp"

namespace coilwork::gui {

void warm_up_folding() noexcept {
  try {
    // The fast dynamic program joins here when it lands.
  } catch (...) {
  }
}

}  // namespace coilwork::gui
