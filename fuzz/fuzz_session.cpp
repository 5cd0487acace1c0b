// libFuzzer target for the session reader (".tessarin"): the document text to the session model
// with every check that runs before the window is touched. A session it accepts must be
// written and read back to the same inputs and cards.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "coilwork/gui/main_window/session.hpp"

namespace gui = coilwork::gui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  gui::Session session;
  try {
    session = gui::session_from_text(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const gui::Session again = gui::session_from_text(gui::session_to_text(session));
  if (!(again.inputs == session.inputs) || again.cards.size() != session.cards.size())
    __builtin_trap();
  return 0;
}
