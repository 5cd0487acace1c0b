#include "coilwork/gui/palette.hpp"

namespace coilwork::gui {

QPixmap splash_mark(int) { return {}; }
QIcon application_icon() { return {}; }

}  // namespace coilwork::gui
