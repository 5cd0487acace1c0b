#pragma once
// Brand palette and the application mark/icon used by start-up.
#include <QIcon>
#include <QPixmap>

namespace coilwork::gui {

inline constexpr const char* NAVY = "#081e3d";
inline constexpr const char* CREAM = "#f5ecd9";
inline constexpr const char* AMBER = "#f5a623";
inline constexpr const char* MIST = "#8aa0bd";

// The compact mark for the splash; a null pixmap until the artwork exists.
QPixmap splash_mark(int size);
// The multi-size application icon; null until the artwork exists.
QIcon application_icon();

}  // namespace coilwork::gui
