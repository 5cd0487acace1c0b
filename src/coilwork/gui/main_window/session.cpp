#include "coilwork/gui/main_window/session.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_view.hpp"
#include "thermo/dot_bracket.hpp"

namespace coilwork::gui {
namespace {

using nlohmann::json;

json point_json(const Point2D& p) { return json::array({p.x, p.y}); }
Point2D point_of(const json& j) {
  if (!j.is_array() || j.size() != 2) throw std::invalid_argument("a point is two numbers");
  return {j.at(0).get<double>(), j.at(1).get<double>()};
}
json points_json(const std::vector<Point2D>& ps) {
  json out = json::array();
  for (const Point2D& p : ps) out.push_back(point_json(p));
  return out;
}
std::vector<Point2D> points_of(const json& j) {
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
  std::vector<PairKey> out;
  for (const json& p : j) {
    if (!p.is_array() || p.size() != 2) throw std::invalid_argument("a pair is two positions");
    out.emplace_back(p.at(0).get<int>(), p.at(1).get<int>());
  }
  return out;
}
template <typename T>
void put_optional(json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}
template <typename T>
std::optional<T> optional_of(const json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<T>();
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
  return j;
}

StructurePayload payload_of(const json& j) {
  StructurePayload p;
  p.sequence = j.at("sequence").get<std::string>();
  p.dot_bracket = j.at("dot_bracket").get<std::string>();
  p.title = j.at("title").get<std::string>();
  p.dg_kcal_mol = j.at("dg_kcal_mol").get<double>();
  p.delta_from_mfe_kcal_mol = j.value("delta_from_mfe_kcal_mol", 0.0);
  p.probability_note = j.value("probability_note", std::string());
  p.engine_name = j.value("engine_name", std::string());
  p.compact = j.value("compact", false);
  p.show_position_ticks = j.value("show_position_ticks", false);
  p.conserved_positions = j.value("conserved_positions", std::set<int>());
  p.family_color = j.value("family_color", std::string());
  p.category = j.value("category", std::string());
  p.view_mode = j.value("view_mode", std::string("oblique"));
  p.boltzmann_probability = optional_of<double>(j, "boltzmann_probability");
  p.cumulative_probability = optional_of<double>(j, "cumulative_probability");
  p.temp_c = optional_of<double>(j, "temp_c");
  p.na_m = optional_of<double>(j, "na_m");
  p.mg_m = optional_of<double>(j, "mg_m");
  p.k_m = optional_of<double>(j, "k_m");
  p.ca_m = optional_of<double>(j, "ca_m");
  if (j.contains("layout_override")) p.layout_override = points_of(j.at("layout_override"));
  if (j.contains("terminus_positions")) {
    const json& t = j.at("terminus_positions");
    if (!t.is_array() || t.size() != 2)
      throw std::invalid_argument("terminus_positions holds two points");
    p.terminus_positions = std::make_pair(point_of(t.at(0)), point_of(t.at(1)));
  }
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
  s.sequence = j.at("sequence").get<std::string>();
  s.dot_bracket = j.at("dot_bracket").get<std::string>();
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
    doc = json::parse(text);
  } catch (const json::exception&) {
    throw std::invalid_argument("the file is not a session (it is not valid JSON)");
  }
  if (!doc.is_object() || doc.value("format", std::string()) != SESSION_FORMAT_NAME)
    throw std::invalid_argument("the file is not a Tessarin session");
  Session session;
  try {
    const int version = doc.at("version").get<int>();
    if (version > SESSION_VERSION)
      throw std::invalid_argument("the session was saved by a newer Tessarin (format version " +
                                  std::to_string(version) + "; this version reads up to " +
                                  std::to_string(SESSION_VERSION) + ")");
    if (version < 1) throw std::invalid_argument("unknown session format version");
    const json& in = doc.at("inputs");
    SessionInputs& s = session.inputs;
    s.sequence = in.at("sequence").get<std::string>();
    s.temp_c = in.at("temp_c").get<double>();
    s.na_m = in.at("na_m").get<double>();
    s.mg_m = in.at("mg_m").get<double>();
    s.k_m = in.at("k_m").get<double>();
    s.ca_m = in.at("ca_m").get<double>();
    s.energy_window_kcal = in.at("energy_window_kcal").get<double>();
    s.max_structures = in.at("max_structures").get<int>();
    s.engine_key = in.at("engine").get<std::string>();
    s.gquad = in.at("gquad").get<bool>();
    s.suboptimals = in.at("suboptimals").get<bool>();
    s.loose_scaffold = in.at("loose_scaffold").get<bool>();
    s.fast_backend = in.at("fast_backend").get<bool>();
    s.mfold_preset = in.at("mfold_preset").get<bool>();
    s.coverage = in.at("coverage").get<bool>();
    s.coverage_target = in.at("coverage_target").get<int>();
    s.position_numbers = in.at("position_numbers").get<bool>();
    s.auto_refold = in.at("auto_refold").get<bool>();
    for (const PairKey& p : pairs_of(in.at("hard_constraints"))) s.hard_constraints.insert(p);
    for (const json& c : doc.at("cards")) {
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
    const StructureScene* scene = card->structure_view()->scene_obj();
    if (scene) {
      out.payload = *scene->payload();
      out.scene = scene->snapshot();
      // The stored layout is the drawing as it stands, drags included.
      out.payload.layout_override = out.scene->positions;
      if (out.scene->terminus) out.payload.terminus_positions = out.scene->terminus;
    } else {
      out.payload = *card->structure_view()->payload();
    }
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
    if (saved.scene && view->scene_obj()) {
      view->scene_obj()->restore(*saved.scene);
      place_exactly(*view->scene_obj(), *saved.scene);
    }
    cards[k]->set_selected(saved.selected);
  }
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
  constexpr qint64 LIMIT = 256LL * 1024 * 1024;
  if (file.size() > LIMIT)
    throw std::runtime_error(path.toStdString() + " is too large for a session");
  const QByteArray bytes = file.readAll();
  try {
    return session_from_text(bytes.toStdString());
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(path.toStdString() + ": " + e.what());
  }
}

}  // namespace coilwork::gui
