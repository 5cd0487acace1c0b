#pragma once
namespace coilwork::gui {
// Folds "GCGCAAAAGCGC" at 37 °C once through the fast nearest-neighbour program so the
// first real fold is quick. Touches no GUI object and swallows every failure.
void warm_up_folding() noexcept;
}  // namespace coilwork::gui
