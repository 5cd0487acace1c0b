#include "coilwork/gui/main_window/session.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "coilwork/buffer.hpp"
#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_view.hpp"
#include "thermo/dot_bracket.hpp"

namespace coilwork::gui {
namespace {

using nlohmann::json;

// A hostile file is refused before anything is built from it: no deeper nesting than a session
// has, no number the window cannot hold, no text longer than a sequence can be.
constexpr int MAX_DEPTH = 12;
constexpr std::size_t MAX_CARDS = 1000;
constexpr std::size_t MAX_SEQUENCE = 100000;
constexpr double MAX_COORDINATE = 1e7;
constexpr double MAX_ENERGY = 1e6;
constexpr qint64 MAX_FILE_BYTES = 64LL * 1024 * 1024;

[[noreturn]] void out_of_range(const char* what) {
  throw std::invalid_argument(std::string("the session file is damaged: ") + what +
                              " out of range");
}
double number_in(const json& j, double lo, double hi, const char* what) {
  if (!j.is_number())
    throw std::invalid_argument(std::string("the session file is damaged: ") + what +
                                " is not a number");
  const double v = j.get<double>();
  if (!std::isfinite(v) || v < lo || v > hi) out_of_range(what);
  return v;
}
int int_in(const json& j, int lo, int hi, const char* what) {
  if (!j.is_number_integer())
    throw std::invalid_argument(std::string("the session file is damaged: ") + what +
                                " is not a whole number");
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
    out_of_range(what);
  const std::int64_t v = j.get<std::int64_t>();
  if (v < lo || v > hi) out_of_range(what);
  return static_cast<int>(v);
}
std::optional<double> optional_number(const json& j, const char* key, double lo, double hi) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return number_in(j.at(key), lo, hi, key);
}
const std::string& text_of(const json& j, const char* what) {
  const std::string& t = j.get_ref<const std::string&>();
  if (t.size() > MAX_SEQUENCE) out_of_range(what);
  return t;
}

json point_json(const Point2D& p) { return json::array({p.x, p.y}); }
Point2D point_of(const json& j) {
  if (!j.is_array() || j.size() != 2) throw std::invalid_argument("a point is two numbers");
  return {number_in(j.at(0), -MAX_COORDINATE, MAX_COORDINATE, "a coordinate"),
          number_in(j.at(1), -MAX_COORDINATE, MAX_COORDINATE, "a coordinate")};
}
json points_json(const std::vector<Point2D>& ps) {
  json out = json::array();
  for (const Point2D& p : ps) out.push_back(point_json(p));
  return out;
}
std::vector<Point2D> points_of(const json& j) {
  if (!j.is_array() || j.size() > MAX_SEQUENCE) throw std::invalid_argument("a list of points");
  std::vector<Point2D> out;
  for (const json& p : j) out.push_back(point_of(p));
  return out;
}
json pairs_json(const std::vector<PairKey>& pairs) {
  json out = json::array();
  for (const auto& [i, j] : pairs) out.push_back(json::array({i, j}));
  return out;
}
std::vector<PairKey> pairs_of(const json& j) {
  if (!j.is_array() || j.size() > MAX_SEQUENCE) throw std::invalid_argument("a list of pairs");
  std::vector<PairKey> out;
  for (const json& p : j) {
    if (!p.is_array() || p.size() != 2) throw std::invalid_argument("a pair is two positions");
    constexpr int last = static_cast<int>(MAX_SEQUENCE);
    out.emplace_back(int_in(p.at(0), 0, last, "a pair position"),
                     int_in(p.at(1), 0, last, "a pair position"));
  }
  return out;
}
template <typename T>
void put_optional(json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

json payload_json(const StructurePayload& p) {
  json j = {{"sequence", p.sequence},
            {"dot_bracket", p.dot_bracket},
            {"title", p.title},
            {"dg_kcal_mol", p.dg_kcal_mol},
            {"delta_from_mfe_kcal_mol", p.delta_from_mfe_kcal_mol},
            {"probability_note", p.probability_note},
            {"engine_name", p.engine_name},
            {"compact", p.compact},
            {"show_position_ticks", p.show_position_ticks},
            {"conserved_positions", p.conserved_positions},
            {"family_color", p.family_color},
            {"category", p.category},
            {"view_mode", p.view_mode}};
  if (p.edited) j["edited"] = true;
  put_optional(j, "boltzmann_probability", p.boltzmann_probability);
  put_optional(j, "cumulative_probability", p.cumulative_probability);
  put_optional(j, "temp_c", p.temp_c);
  put_optional(j, "na_m", p.na_m);
  put_optional(j, "mg_m", p.mg_m);
  put_optional(j, "k_m", p.k_m);
  put_optional(j, "ca_m", p.ca_m);
  if (p.layout_override) j["layout_override"] = points_json(*p.layout_override);
  if (p.terminus_positions)
    j["terminus_positions"] = json::array(
        {point_json(p.terminus_positions->first), point_json(p.terminus_positions->second)});
  if (p.layout_frame)
    j["layout_frame"] = json::array({p.layout_frame->first, p.layout_frame->second});
  if (!p.delta_reference.empty()) j["delta_reference"] = p.delta_reference;
  if (!p.card_note.empty()) j["card_note"] = p.card_note;
  if (!p.card_note_detail.empty()) j["card_note_detail"] = p.card_note_detail;
  return j;
}

StructurePayload payload_of(const json& j) {
  StructurePayload p;
  p.sequence = text_of(j.at("sequence"), "a card's sequence");
  p.dot_bracket = text_of(j.at("dot_bracket"), "a card's structure");
  p.title = j.at("title").get<std::string>();
  p.dg_kcal_mol = number_in(j.at("dg_kcal_mol"), -MAX_ENERGY, MAX_ENERGY, "dg_kcal_mol");
  p.delta_from_mfe_kcal_mol =
      optional_number(j, "delta_from_mfe_kcal_mol", -MAX_ENERGY, MAX_ENERGY).value_or(0.0);
  p.probability_note = j.value("probability_note", std::string());
  p.edited = j.value("edited", false);
  p.engine_name = j.value("engine_name", std::string());
  p.compact = j.value("compact", false);
  p.show_position_ticks = j.value("show_position_ticks", false);
  if (j.contains("conserved_positions"))
    for (const json& c : j.at("conserved_positions"))
      p.conserved_positions.insert(
          int_in(c, 0, static_cast<int>(MAX_SEQUENCE), "a conserved position"));
  p.family_color = j.value("family_color", std::string());
  p.category = j.value("category", std::string());
  p.view_mode = j.value("view_mode", std::string("oblique"));
  p.boltzmann_probability = optional_number(j, "boltzmann_probability", 0.0, 1.0);
  p.cumulative_probability = optional_number(j, "cumulative_probability", 0.0, 1.0);
  p.temp_c = optional_number(j, "temp_c", TEMP_MIN_C, TEMP_MAX_C);
  p.na_m = optional_number(j, "na_m", SALT_MIN_M, SALT_MAX_M);
  p.mg_m = optional_number(j, "mg_m", SALT_MIN_M, SALT_MAX_M);
  p.k_m = optional_number(j, "k_m", SALT_MIN_M, SALT_MAX_M);
  p.ca_m = optional_number(j, "ca_m", SALT_MIN_M, SALT_MAX_M);
  if (j.contains("layout_override")) p.layout_override = points_of(j.at("layout_override"));
  if (j.contains("terminus_positions")) {
    const json& t = j.at("terminus_positions");
    if (!t.is_array() || t.size() != 2)
      throw std::invalid_argument("terminus_positions holds two points");
    p.terminus_positions = std::make_pair(point_of(t.at(0)), point_of(t.at(1)));
  }
  if (j.contains("layout_frame")) {
    const json& f = j.at("layout_frame");
    if (!f.is_array() || f.size() != 2) throw std::invalid_argument("layout_frame holds two sizes");
    p.layout_frame = std::make_pair(number_in(f.at(0), 1.0, MAX_COORDINATE, "a frame size"),
                                    number_in(f.at(1), 1.0, MAX_COORDINATE, "a frame size"));
  }
  p.delta_reference = j.value("delta_reference", std::string());
  p.card_note = j.value("card_note", std::string());
  p.card_note_detail = j.value("card_note_detail", std::string());
  return p;
}

json scene_json(const SceneSnapshot& s) {
  json j = {{"sequence", s.sequence},
            {"dot_bracket", s.dot_bracket},
            {"positions", points_json(s.positions)},
            {"terminus_user_moved", s.term_user_moved},
            {"annotations", pairs_json(s.annotations)},
            {"hard_constraints", pairs_json(s.hard)},
            {"view_mode", s.view_mode}};
  if (s.terminus)
    j["terminus"] = json::array({point_json(s.terminus->first), point_json(s.terminus->second)});
  return j;
}

SceneSnapshot scene_of(const json& j) {
  SceneSnapshot s;
  s.sequence = text_of(j.at("sequence"), "a scene's sequence");
  s.dot_bracket = text_of(j.at("dot_bracket"), "a scene's structure");
  s.positions = points_of(j.at("positions"));
  s.term_user_moved = j.value("terminus_user_moved", std::array<bool, 2>{});
  s.annotations = pairs_of(j.at("annotations"));
  s.hard = pairs_of(j.at("hard_constraints"));
  s.view_mode = j.value("view_mode", std::string());
  if (j.contains("terminus")) {
    const json& t = j.at("terminus");
    if (!t.is_array() || t.size() != 2) throw std::invalid_argument("terminus holds two points");
    s.terminus = std::make_pair(point_of(t.at(0)), point_of(t.at(1)));
  }
  return s;
}

// A card that could not be drawn is refused here, before the window changes.
void check_card(const SessionCard& card, std::size_t number) {
  const auto fail = [number](const std::string& what) {
    throw std::invalid_argument("card " + std::to_string(number) + ": " + what);
  };
  const auto check_strings = [&](const std::string& seq, const std::string& db) {
    if (seq.empty()) fail("empty sequence");
    if (seq.size() != db.size()) fail("sequence and dot_bracket lengths differ");
    // The first fault in reading order: a stray character, or a ')' with no open '('.
    const thermo::BracketPairs brackets = thermo::read_brackets(db);
    const auto stray = std::find_if(db.begin(), db.end(), [](char c) {
      return c != '(' && c != ')' && c != '.' && c != '+' && c != '~';
    });
    const int stray_at = static_cast<int>(stray - db.begin());
    if (stray != db.end() &&
        (brackets.unmatched_close.empty() || brackets.unmatched_close.front() > stray_at))
      fail(std::string("unexpected character '") + *stray + "' in dot_bracket");
    if (!brackets.balanced()) fail("unbalanced dot_bracket");
  };
  check_strings(card.payload.sequence, card.payload.dot_bracket);
  if (!card.scene) return;
  const SceneSnapshot& s = *card.scene;
  check_strings(s.sequence, s.dot_bracket);
  if (s.positions.size() != s.sequence.size()) fail("one position per base expected");
  const int n = static_cast<int>(s.sequence.size());
  for (const auto& list : {s.annotations, s.hard})
    for (const auto& [i, j] : list)
      if (i < 0 || j >= n || i >= j) fail("a pair out of range");
  if (!s.view_mode.empty() && s.view_mode != "oblique" && s.view_mode != "flat")
    fail("unknown view mode '" + s.view_mode + "'");
}

constexpr double SAME_POSITION = 1e-6;

bool near(const Point2D& a, const Point2D& b) {
  return std::abs(a.x - b.x) <= SAME_POSITION && std::abs(a.y - b.y) <= SAME_POSITION;
}

// The same drawing: letters, pairs, tags and mode equal, every point within a millionth.
bool same_drawing(const SceneSnapshot& a, const SceneSnapshot& b) {
  if (a.sequence != b.sequence || a.dot_bracket != b.dot_bracket ||
      a.annotations != b.annotations || a.hard != b.hard ||
      a.term_user_moved != b.term_user_moved || a.positions.size() != b.positions.size() ||
      a.terminus.has_value() != b.terminus.has_value())
    return false;
  const auto mode = [](const std::string& m) { return m.empty() ? std::string("oblique") : m; };
  if (mode(a.view_mode) != mode(b.view_mode)) return false;
  for (std::size_t i = 0; i < a.positions.size(); ++i)
    if (!near(a.positions[i], b.positions[i])) return false;
  return !a.terminus || (near(a.terminus->first, b.terminus->first) &&
                         near(a.terminus->second, b.terminus->second));
}

// Format 1 stored a thumbnail's positions as the card's layout beside the tag centres of the
// zoom window it was saved from: two frames in one drawing, which put the tags far off. The
// tags of such a card are dropped, and placed afresh beside its ends.
void repair_legacy_card(SessionCard& card) {
  if (card.scene && !card.scene->terminus && card.payload.terminus_positions)
    card.payload.terminus_positions.reset();
}

// The scene fits a stored layout into its card; the saved drawing is then put back point for
// point, as a drag would move each base and tag.
void place_exactly(StructureScene& scene, const SceneSnapshot& saved) {
  const auto& items = scene.nucleotide_items();
  for (std::size_t i = 0; i < items.size() && i < saved.positions.size(); ++i) {
    const QPointF target(saved.positions[i].x, saved.positions[i].y);
    if (items[i]->pos() != target) items[i]->setPos(target);
  }
  if (!saved.terminus) return;
  const Point2D targets[2] = {saved.terminus->first, saved.terminus->second};
  for (int which = 0; which < 2; ++which) {
    EndLabel* tag = scene.end_label(which);
    if (!tag) continue;
    const QRectF box = tag->boundingRect();
    const QPointF pos = QPointF(targets[which].x, targets[which].y) -
                        QPointF(box.width() / 2.0, box.height() / 2.0);
    if ((tag->pos() - pos).manhattanLength() > 1e-9) tag->setPos(pos);
  }
}

}  // namespace

std::string session_to_text(const Session& session) {
  const SessionInputs& in = session.inputs;
  json hard = json::array();
  for (const auto& [i, j] : in.hard_constraints) hard.push_back(json::array({i, j}));
  json inputs = {{"sequence", in.sequence},
                 {"temp_c", in.temp_c},
                 {"na_m", in.na_m},
                 {"mg_m", in.mg_m},
                 {"k_m", in.k_m},
                 {"ca_m", in.ca_m},
                 {"energy_window_kcal", in.energy_window_kcal},
                 {"max_structures", in.max_structures},
                 {"engine", in.engine_key},
                 {"gquad", in.gquad},
                 {"suboptimals", in.suboptimals},
                 {"loose_scaffold", in.loose_scaffold},
                 {"fast_backend", in.fast_backend},
                 {"mfold_preset", in.mfold_preset},
                 {"coverage", in.coverage},
                 {"coverage_target", in.coverage_target},
                 {"position_numbers", in.position_numbers},
                 {"auto_refold", in.auto_refold},
                 {"hard_constraints", hard}};
  json cards = json::array();
  for (const SessionCard& c : session.cards) {
    json card = {{"payload", payload_json(c.payload)}, {"selected", c.selected}};
    if (c.scene) card["scene"] = scene_json(*c.scene);
    cards.push_back(card);
  }
  const json doc = {{"format", SESSION_FORMAT_NAME},
                    {"version", SESSION_VERSION},
                    {"inputs", inputs},
                    {"cards", cards}};
  return doc.dump(1) + "\n";
}

Session session_from_text(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text, [](int depth, json::parse_event_t, json&) {
      if (depth > MAX_DEPTH)
        throw std::invalid_argument("the file is not a session (it is nested too deeply)");
      return true;
    });
  } catch (const json::exception&) {
    throw std::invalid_argument("the file is not a session (it is not valid JSON)");
  }
  if (!doc.is_object() || doc.value("format", std::string()) != SESSION_FORMAT_NAME)
    throw std::invalid_argument("the file is not a Tessarin session");
  Session session;
  bool legacy = false;
  try {
    const int version = int_in(doc.at("version"), std::numeric_limits<int>::min(),
                               std::numeric_limits<int>::max(), "the format version");
    if (version > SESSION_VERSION)
      throw std::invalid_argument("the session was saved by a newer Tessarin (format version " +
                                  std::to_string(version) + "; this version reads up to " +
                                  std::to_string(SESSION_VERSION) + ")");
    if (version < 1) throw std::invalid_argument("unknown session format version");
    legacy = version == 1;
    const json& in = doc.at("inputs");
    SessionInputs& s = session.inputs;
    s.sequence = text_of(in.at("sequence"), "the sequence");
    s.temp_c = number_in(in.at("temp_c"), TEMP_MIN_C, TEMP_MAX_C, "temp_c");
    s.na_m = number_in(in.at("na_m"), SALT_MIN_M, SALT_MAX_M, "na_m");
    s.mg_m = number_in(in.at("mg_m"), SALT_MIN_M, SALT_MAX_M, "mg_m");
    s.k_m = number_in(in.at("k_m"), SALT_MIN_M, SALT_MAX_M, "k_m");
    s.ca_m = number_in(in.at("ca_m"), SALT_MIN_M, SALT_MAX_M, "ca_m");
    s.energy_window_kcal = number_in(in.at("energy_window_kcal"), 0.0, 100.0, "energy_window_kcal");
    s.max_structures = int_in(in.at("max_structures"), 1, 1000, "max_structures");
    s.engine_key = in.at("engine").get<std::string>();
    s.gquad = in.at("gquad").get<bool>();
    s.suboptimals = in.at("suboptimals").get<bool>();
    s.loose_scaffold = in.at("loose_scaffold").get<bool>();
    s.fast_backend = in.at("fast_backend").get<bool>();
    s.mfold_preset = in.at("mfold_preset").get<bool>();
    s.coverage = in.at("coverage").get<bool>();
    s.coverage_target = int_in(in.at("coverage_target"), 0, 100, "coverage_target");
    s.position_numbers = in.at("position_numbers").get<bool>();
    s.auto_refold = in.at("auto_refold").get<bool>();
    for (const PairKey& p : pairs_of(in.at("hard_constraints"))) s.hard_constraints.insert(p);
    const json& cards = doc.at("cards");
    if (!cards.is_array()) throw std::invalid_argument("the session file is damaged: no cards");
    if (cards.size() > MAX_CARDS) out_of_range("the number of cards");
    for (const json& c : cards) {
      SessionCard card;
      card.payload = payload_of(c.at("payload"));
      card.selected = c.value("selected", false);
      if (c.contains("scene")) card.scene = scene_of(c.at("scene"));
      session.cards.push_back(std::move(card));
    }
  } catch (const json::exception& e) {
    throw std::invalid_argument(std::string("the session file is damaged: ") + e.what());
  }
  for (std::size_t k = 0; k < session.cards.size(); ++k) check_card(session.cards[k], k + 1);
  if (legacy)
    for (SessionCard& card : session.cards) repair_legacy_card(card);
  return session;
}

Session capture_session(const MainWindow& w) {
  Session session;
  SessionInputs& s = session.inputs;
  s.sequence = w.sequence_edit_->text().toStdString();
  const ConditionValues c = w.current_conditions();
  s.temp_c = c.temp_c;
  s.na_m = c.na_m;
  s.mg_m = c.mg_m;
  s.k_m = c.k_m;
  s.ca_m = c.ca_m;
  s.energy_window_kcal = w.delta_field_->value();
  s.max_structures = w.max_field_->intValue();
  s.engine_key = w.engine_key().toStdString();
  s.gquad = w.gquad_check_->isChecked();
  s.suboptimals = w.subopt_check_->isChecked();
  s.loose_scaffold = w.loose_check_->isChecked();
  s.fast_backend = w.fast_check_->isChecked();
  s.mfold_preset = w.mfold_check_->isChecked();
  s.coverage = w.coverage_check_->isChecked();
  s.coverage_target = w.coverage_target_field_->intValue();
  s.position_numbers = w.numbers_check_->isChecked();
  s.auto_refold = w.auto_refold_check_->isChecked();
  s.hard_constraints = w.hard_constraints_;
  for (const StructureCard* card : w.grid_->cards()) {
    SessionCard out;
    out.selected = card->is_selected();
    // The card's payload (what its zoom window opens, with the drawing saved there in that
    // window's frame) and, apart, the thumbnail as it stands: neither is mixed into the other.
    out.payload = *card->structure_view()->payload();
    if (const StructureScene* scene = card->structure_view()->scene_obj())
      out.scene = scene->snapshot();
    session.cards.push_back(std::move(out));
  }
  return session;
}

void apply_session(MainWindow& w, const Session& session) {
  const SessionInputs& s = session.inputs;
  const int engine_index = w.engine_combo_->findData(QString::fromStdString(s.engine_key));
  if (engine_index < 0)
    throw std::invalid_argument("the session names an unknown engine '" + s.engine_key + "'");
  for (std::size_t k = 0; k < session.cards.size(); ++k) check_card(session.cards[k], k + 1);

  // Nothing may fold while the inputs change: the auto re-fold flag goes last.
  w.auto_refold_check_->setChecked(false);
  w.mfold_check_->setChecked(s.mfold_preset);
  w.engine_combo_->setCurrentIndex(engine_index);
  w.sequence_edit_->setText(QString::fromStdString(s.sequence));
  w.temp_field_->setValue(s.temp_c, false);
  w.na_field_->setValue(s.na_m, false);
  w.mg_field_->setValue(s.mg_m, false);
  w.k_field_->setValue(s.k_m, false);
  w.ca_field_->setValue(s.ca_m, false);
  w.delta_field_->setValue(s.energy_window_kcal, false);
  w.max_field_->setValue(s.max_structures, false);
  w.gquad_check_->setChecked(s.gquad);
  w.subopt_check_->setChecked(s.suboptimals);
  w.loose_check_->setChecked(s.loose_scaffold);
  w.fast_check_->setChecked(s.fast_backend);
  w.coverage_check_->setChecked(s.coverage);
  w.coverage_target_field_->setValue(s.coverage_target, false);
  w.numbers_check_->setChecked(s.position_numbers);
  w.hard_constraints() = s.hard_constraints;
  w.update_constraint_counter();

  std::vector<StructurePayload> payloads;
  for (const SessionCard& c : session.cards) payloads.push_back(c.payload);
  StructureGrid* grid = w.grid_;
  grid->set_structures(payloads);
  const std::vector<StructureCard*> cards = grid->cards();
  for (std::size_t k = 0; k < cards.size() && k < session.cards.size(); ++k) {
    const SessionCard& saved = session.cards[k];
    // The grid makes thumbnail copies; the card shows the saved payload itself.
    StructureView* view = cards[k]->replace_view(std::make_shared<StructurePayload>(saved.payload));
    StructureScene* scene = view->scene_obj();
    // A thumbnail that the payload already draws as saved is left as built, in the grid's
    // style; one edited on the card itself is rebuilt from its snapshot.
    if (saved.scene && scene && !same_drawing(scene->snapshot(), *saved.scene)) {
      scene->restore(*saved.scene);
      place_exactly(*scene, *saved.scene);
      apply_thumbnail_readability(*view);
      view->fit_structure();
    }
    cards[k]->set_selected(saved.selected);
  }
  grid->unify_letters();
  w.refresh_gquad_availability();
  w.auto_refold_check_->setChecked(s.auto_refold);
}

void write_session_file(const Session& session, const QString& path) {
  const std::string text = session_to_text(session);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  if (file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit())
    throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                             file.errorString().toStdString());
}

Session read_session_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  // A session is text of modest size; anything huge is not one.
  if (file.size() > MAX_FILE_BYTES)
    throw std::runtime_error(path.toStdString() + " is too large for a session");
  const QByteArray bytes = file.readAll();
  try {
    return session_from_text(bytes.toStdString());
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(path.toStdString() + ": " + e.what());
  }
}

}  // namespace coilwork::gui
