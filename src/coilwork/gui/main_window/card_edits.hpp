#pragma once
// What the main window does with the cards it shows, apart from the widgets: the zoom window's
// re-fold of an edited structure and the hints shown after a quadsalt fold.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/gui/main_window/fold_run.hpp"
#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/models.hpp"

namespace coilwork::gui {

// The zoom window's re-fold of an edited sequence under the window's conditions and options:
// with forced pairs (1-based) the forced-pair fold; for a "g4" card with quadsalt the best
// quadruplex fold the engine finds; otherwise the plain fold. std::invalid_argument
// "bad edited sequence: <message>" for a sequence the request refuses; engine errors pass
// through unchanged.
std::optional<StructurePayload> zoom_refold(
    const std::string& sequence, const std::string& category, const std::string& view_mode,
    const std::vector<std::pair<int, int>>& forced_pairs, const ConditionValues& conditions,
    const FoldRunSettings& settings, const FoldServices& services = default_fold_services());

// The note after a quadsalt fold that may hide structure: the scaffold view kept a single large
// loop, or quadruplex motifs lost to a hairpin. Nothing when neither applies or for other
// engines.
std::optional<std::string> fold_hint(const FoldResult& mfe, const std::string& engine_key,
                                     bool loose_scaffold, double k_m);

}  // namespace coilwork::gui
