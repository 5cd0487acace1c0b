// The structure grid: card sizes and compact copies, the card texts, grouping and reflow on
// width changes, skipped cards, export selection, view replacement, and a rendered card.
#include "coilwork/gui/structure/structure_grid.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coilwork/g4/reference_library.hpp"
#include "gui_test_support.hpp"

using namespace coilwork::gui;

namespace {

constexpr const char* TBA_SEQUENCE = "GGTTGGTGTGGTTGG";
constexpr const char* TBA_STRUCTURE = "++..++...++..++";

StructurePayload make(const std::string& title, const std::string& sequence,
                      const std::string& dot_bracket, const std::string& category = "") {
  StructurePayload p{
      .sequence = sequence, .dot_bracket = dot_bracket, .title = title, .dg_kcal_mol = -2.5};
  p.category = category;
  return p;
}

StructurePayload hairpin(const std::string& title, const std::string& category = "hairpin") {
  return make(title, "GCGCAAAAGCGC", "((((....))))", category);
}

StructurePayload quadruplex(const std::string& title) {
  return make(title, TBA_SEQUENCE, TBA_STRUCTURE, "g4");
}

// Row and column of every card, by title.
std::map<std::string, std::pair<int, int>> cells(const StructureGrid& grid) {
  std::map<std::string, std::pair<int, int>> out;
  for (auto* card : grid.cards()) {
    const int at = grid.grid_layout()->indexOf(card);
    int row = -1, column = -1, rs = 0, cs = 0;
    if (at >= 0) grid.grid_layout()->getItemPosition(at, &row, &column, &rs, &cs);
    out[card->structure_view()->payload()->title] = {row, column};
  }
  return out;
}

// Widens the grid until its viewport is `width` wide.
void set_viewport_width(StructureGrid& grid, int width) {
  // Tall enough that no vertical scroll bar takes width away.
  const int frame = grid.width() - grid.viewport()->width();
  grid.resize(width + frame, 2400);
  coilwork::gui::testing::spin_events(10);
  ASSERT_EQ(grid.viewport()->width(), width);
}

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override { coilwork::gui::testing::ensure_app(); }
};

TEST_F(GridTest, CardsFillTheViewportsWidthBetweenTheSmallestAndLargestSize) {
  struct Case {
    int width;
    std::size_t count;
    int columns, size;
  };
  for (const Case c :
       {Case{1100, 1, 1, 520}, Case{1100, 2, 2, 517}, Case{1100, 5, 4, 244}, Case{700, 5, 2, 317},
        Case{700, 7, 2, 317}, Case{340, 3, 1, 302}, Case{200, 3, 1, 210}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(StructureGrid::column_count_for(c.width, c.count), c.columns) << c.count;
    EXPECT_EQ(StructureGrid::card_size_for(c.width, c.count), c.size) << c.count;
  }
}

TEST_F(GridTest, CompactCopiesDependOnTheNumberOfPayloads) {
  struct Case {
    std::size_t count;
  };
  for (const Case c : {Case{1}, Case{2}, Case{4}}) {
    StructureGrid grid;
    std::vector<StructurePayload> payloads;
    for (std::size_t k = 0; k < c.count; ++k) {
      auto p = hairpin("card " + std::to_string(k));
      p.show_position_ticks = true;
      p.family_color = "#ff0000";
      p.conserved_positions = {1};
      payloads.push_back(p);
    }
    grid.set_structures(payloads);
    ASSERT_EQ(grid.cards().size(), c.count);
    for (auto* view : grid.structure_views()) {
      EXPECT_EQ(view->size(), QSize(view->card_size() + 4, view->card_size() + 4));
      const bool alone = c.count == 1;
      EXPECT_EQ(view->payload()->compact, !alone);
      EXPECT_EQ(view->scene_obj()->end_label(0) != nullptr, alone);
      EXPECT_EQ(view->scene_obj()->position_ticks().size(), alone ? 2u : 0u);
      // Thumbnails drop the family colouring.
      EXPECT_EQ(view->payload()->family_color.empty(), !alone);
    }
  }
  // A lone payload is drawn from the very object given.
  StructureGrid grid;
  auto shared = std::make_shared<StructurePayload>(hairpin("alone"));
  grid.set_structures(std::vector{shared});
  EXPECT_EQ(grid.structure_views().front()->payload(), shared);
}

TEST_F(GridTest, CompactCopyCarriesTheTextsAndLeavesTheDrawingStateBehind) {
  StructurePayload p = hairpin("t");
  p.delta_from_mfe_kcal_mol = 0.4;
  p.boltzmann_probability = 0.3;
  p.cumulative_probability = 0.8;
  p.probability_note = "candidate-set estimate";
  p.engine_name = "quadsalt";
  p.temp_c = 25.0;
  p.na_m = 0.1;
  p.mg_m = 0.002;
  p.k_m = 0.005;
  p.ca_m = 0.001;
  p.show_position_ticks = true;
  p.view_mode = "flat";
  p.conserved_positions = {2};
  p.family_color = "#00ff00";
  p.layout_override = std::vector<Point2D>(12);
  p.terminus_positions = std::pair{Point2D{}, Point2D{}};
  const StructurePayload c = compact_copy(p);
  EXPECT_TRUE(c.compact);
  EXPECT_EQ(c.sequence, p.sequence);
  EXPECT_EQ(c.title, p.title);
  EXPECT_EQ(c.delta_from_mfe_kcal_mol, 0.4);
  EXPECT_EQ(c.cumulative_probability, 0.8);
  EXPECT_EQ(c.probability_note, p.probability_note);
  EXPECT_EQ(c.engine_name, "quadsalt");
  EXPECT_EQ(c.ca_m, 0.001);
  EXPECT_EQ(c.k_m, 0.005);
  EXPECT_TRUE(c.show_position_ticks);
  EXPECT_EQ(c.category, "hairpin");
  EXPECT_EQ(c.view_mode, "flat");
  EXPECT_TRUE(c.conserved_positions.empty());
  EXPECT_TRUE(c.family_color.empty());
  EXPECT_FALSE(c.layout_override.has_value());
  EXPECT_FALSE(c.terminus_positions.has_value());
}

TEST_F(GridTest, EnergyLineShowsTheCumulativeProbabilityOnlyWithAProbability) {
  struct Case {
    double dg, delta;
    std::optional<double> p, cum;
    std::string text;
  };
  const std::vector<Case> cases{
      {-3.456, 0.0, {}, {}, "ΔG = -3.46 kcal/mol"},
      {1.0, 0.125, {}, {}, "ΔG = +1.00 kcal/mol  (+0.12 above MFE)"},
      {-2.0, 0.0, 0.4567, {}, "ΔG = -2.00 kcal/mol  |  P~ 45.7%"},
      {-2.0, 0.5, 0.25, 0.755, "ΔG = -2.00 kcal/mol  (+0.50 above MFE)  |  P~ 25.0%  (cum. 75.5%)"},
      {-2.0, 0.0, {}, 0.9, "ΔG = -2.00 kcal/mol"},
  };
  for (const auto& c : cases) {
    StructurePayload p = hairpin("e");
    p.dg_kcal_mol = c.dg;
    p.delta_from_mfe_kcal_mol = c.delta;
    p.boltzmann_probability = c.p;
    p.cumulative_probability = c.cum;
    EXPECT_EQ(card_energy_text(p).toStdString(), c.text);
  }
}

TEST_F(GridTest, CardShowsHeaderNoteCheckBoxAndViewModeButtonForQuadruplexes) {
  StructureGrid grid;
  grid.set_structures(std::vector{hairpin("Hairpin"), quadruplex("G4")});
  auto* plain = grid.cards()[0];
  auto* g4 = grid.cards()[1];

  EXPECT_EQ(plain->title_label()->text(), "Hairpin");
  EXPECT_TRUE(plain->title_label()->font().bold());
  EXPECT_EQ(plain->view_mode_button(), nullptr);
  EXPECT_EQ(plain->known_note_label(), nullptr);
  EXPECT_EQ(plain->relayout_button()->text(), "Relayout");
  EXPECT_EQ(plain->export_check_box()->text(), "Select for export");
  EXPECT_EQ(plain->export_check_box()->toolTip(), "Include this structure in PPTX/PDF/PNG export");
  EXPECT_FALSE(plain->is_selected());
  EXPECT_EQ(plain->structure_view()->cursor().shape(), Qt::PointingHandCursor);

  // The thrombin-binding aptamer is in the reference library.
  const auto known = coilwork::lookup(TBA_SEQUENCE);
  ASSERT_TRUE(known.has_value());
  ASSERT_NE(g4->known_note_label(), nullptr);
  EXPECT_EQ(g4->known_note_label()->text().toStdString(), coilwork::short_label(*known));
  EXPECT_EQ(g4->known_note_label()->toolTip().toStdString(), coilwork::detail_note(*known));
  EXPECT_TRUE(g4->known_note_label()->wordWrap());

  QPushButton* mode = g4->view_mode_button();
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->text(), "Flat");
  mode->click();
  EXPECT_EQ(g4->structure_view()->payload()->view_mode, "flat");
  EXPECT_EQ(mode->text(), "3D");
  mode->click();
  EXPECT_EQ(g4->structure_view()->payload()->view_mode, "oblique");
  EXPECT_EQ(mode->text(), "Flat");
}

TEST_F(GridTest, ColumnsAndCardSizesFollowTheViewportWidth) {
  StructureGrid grid;
  grid.show();
  set_viewport_width(grid, 1100);
  std::vector<StructurePayload> payloads;
  for (int k = 0; k < 5; ++k) payloads.push_back(hairpin("h" + std::to_string(k)));
  grid.set_structures(payloads);
  EXPECT_EQ(cells(grid)["h4"], (std::pair{1, 0}));  // four columns
  const int wide = grid.cards().front()->structure_view()->card_size();

  set_viewport_width(grid, 700);
  EXPECT_EQ(grid.column_count(), 2);
  EXPECT_EQ(cells(grid)["h2"], (std::pair{1, 0}));
  EXPECT_EQ(cells(grid)["h4"], (std::pair{2, 0}));
  // Fewer columns: the cards grow into the width the grid has.
  const int grown = grid.cards().front()->structure_view()->card_size();
  EXPECT_GT(grown, wide);
  for (auto* card : grid.cards()) {
    EXPECT_EQ(card->structure_view()->card_size(), grown);
    EXPECT_EQ(card->width(), grid.cards().front()->width());
  }
  EXPECT_LE(2 * grid.cards().front()->width() + 10 + 20, 700);

  set_viewport_width(grid, 340);
  EXPECT_EQ(cells(grid)["h4"], (std::pair{4, 0}));

  // A short grid whose vertical scroll bar comes and goes keeps one column count.
  grid.resize(700 + grid.width() - grid.viewport()->width(), 300);
  coilwork::gui::testing::spin_events(10);
  EXPECT_EQ(cells(grid)["h1"].second, grid.column_count() - 1);
}

TEST_F(GridTest, GroupsFollowInReadingOrderWithTheFirstCardsGroupFirst) {
  // The first card is the MFE: its group leads, the others keep the order untagged, hairpin,
  // quadruplex, other categories; no group leaves a row half empty.
  using Cells = std::map<std::string, std::pair<int, int>>;
  struct Case {
    const char* name;
    std::vector<StructurePayload> payloads;
    Cells expected;
  };
  const std::vector<Case> cases = {
      {"quadruplex MFE",
       {quadruplex("q0"), hairpin("h0"), make("x0", "GGGAAACCC", "(((...)))", "custom"),
        hairpin("h1"), quadruplex("q1"), hairpin("h2"), hairpin("u0", "")},
       {{"q0", {0, 0}},
        {"q1", {0, 1}},
        {"u0", {1, 0}},
        {"h0", {1, 1}},
        {"h1", {2, 0}},
        {"h2", {2, 1}},
        {"x0", {3, 0}}}},
      {"hairpin MFE",
       {hairpin("h0"), quadruplex("q0"), hairpin("u0", ""), hairpin("h1"), quadruplex("q1"),
        make("x0", "GGGAAACCC", "(((...)))", "custom"), hairpin("h2")},
       {{"h0", {0, 0}},
        {"h1", {0, 1}},
        {"h2", {1, 0}},
        {"u0", {1, 1}},
        {"q0", {2, 0}},
        {"q1", {2, 1}},
        {"x0", {3, 0}}}},
      // The two cards of a quadruplex fold share a row.
      {"TBA",
       {make("MFE", TBA_SEQUENCE, TBA_STRUCTURE, ""), quadruplex("G4 #1")},
       {{"MFE", {0, 0}}, {"G4 #1", {0, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureGrid grid;
    grid.show();
    set_viewport_width(grid, 700);
    grid.set_structures(c.payloads);
    EXPECT_EQ(cells(grid), c.expected);
    // The card list keeps the order of the payloads.
    EXPECT_EQ(grid.cards()[0]->title_label()->text().toStdString(), c.payloads[0].title);
  }
}

TEST_F(GridTest, AFailingPayloadCostsOnlyItsOwnCard) {
  StructureGrid grid;
  ::testing::internal::CaptureStdout();
  grid.set_structures(
      std::vector{hairpin("good"), make("bad", "GGGG", "((.))"), hairpin("also good")});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[structure_grid] skipped card 1 (bad): sequence and dot_bracket lengths "
                     "must match\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(grid.cards().size(), 2u);
  EXPECT_EQ(grid.cards()[1]->title_label()->text(), "also good");
  EXPECT_TRUE(grid.content_widget()->updatesEnabled());
}

TEST_F(GridTest, SelectionAndClearing) {
  StructureGrid grid;
  grid.set_structures(std::vector{hairpin("a"), hairpin("b"), hairpin("c")});
  EXPECT_TRUE(grid.selected_payloads().empty());
  grid.cards()[2]->set_selected(true);
  grid.cards()[0]->export_check_box()->setChecked(true);
  auto chosen = grid.selected_payloads();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0]->title, "a");
  EXPECT_EQ(chosen[1]->title, "c");
  grid.select_all();
  EXPECT_EQ(grid.selected_payloads().size(), 3u);
  grid.clear_selection();
  EXPECT_TRUE(grid.selected_payloads().empty());

  QPointer<StructureCard> first = grid.cards()[0];
  grid.clear();
  EXPECT_TRUE(grid.cards().empty());
  EXPECT_EQ(grid.grid_layout()->count(), 0);
  coilwork::gui::testing::spin_events(5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
}

TEST_F(GridTest, SavedEditsReplaceTheDrawingAndRelayoutActsOnTheNewOne) {
  StructureGrid grid;
  grid.set_structures(std::vector{hairpin("a"), hairpin("b")});
  StructureCard* card = grid.cards()[0];
  StructureCard* applied = nullptr;
  card->zoom_apply_fn = [&](StructureCard* c) { applied = c; };
  QPointer<StructureView> old = card->structure_view();
  const int size = old->card_size();

  StructurePayload edited = make("a", "GGGAAAACCC", "(((....)))", "hairpin");
  edited.compact = true;
  card->apply_saved_payload(edited);
  EXPECT_EQ(applied, card);
  StructureView* view = card->structure_view();
  EXPECT_NE(view, old.data());
  EXPECT_EQ(view->payload()->sequence, "GGGAAAACCC");
  EXPECT_EQ(view->card_size(), size);
  EXPECT_TRUE(view->options().thumbnail);
  EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(grid.structure_views()[0], view);

  const auto computed = view->scene_obj()->current_positions();
  view->scene_obj()->nucleotide_items()[4]->setPos(0.0, 0.0);
  card->relayout_button()->click();
  EXPECT_EQ(view->scene_obj()->current_positions(), computed);
}

TEST_F(GridTest, RenderedCardsAreNotBlank) {
  // A hairpin, a three-way junction and the thrombin-binding aptamer, as on a results page.
  const std::string junction = "GGGAAGCGCTTCGGCGCAACCGGGAAACCGGAACCC";
  const std::string junction_db = "(((..((((....))))..((((....))))..)))";
  ASSERT_EQ(junction.size(), junction_db.size());
  StructureGrid grid;
  grid.resize(1120, 760);
  grid.show();
  grid.set_structures(std::vector{make("Hairpin", "GCGCTTCGGCGC", "((((....))))", "hairpin"),
                                  make("Three-way junction", junction, junction_db, "hairpin"),
                                  quadruplex("Thrombin-binding aptamer")});
  ASSERT_EQ(grid.cards().size(), 3u);
  coilwork::gui::testing::spin_events(20);

  for (auto* card : grid.cards()) {
    const QImage image = card->structure_view()->grab().toImage();
    int dark = 0, red = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.lightness() < 100) ++dark;
        if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++red;
      }
    }
    EXPECT_GT(dark, 200) << card->title_label()->text().toStdString();
    if (card->title_label()->text() == "Hairpin") EXPECT_GT(red, 20);  // Watson-Crick bonds
  }

  // Screenshots on request, for looking at the drawings.
  if (const char* dir = std::getenv("TESSARIN_SCREENSHOT_DIR")) {
    grid.grab().save(QDir(dir).filePath("structure_grid.png"));
    StructureGrid single;
    single.resize(400, 480);
    single.show();
    single.set_structures(
        std::vector{make("Three-way junction", junction, junction_db, "hairpin")});
    coilwork::gui::testing::spin_events(20);
    single.grab().save(QDir(dir).filePath("structure_card_single.png"));
  }
}

}  // namespace
