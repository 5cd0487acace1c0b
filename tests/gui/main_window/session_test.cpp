// Sessions and structure files in the window: a session's text reads back as the same session,
// damaged and newer files are refused with a message and change nothing, a window with an
// edited card saved and opened in a new window shows the same cards; structure files open as
// cards and the selected cards export to each format.
#include "coilwork/gui/main_window/session.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/main_window/menus.hpp"
#include "coilwork/gui/main_window/structure_files.hpp"
#include "coilwork/gui/structure/items.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/structure_view.hpp"
#include "coilwork/gui/structure/zoom_dialog.hpp"
#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::named;

using coilwork::gui::testing::BoxWatcher;

using testing::ensure_app;

Session sample_session() {
  Session s;
  s.inputs.sequence = "GCGCAAAAGCGC";
  s.inputs.temp_c = 37.0;
  s.inputs.na_m = 0.1;
  s.inputs.k_m = 0.05;
  s.inputs.engine_key = "viennarna";
  s.inputs.gquad = false;
  s.inputs.max_structures = 3;
  s.inputs.hard_constraints = {{0, 11}, {1, 10}};
  SessionCard edited;
  edited.payload = {.sequence = "GCGCAAAAGCGC",
                    .dot_bracket = "((((....))))",
                    .title = "MFE",
                    .dg_kcal_mol = -4.2};
  edited.payload.boltzmann_probability = 0.75;
  edited.payload.layout_override = std::vector<Point2D>(12, Point2D{1.5, -2.25});
  edited.payload.terminus_positions = std::make_pair(Point2D{1, 2}, Point2D{3, 4});
  edited.payload.conserved_positions = {2, 5};
  edited.scene = SceneSnapshot{.sequence = "GCGCAAATGCGC",
                               .dot_bracket = "((((....))))",
                               .positions = std::vector<Point2D>(12, Point2D{0.125, 7}),
                               .terminus = std::make_pair(Point2D{5, 6}, Point2D{7, 8}),
                               .term_user_moved = {true, false},
                               .annotations = {{4, 7}},
                               .hard = {{0, 11}},
                               .view_mode = "flat"};
  edited.selected = true;
  SessionCard plain;
  plain.payload = {.sequence = "GGTTGGTGTGGTTGG", .dot_bracket = "++..++.++..++.~", .title = "G4"};
  plain.payload.compact = true;
  s.cards = {edited, plain};
  return s;
}

TEST(Session, TextReadsBackAsTheSameSession) {
  const Session s = sample_session();
  const std::string text = session_to_text(s);
  const Session back = session_from_text(text);
  EXPECT_EQ(session_to_text(back), text);
  EXPECT_EQ(back.inputs, s.inputs);
  ASSERT_EQ(back.cards.size(), 2u);
  EXPECT_EQ(back.cards[0].scene, s.cards[0].scene);
  EXPECT_EQ(back.cards[0].payload.layout_override, s.cards[0].payload.layout_override);
  EXPECT_EQ(back.cards[0].payload.terminus_positions, s.cards[0].payload.terminus_positions);
  EXPECT_EQ(back.cards[0].payload.boltzmann_probability, 0.75);
  EXPECT_TRUE(back.cards[0].selected);
  EXPECT_FALSE(back.cards[1].scene.has_value());
  EXPECT_TRUE(back.cards[1].payload.compact);
}

TEST(Session, DamagedAndNewerFilesAreClearErrors) {
  const std::string good = session_to_text(sample_session());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  std::vector<std::pair<std::string, std::string>> cases = {
      {good.substr(0, good.size() / 2), "not valid JSON"},
      {"{\"cards\": []}", "not a Tessarin session"},
      {replaced("\"version\": 2", "\"version\": 7"), "newer Tessarin (format version 7"},
      {replaced("\"temp_c\"", "\"temperature\""), "damaged"},
      {replaced("\"max_structures\": 3", "\"max_structures\": \"3\""), "damaged"},
      {replaced("\"dot_bracket\": \"((((....))))\"", "\"dot_bracket\": \"((((....)))\""),
       "card 1: sequence and dot_bracket lengths differ"},
      {replaced("\"dot_bracket\": \"((((....))))\"", "\"dot_bracket\": \"(((((...))))\""),
       "card 1: unbalanced dot_bracket"},
      {replaced("\"dot_bracket\": \"((((....))))\"", "\"dot_bracket\": \")(((..x.))))\""),
       "card 1: unbalanced dot_bracket"},
      {replaced("\"dot_bracket\": \"((((....))))\"", "\"dot_bracket\": \"(((.x..)))).\""),
       "card 1: unexpected character 'x'"},
  };
  Session far = sample_session();
  far.cards[0].scene->annotations = {{4, 70}};
  cases.emplace_back(session_to_text(far), "card 1: a pair out of range");
  for (const auto& [text, message] : cases) {
    try {
      session_from_text(text);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

void expect_near(const std::vector<Point2D>& a, const std::vector<Point2D>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].x, b[i].x, 1e-6) << i;
    EXPECT_NEAR(a[i].y, b[i].y, 1e-6) << i;
  }
}

// The same inputs and cards; positions agree to far below a pixel (the scene fits the stored
// layout into the card again, which moves nothing but the last bits).
void expect_same_window(const Session& a, const Session& b) {
  EXPECT_EQ(a.inputs, b.inputs);
  ASSERT_EQ(a.cards.size(), b.cards.size());
  for (std::size_t k = 0; k < a.cards.size(); ++k) {
    SCOPED_TRACE(k);
    const SessionCard& x = a.cards[k];
    const SessionCard& y = b.cards[k];
    EXPECT_EQ(x.selected, y.selected);
    EXPECT_EQ(x.payload.title, y.payload.title);
    EXPECT_EQ(x.payload.dg_kcal_mol, y.payload.dg_kcal_mol);
    EXPECT_EQ(x.payload.compact, y.payload.compact);
    ASSERT_TRUE(x.scene && y.scene);
    EXPECT_EQ(x.payload.layout_override.has_value(), y.payload.layout_override.has_value());
    if (x.payload.layout_override)
      expect_near(*x.payload.layout_override, *y.payload.layout_override);
    expect_near(x.scene->positions, y.scene->positions);
    EXPECT_EQ(x.scene->sequence, y.scene->sequence);
    EXPECT_EQ(x.scene->dot_bracket, y.scene->dot_bracket);
    EXPECT_EQ(x.scene->annotations, y.scene->annotations);
    EXPECT_EQ(x.scene->hard, y.scene->hard);
    EXPECT_EQ(x.scene->view_mode, y.scene->view_mode);
    EXPECT_EQ(x.scene->terminus.has_value(), y.scene->terminus.has_value());
  }
}

class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_app(); }
};

// Shows two cards and edits the first as the zoom window would: bases moved, a base letter
// changed, a hard-constraint and an annotation pair drawn.
void show_edited_cards(MainWindow& w) {
  std::vector<StructurePayload> payloads = {{.sequence = "GCGCAAAAGCGC",
                                             .dot_bracket = "((((....))))",
                                             .title = "MFE",
                                             .dg_kcal_mol = -4.2},
                                            {.sequence = "GCGCAAAAGCGC",
                                             .dot_bracket = "............",
                                             .title = "Open",
                                             .dg_kcal_mol = 0.0}};
  named<StructureGrid>(w, "structureGrid")->set_structures(payloads);
  StructureScene* scene =
      named<StructureGrid>(w, "structureGrid")->cards()[0]->structure_view()->scene_obj();
  SceneSnapshot edit = scene->snapshot();
  edit.positions[5].x += 17.5;
  edit.positions[6].y -= 9.25;
  edit.sequence[6] = 'T';
  edit.hard = {{4, 7}};
  edit.annotations = {{5, 6}};
  scene->restore(edit);
  named<StructureGrid>(w, "structureGrid")->cards()[0]->set_selected(true);
  named<StructureGrid>(w, "structureGrid")->cards()[1]->set_selected(false);
  named<QLineEdit>(w, "sequenceEdit")->setText(QStringLiteral("GCGCAAAAGCGC"));
  w.hard_constraints() = {{0, 11}};
}

TEST_F(SessionWindowTest, ASavedSessionOpensInANewWindowAsItWasSaved) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("work"));
  Session saved;
  {
    MainWindow w;
    show_edited_cards(w);
    w.menus()->ask_save_path = [&](const QString&, const QString&, const QString&) { return path; };
    w.menus()->save_session_action()->trigger();
    saved = capture_session(w);
    EXPECT_EQ(named<StructureGrid>(w, "structureGrid")
                  ->cards()[0]
                  ->structure_view()
                  ->scene_obj()
                  ->hard_constraints(),
              (std::vector<PairKey>{{4, 7}}));
  }
  ASSERT_TRUE(QFile::exists(path + QStringLiteral(".tessarin")));
  MainWindow w2;
  w2.menus()->ask_open_path = [&](const QString&, const QString&) {
    return path + QStringLiteral(".tessarin");
  };
  w2.menus()->open_session_action()->trigger();
  const Session reopened = capture_session(w2);
  expect_same_window(reopened, saved);
  ASSERT_EQ(named<StructureGrid>(w2, "structureGrid")->cards().size(), 2u);
  StructureScene* scene =
      named<StructureGrid>(w2, "structureGrid")->cards()[0]->structure_view()->scene_obj();
  EXPECT_EQ(scene->current_sequence(), "GCGCAATAGCGC");
  EXPECT_EQ(scene->annotations(), (std::vector<PairKey>{{5, 6}}));
  EXPECT_EQ(scene->hard_constraints(), (std::vector<PairKey>{{4, 7}}));
  EXPECT_TRUE(named<StructureGrid>(w2, "structureGrid")->cards()[0]->is_selected());
  EXPECT_FALSE(named<StructureGrid>(w2, "structureGrid")->cards()[1]->is_selected());
  EXPECT_EQ(w2.hard_constraints(), (std::set<PairKey>{{0, 11}}));

  // A damaged file leaves the window as it was and says why.
  const QString bad = dir.filePath(QStringLiteral("bad.tessarin"));
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  const std::string text = session_to_text(saved);
  f.write(QByteArray::fromStdString(text.substr(0, text.size() - 40)));
  f.close();
  w2.menus()->ask_open_path = [&](const QString&, const QString&) { return bad; };
  BoxWatcher boxes;
  w2.menus()->open_session_action()->trigger();
  ASSERT_TRUE(testing::spin_until([&] { return !boxes.texts.empty(); }, 5000));
  EXPECT_TRUE(boxes.texts[0].contains("not valid JSON")) << boxes.texts[0].toStdString();
  EXPECT_EQ(session_to_text(capture_session(w2)), session_to_text(reopened));
}

// What a drawing shows: every base, then the "5'" and "3'" tag centres when it has tags.
std::vector<Point2D> drawn_points(const StructureScene& scene) {
  std::vector<Point2D> out = scene.current_positions();
  if (const auto tags = scene.current_terminus_positions()) {
    out.push_back(tags->first);
    out.push_back(tags->second);
  }
  return out;
}

// Per card, per base: drawn as an outline (no letter).
std::vector<std::vector<bool>> outline_style(const StructureGrid& grid) {
  std::vector<std::vector<bool>> out;
  for (const StructureCard* card : grid.cards()) {
    out.emplace_back();
    for (const NucleotideItem* item : card->structure_view()->scene_obj()->nucleotide_items())
      out.back().push_back(item->outline_only());
  }
  return out;
}

ZoomDialog* zoom_of(StructureCard* card) {
  card->open_zoom_dialog();
  return qobject_cast<ZoomDialog*>(card->zoom_dialog.data());
}

const std::vector<StructurePayload> THREE_CARDS = {
    {.sequence = "GCGCAAAAGCGC", .dot_bracket = "((((....))))", .title = "MFE"},
    {.sequence = "GACGACTTAGCATCAGGTCGTC",
     .dot_bracket = "((((((..........))))))",
     .title = "Hairpin 2",
     .dg_kcal_mol = -3.5},
    {.sequence = "GCGCAAAAGCGC", .dot_bracket = "............", .title = "Open"}};

// A base dragged in card 2's zoom window and saved to the card; the session saved, and opened
// in a new window: the zoom window draws every base and both tags where they were saved, and
// every thumbnail has the same points and the same letter style as before.
TEST_F(SessionWindowTest, ABaseDraggedInTheZoomWindowComesBackWhereItWasSaved) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("dragged.tessarin"));
  std::vector<Point2D> zoom_saved;
  std::vector<std::vector<Point2D>> thumbnails;
  std::vector<std::vector<bool>> style;
  Session written;
  {
    MainWindow w;
    auto* grid = named<StructureGrid>(w, "structureGrid");
    grid->set_structures(THREE_CARDS);
    ZoomDialog* zoom = zoom_of(grid->cards()[1]);
    ASSERT_NE(zoom, nullptr);
    NucleotideItem* base = zoom->scene()->nucleotide_items()[10];
    base->setPos(base->pos() + QPointF(140.0, -95.0));
    ASSERT_TRUE(zoom->save_edits());
    zoom_saved = drawn_points(*zoom->scene());
    ASSERT_EQ(zoom_saved.size(), 24u);
    zoom->close();
    for (const StructureCard* card : grid->cards())
      thumbnails.push_back(drawn_points(*card->structure_view()->scene_obj()));
    style = outline_style(*grid);
    written = capture_session(w);
    write_session_file(written, path);
  }
  MainWindow w2;
  w2.menus()->ask_open_path = [&](const QString&, const QString&) { return path; };
  w2.menus()->open_session_action()->trigger();
  auto* grid = named<StructureGrid>(w2, "structureGrid");
  ASSERT_EQ(grid->cards().size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    expect_near(drawn_points(*grid->cards()[k]->structure_view()->scene_obj()), thumbnails[k]);
  }
  EXPECT_EQ(outline_style(*grid), style);
  ZoomDialog* zoom = zoom_of(grid->cards()[1]);
  ASSERT_NE(zoom, nullptr);
  expect_near(drawn_points(*zoom->scene()), zoom_saved);
  // Saved again unchanged, the window writes the same session.
  zoom->close();
  EXPECT_EQ(session_to_text(capture_session(w2)), session_to_text(written));
}

// A session written by the first format (the thumbnail's points as the card's layout, the tags
// of the zoom window it was saved from) opens with the zoom window's tags beside the chain ends
// and the drawing spread over the window, not shrunk into a corner.
TEST_F(SessionWindowTest, AFirstFormatSessionWithMixedFramesOpensWithTagsAtTheEnds) {
  Session old;
  {
    MainWindow w;
    auto* grid = named<StructureGrid>(w, "structureGrid");
    grid->set_structures(THREE_CARDS);
    ZoomDialog* zoom = zoom_of(grid->cards()[1]);
    ASSERT_NE(zoom, nullptr);
    ASSERT_TRUE(zoom->save_edits());
    zoom->close();
    old = capture_session(w);
  }
  // As the first format wrote it: the card's positions beside the zoom window's tags.
  SessionCard& card = old.cards[1];
  ASSERT_TRUE(card.scene && card.payload.terminus_positions && !card.scene->terminus);
  card.payload.layout_override = card.scene->positions;
  card.payload.layout_frame.reset();
  std::string text = session_to_text(old);
  const auto at = text.find("\"version\": 2");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 12, "\"version\": 1");

  MainWindow w2;
  apply_session(w2, session_from_text(text));
  ZoomDialog* zoom = zoom_of(named<StructureGrid>(w2, "structureGrid")->cards()[1]);
  ASSERT_NE(zoom, nullptr);
  const StructureScene& scene = *zoom->scene();
  const auto bases = scene.current_positions();
  const auto tags = scene.current_terminus_positions();
  ASSERT_TRUE(tags.has_value());
  const auto apart = [](const Point2D& a, const Point2D& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
  };
  EXPECT_LT(apart(tags->first, bases.front()), 80.0);
  EXPECT_LT(apart(tags->second, bases.back()), 80.0);
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (const Point2D& p : bases) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  // Centred in the window at a readable size (the stored layout is scaled at most twofold).
  EXPECT_GT(std::max(right - left, bottom - top), 0.3 * scene.card_width());
  EXPECT_NEAR((left + right) / 2.0, scene.card_width() / 2.0, 0.1 * scene.card_width());
  EXPECT_NEAR((top + bottom) / 2.0, scene.card_height() / 2.0, 0.1 * scene.card_height());
  zoom->close();
}

TEST_F(SessionWindowTest, StructureFilesOpenAsCardsAndExportInEachFormat) {
  QTemporaryDir dir;
  const QString ct = dir.filePath(QStringLiteral("in.ct"));
  QFile f(ct);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(write_ct({{"hp", "GCGCAAAAGCGC", "((((....))))", -1.0},
                    {"open", "ACGTACGT", "........", std::nullopt}})
              .c_str());
  f.close();
  MainWindow w;
  named<QComboBox>(w, "engineCombo")
      ->setCurrentIndex(named<QComboBox>(w, "engineCombo")->findData(QStringLiteral("viennarna")));
  w.menus()->ask_open_path = [&](const QString&, const QString&) { return ct; };
  w.menus()->open_structures_action()->trigger();
  const auto cards = named<StructureGrid>(w, "structureGrid")->cards();
  ASSERT_EQ(cards.size(), 2u);
  const StructurePayload first = *cards[0]->structure_view()->payload();
  EXPECT_EQ(first.dot_bracket, "((((....))))");
  EXPECT_EQ(first.title, "hp");
  // Evaluated by the engine's model, not the file's -1.00.
  EXPECT_LT(first.dg_kcal_mol, -2.0);

  named<StructureGrid>(w, "structureGrid")->select_all();
  for (const QString& filter :
       {QStringLiteral("Connectivity table (*.ct)"), QStringLiteral("BPSEQ (*.bpseq)"),
        QStringLiteral("Dot-bracket FASTA (*.db *.dbn *.fa *.fasta *.vienna)")}) {
    const QString target = dir.filePath(QStringLiteral("out"));
    w.menus()->ask_save_path_and_filter = [&](const QString&, const QString&, const QString&) {
      return std::make_pair(target, filter);
    };
    w.menus()->export_structures_action()->trigger();
    const QString written = w.statusBar()->currentMessage().section(QStringLiteral(" to "), 1);
    SCOPED_TRACE(written.toStdString());
    ASSERT_TRUE(QFile::exists(written));
    const std::vector<StructurePayload> back =
        open_structure_file(written, {.engine_key = "seqfold"});
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].sequence, "GCGCAAAAGCGC");
    EXPECT_EQ(back[0].dot_bracket, "((((....))))");
    EXPECT_DOUBLE_EQ(back[0].dg_kcal_mol, first.dg_kcal_mol);
    EXPECT_EQ(back[1].dot_bracket, "........");
  }

  // An unbalanced file is refused with its line, and the cards stay.
  const QString bad = dir.filePath(QStringLiteral("bad.db"));
  QFile b(bad);
  ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  b.write(">x\nGGAAACC\n(((...)\n");
  b.close();
  w.menus()->ask_open_path = [&](const QString&, const QString&) { return bad; };
  BoxWatcher boxes;
  w.menus()->open_structures_action()->trigger();
  ASSERT_TRUE(testing::spin_until([&] { return !boxes.texts.empty(); }, 5000));
  EXPECT_TRUE(boxes.texts[0].contains("bad.db: line 3: unbalanced '(' at position 2"))
      << boxes.texts[0].toStdString();
  EXPECT_EQ(named<StructureGrid>(w, "structureGrid")->cards().size(), 2u);
}

}  // namespace
}  // namespace coilwork::gui
