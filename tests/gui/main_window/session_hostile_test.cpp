// Hostile session files: numbers no window can hold, deep nesting, wrong types and a 1 GB file
// are refused with a message before anything is built from them, and the window stays as it
// was.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>

#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/main_window/menus.hpp"
#include "coilwork/gui/main_window/session.hpp"
#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using nlohmann::json;

// A small valid session, as the window writes one.
json valid_session() {
  return json::parse(R"json({
    "format": "tessarin-session", "version": 1,
    "inputs": {"sequence": "GCGCAAAAGCGC", "temp_c": 37.0, "na_m": 0.1, "mg_m": 0.0, "k_m": 0.05,
               "ca_m": 0.0, "energy_window_kcal": 5.0, "max_structures": 3,
               "engine": "viennarna", "gquad": false, "suboptimals": true,
               "loose_scaffold": true, "fast_backend": true, "mfold_preset": false,
               "coverage": true, "coverage_target": 95, "position_numbers": false,
               "auto_refold": false, "hard_constraints": [[0, 11]]},
    "cards": [{"payload": {"sequence": "GCGCAAAAGCGC", "dot_bracket": "((((....))))",
                           "title": "MFE", "dg_kcal_mol": -4.2,
                           "layout_override": [[0, 0], [1, 1]], "conserved_positions": [2]},
               "selected": true}]})json");
}

// The document with the value at a JSON pointer replaced.
std::string with(const char* pointer, const json& value) {
  json doc = valid_session();
  doc[json::json_pointer(pointer)] = value;
  return doc.dump();
}

TEST(HostileSession, RefusedWithAMessage) {
  ASSERT_NO_THROW(session_from_text(valid_session().dump()));
  std::string deep = R"({"format": "tessarin-session", "version": 1, "inputs": )";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"huge temperature", with("/inputs/temp_c", 1e308), "temp_c out of range"},
      {"overflowing number", R"({"format": "tessarin-session", "version": 1e999})",
       "not valid JSON"},
      {"huge structure count", with("/inputs/max_structures", 4294967296.0), "not a whole number"},
      {"structure count past int", with("/inputs/max_structures", 4294967297LL), "out of range"},
      {"negative salt", with("/inputs/na_m", -1), "na_m out of range"},
      {"huge coordinate", with("/cards/0/payload/layout_override/1/0", 1e300),
       "a coordinate out of range"},
      {"pair past int", with("/inputs/hard_constraints/0/1", 1e12), "not a whole number"},
      {"negative pair", with("/inputs/hard_constraints/0/0", -3), "a pair position out of range"},
      {"conserved position as float", with("/cards/0/payload/conserved_positions/0", 2.5),
       "not a whole number"},
      {"probability above 1", with("/cards/0/payload/boltzmann_probability", 7), "out of range"},
      {"energy of another type", with("/cards/0/payload/dg_kcal_mol", "low"), "not a number"},
      {"sequence of another type", with("/inputs/sequence", json::array({1, 2})), "damaged"},
      {"cards not a list", with("/cards", 5), "no cards"},
      {"very long sequence", with("/inputs/sequence", std::string(200000, 'A')), "out of range"},
      {"deep nesting", deep, "nested too deeply"},
  };
  for (const auto& c : cases) {
    try {
      session_from_text(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
  // More cards than any window shows.
  json many = valid_session();
  many["cards"] = json::array();
  for (int k = 0; k < 1001; ++k) many["cards"].push_back(valid_session()["cards"][0]);
  EXPECT_THROW(session_from_text(many.dump()), std::invalid_argument);
}

TEST(HostileSession, TheWindowStaysAsItWas) {
  testing::ensure_app();
  QTemporaryDir dir;
  MainWindow w;
  w.menus()->ask_open_path = [&](const QString&, const QString&) {
    return dir.filePath(QStringLiteral("good.tessarin"));
  };
  QFile good(dir.filePath(QStringLiteral("good.tessarin")));
  ASSERT_TRUE(good.open(QIODevice::WriteOnly));
  good.write(QByteArray::fromStdString(valid_session().dump()));
  good.close();
  w.menus()->open_session_action()->trigger();
  const std::string before = session_to_text(capture_session(w));
  ASSERT_NE(before.find("GCGCAAAAGCGC"), std::string::npos);

  // A 1 GB file (sparse: nothing of it is read) and a wrongly typed one.
  const QString huge = dir.filePath(QStringLiteral("huge.tessarin"));
  QFile h(huge);
  ASSERT_TRUE(h.open(QIODevice::WriteOnly));
  ASSERT_TRUE(h.resize(1LL << 30));
  h.close();
  const QString typed = dir.filePath(QStringLiteral("typed.tessarin"));
  QFile t(typed);
  ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  t.write(QByteArray::fromStdString(with("/inputs/temp_c", "warm")));
  t.close();
  for (const auto& [path, message] : {std::pair{huge, "too large"}, std::pair{typed, "temp_c"}}) {
    w.menus()->ask_open_path = [p = path](const QString&, const QString&) { return p; };
    testing::BoxWatcher boxes;
    w.menus()->open_session_action()->trigger();
    ASSERT_TRUE(testing::spin_until([&] { return !boxes.texts.empty(); }, 5000));
    EXPECT_TRUE(boxes.texts[0].contains(message)) << boxes.texts[0].toStdString();
    EXPECT_EQ(session_to_text(capture_session(w)), before);
  }
}

}  // namespace
}  // namespace coilwork::gui
