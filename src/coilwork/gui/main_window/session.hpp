#pragma once
// Sessions: the manual workspace written to one JSON document (".tessarin") and read back
// without folding again. A session holds the inputs (sequence, buffer, engine and options,
// the hidden flags and the window's hard constraints) and, for every card, the payload its
// scene draws, the scene's editing state (positions, end tags, base edits, annotation and
// hard-constraint pairs, view mode), and whether the card is selected for export.
#include <QString>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/gui/structure/structure_scene.hpp"

namespace coilwork::gui {

class MainWindow;

// The format's version; files of a later version are refused. Version 2 keeps a card's payload
// (with the frame its stored drawing was taken in) apart from the thumbnail's own positions.
inline constexpr int SESSION_VERSION = 2;
inline constexpr const char* SESSION_FORMAT_NAME = "tessarin-session";

struct SessionInputs {
  std::string sequence;
  double temp_c = 25.0;
  double na_m = 0.0;
  double mg_m = 0.0;
  double k_m = 0.0;
  double ca_m = 0.0;
  double energy_window_kcal = 5.0;
  int max_structures = 1;
  std::string engine_key = "quadsalt";
  bool gquad = true;
  bool suboptimals = true;
  bool loose_scaffold = true;
  bool fast_backend = true;
  bool mfold_preset = false;
  bool coverage = true;
  int coverage_target = 95;
  bool position_numbers = false;
  bool auto_refold = false;
  std::set<std::pair<int, int>> hard_constraints;

  bool operator==(const SessionInputs&) const = default;
};

struct SessionCard {
  StructurePayload payload;            // what the card's scene draws
  std::optional<SceneSnapshot> scene;  // the editing state; absent for a card without a scene
  bool selected = false;
};

struct Session {
  SessionInputs inputs;
  std::vector<SessionCard> cards;
};

// The document text. Reading raises std::invalid_argument with what is wrong: not JSON, not a
// session, a later version, a missing or mistyped field, a card whose strings disagree.
std::string session_to_text(const Session& session);
Session session_from_text(const std::string& text);

// The window as it stands, and the window set to a session (inputs first, then the cards;
// nothing is folded). apply_session checks every card can be drawn before it changes anything.
Session capture_session(const MainWindow& window);
void apply_session(MainWindow& window, const Session& session);

// Atomic file write (temporary file beside the target, then rename) and read; both raise
// std::runtime_error with the path and reason.
void write_session_file(const Session& session, const QString& path);
Session read_session_file(const QString& path);

}  // namespace coilwork::gui
