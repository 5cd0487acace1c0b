// The main window's follow-ups on its cards: the zoom re-fold (forced pairs, quadruplex cards,
// plain re-folds, bad sequences), the hints after a quadsalt fold, and, through the real
// window, pairs and base edits drawn on cards reaching the counter, the status bar and the
// next re-fold, and the G-quadruplex viewer's availability.
#include "coilwork/gui/main_window/card_edits.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "coilwork/g4/gquad_motifs.hpp"
#include "coilwork/gui/app/slider_field.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/main_window/menus.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "coilwork/gui/structure/zoom_dialog.hpp"
#include "gui_test_support.hpp"
#include "structure/edit_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::named;

constexpr const char* TBA = "GGTTGGTGTGGTTGG";

const ConditionValues BUFFER{.temp_c = 25.0, .na_m = 0.1, .mg_m = 0.0, .k_m = 0.005, .ca_m = 0.0};

FoldRunSettings settings_for(const std::string& key) {
  FoldRunSettings s;
  s.engine_key = key;
  s.show_position_ticks = true;
  return s;
}

// Services whose forced-pair fold records its call and returns a fixed answer.
struct Recorded {
  std::vector<std::vector<std::pair<int, int>>> forced_calls;
  std::vector<std::string> nucleic_types;
  FoldServices services() {
    FoldServices s = default_fold_services();
    s.forced_pair_fold = [this](const std::string& seq, const ConditionValues&,
                                const std::string& nucleic_type, bool,
                                const std::vector<std::pair<int, int>>& pairs) {
      forced_calls.push_back(pairs);
      nucleic_types.push_back(nucleic_type);
      return ForcedPairFold{seq, std::string(seq.size() - 4, '.') + "(..)", -1.25};
    };
    return s;
  }
};

TEST(ZoomRefold, ForcedPairsGoToTheForcedFoldWhateverTheEngine) {
  for (const char* key : {"quadsalt", "seqfold", "viennarna"}) {
    SCOPED_TRACE(key);
    Recorded rec;
    const std::vector<std::pair<int, int>> pairs{{1, 12}, {2, 11}};
    const auto p = zoom_refold("GCGCAAAAGCGCU", "hairpin", "flat", pairs, BUFFER, settings_for(key),
                               rec.services());
    ASSERT_TRUE(p);
    ASSERT_EQ(rec.forced_calls.size(), 1u);
    EXPECT_EQ(rec.forced_calls[0], pairs);
    EXPECT_EQ(rec.nucleic_types[0], "rna");  // the edited text holds a U
    EXPECT_EQ(p->title, "Re-fold  [2 forced pair(s), ViennaRNA]");
    EXPECT_EQ(p->engine_name, std::string(key) + "+forced");
    EXPECT_EQ(p->dg_kcal_mol, -1.25);
    EXPECT_EQ(p->category, "hairpin");
    EXPECT_EQ(p->view_mode, "flat");
    EXPECT_TRUE(p->show_position_ticks);
    EXPECT_EQ(p->k_m, BUFFER.k_m);
    EXPECT_FALSE(p->boltzmann_probability);
  }
}

TEST(ZoomRefold, ForcedPairsHoldWhereAQuadruplexWouldCoverThem) {
  // With the quadruplex model on, TBA's quadruplex covers G1 and the pair G1·T13 would be
  // reported infeasible; the pair can form, so the fold holds it.
  const ConditionValues k_buffer{.temp_c = 25.0, .na_m = 0.1, .mg_m = 0.0, .k_m = 0.1};
  const auto p = zoom_refold(TBA, "hairpin", "", {{1, 13}}, k_buffer, settings_for("quadsalt"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dot_bracket[0], '(') << p->dot_bracket;
  EXPECT_EQ(p->dot_bracket[12], ')') << p->dot_bracket;
  // Crossing pairs still have no joint fold.
  try {
    zoom_refold("GCGCAAAAGCGCAAAAGCGC", "hairpin", "", {{1, 12}, {5, 20}}, k_buffer,
                settings_for("quadsalt"));
    FAIL() << "crossing pairs folded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the requested forced pairs have no valid joint fold (they may cross each other or "
              "be too close together)");
  }
}

TEST(ZoomRefold, PlainAndQuadruplexRefolds) {
  struct Case {
    const char* key;
    const char* sequence;
    const char* category;
    const char* title;
    bool g4_marks;
  };
  const std::vector<Case> cases{
      // At 5 mM K+ the global minimum of TBA need not be a quadruplex; a quadruplex card stays one.
      {"quadsalt", TBA, "g4", "Re-fold  [quadsalt, G4]", true},
      {"quadsalt", "GCGCAAAAGCGC", "hairpin", "Re-fold  [quadsalt]", false},
      {"seqfold", "GCGCAAAAGCGC", "g4", "Re-fold  [seqfold]", false},
      // No key selected: the default engine.
      {"", "GCGCAAAAGCGC", "", "Re-fold  [quadsalt]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto p = zoom_refold(c.sequence, c.category, "", {}, BUFFER, settings_for(c.key));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->title, c.title);
    EXPECT_EQ(p->sequence, c.sequence);
    EXPECT_EQ(p->dot_bracket.size(), p->sequence.size());
    EXPECT_EQ(has_g4_marks(p->dot_bracket), c.g4_marks);
    EXPECT_EQ(p->category, c.g4_marks ? "g4" : "hairpin");
    EXPECT_EQ(p->view_mode, "oblique");
    EXPECT_EQ(p->engine_name, *c.key ? c.key : DEFAULT_ENGINE_KEY);
    EXPECT_EQ(p->temp_c, BUFFER.temp_c);
  }
}

TEST(ZoomRefold, BadEditedSequenceIsRaised) {
  try {
    zoom_refold("ACGZ", "hairpin", "oblique", {}, BUFFER, settings_for("quadsalt"));
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("bad edited sequence: ", 0), 0u) << e.what();
  }
}

FoldResult result(const std::string& sequence, const std::string& dot, bool with_motifs) {
  return FoldResult({.sequence = sequence,
                     .temp_c = 25.0,
                     .dg_kcal_mol = -2.0,
                     .dot_bracket = dot,
                     .engine_name = "quadsalt",
                     .g4_motifs = with_motifs ? find_g4_motifs(sequence) : std::vector<G4Motif>{}});
}

TEST(FoldHint, Table) {
  // 3 leading pairs around a 12-nt loop: the scaffold view.
  const std::string scaffold_seq = "GCGAAAAAAAAAAAACGC";
  const std::string scaffold_dot = "(((............)))";
  const std::string g4_seq = "AAGGGTTGGGTTGGGTTGGGAA";
  const std::string hairpin_dot = "......................";
  ASSERT_FALSE(find_g4_motifs(g4_seq).empty());
  struct Case {
    const char* name;
    FoldResult mfe;
    std::string key;
    bool loose;
    double k_m;
    std::optional<std::string> hint;
  };
  const std::string tiers = find_g4_motifs(g4_seq).front().tier;
  const std::vector<Case> cases{
      {"scaffold without motifs", result(scaffold_seq, scaffold_dot, false), "quadsalt", false, 0.1,
       "Note: quadsalt kept the SELEX scaffold view (single large loop). Tick \"Loose scaffold "
       "(SELEX)\" and re-fold to see the m-fold-level fold. The 12-nt unpaired loop may hide an "
       "internal hairpin in loose mode."},
      {"scaffold loop too short", result("GCGAAAAAACGC", "(((......)))", false), "quadsalt", false,
       0.1, std::nullopt},
      {"one leading pair only", result("GAAAAAAAAAAAAC", "(............)", false), "quadsalt",
       false, 0.1, std::nullopt},
      {"loose scaffold on, no motifs", result(scaffold_seq, scaffold_dot, false), "quadsalt", true,
       0.1, std::nullopt},
      {"motifs lose at low K+", result(g4_seq, hairpin_dot, true), "quadsalt", true, 0.005,
       "Note: this sequence has 1 G-quad motif(s) (" + tiers +
           " tier) but the hairpin is more stable in the current MFE. Current [K+] = 5.0 mM is "
           "below the 50-150 mM range typical for G-quad stabilization; raise [K+] and re-fold."},
      {"motifs lose at high K+", result(g4_seq, hairpin_dot, true), "quadsalt", true, 0.1,
       "Note: this sequence has 1 G-quad motif(s) (" + tiers +
           " tier) but the hairpin is more stable in the current MFE. The G-quad candidate loses "
           "to the hairpin on raw delta-G at the current ionic conditions; try increasing [K+]."},
      {"quadruplex drawn", result(g4_seq, "..+++..+++..+++..+++..", true), "quadsalt", true, 0.1,
       std::nullopt},
      {"other engine", result(g4_seq, hairpin_dot, true), "viennarna", true, 0.005, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_hint(c.mfe, c.key, c.loose, c.k_m), c.hint) << c.name;
  }
}

// ---- Through the real window --------------------------------------------------------------

void wait_for_fold(const MainWindow& w) {
  ASSERT_TRUE(testing::spin_until([&] { return !w.fold_running(); }, 180000));
}

class CardEditsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_app();
    ZoomDialog::set_nonstandard_warning_suppressed(true);
    window = std::make_unique<MainWindow>();
    window->resize(1400, 950);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override { ZoomDialog::set_nonstandard_warning_suppressed(false); }

  void fold(const QString& sequence, double k_m) {
    named<SliderField>(*window, "kField")->setValue(k_m);
    named<QLineEdit>(*window, "sequenceEdit")->clear();
    QTest::keyClicks(named<QLineEdit>(*window, "sequenceEdit"), sequence);
    QTest::mouseClick(named<QPushButton>(*window, "foldButton"), Qt::LeftButton);
    wait_for_fold(*window);
  }
  void refold() {
    QTest::mouseClick(named<QPushButton>(*window, "refoldButton"), Qt::LeftButton);
    wait_for_fold(*window);
  }
  StructureCard* card(std::size_t k) const {
    return named<StructureGrid>(*window, "structureGrid")->cards().at(k);
  }
  // Draws a hard-constraint pair on a card with the context menu's "Add base pair" entry and
  // two clicks.
  void draw_hard_pair(StructureCard* c, int a, int b) {
    StructureView* view = c->structure_view();
    view->scene_obj()->start_pair_from(a, KIND_HARD_CONSTRAINT);
    testing::click_base(view, view->scene_obj(), b);
  }
  QString status() const { return window->statusBar()->currentMessage(); }

  std::unique_ptr<MainWindow> window;
};

TEST_F(CardEditsWindowTest, ConstraintsCounterStatusAndRefold) {
  // A hairpin, then a tail that could close a small second hairpin G(14)·C(19).
  const QString sequence = "GCGCAAAAGCGCTTGAAAACAA";
  fold(sequence, 0.005);
  ASSERT_FALSE(named<StructureGrid>(*window, "structureGrid")->cards().empty());
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->text(), "HC: 0");
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->toolTip(),
            "No hard-constraint pairs are active.");

  StructureCard* first = card(0);
  ASSERT_EQ(first->structure_view()->payload()->dot_bracket[14], '.');
  draw_hard_pair(first, 19, 14);
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->text(), "HC: 1");
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->toolTip(),
            "1 hard-constraint pair(s): (15,20)");
  EXPECT_EQ(status(), "Hard constraint added: (15,20). Click Re-fold to apply.");

  first->structure_view()->scene_obj()->start_pair_from(12, KIND_ANNOTATION);
  testing::click_base(first->structure_view(), first->structure_view()->scene_obj(), 21);
  EXPECT_EQ(status(), "Annotation pair added (visual only): (13,22).");
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->text(), "HC: 1");

  testing::when_modal([](QWidget* w) {
    auto* d = qobject_cast<QInputDialog*>(w);
    d->setTextValue("t");
    d->accept();
  });
  first->structure_view()->scene_obj()->request_edit_base(
      first->structure_view()->scene_obj()->nucleotide_items()[16]);
  EXPECT_EQ(status(), "Edited base at position 17: A → T. Click Re-fold to apply.");

  // Clearing forgets the set, but the lines still drawn on the card are collected again.
  window->menus()->clear_constraints_action()->trigger();
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->text(), "HC: 0");
  EXPECT_EQ(status(), "Hard constraints cleared. Click Re-fold to apply.");
  refold();
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->text(), "HC: 1");
  EXPECT_EQ(named<QLineEdit>(*window, "sequenceEdit")->text(), "GCGCAAAAGCGCTTGATAACAA");
  const auto mfe = card(0)->structure_view()->payload();
  EXPECT_EQ(mfe->sequence, "GCGCAAAAGCGCTTGATAACAA");
  EXPECT_EQ(mfe->dot_bracket[14], '(') << mfe->dot_bracket;
  EXPECT_EQ(mfe->dot_bracket[19], ')') << mfe->dot_bracket;

  // A plain Fold starts afresh.
  fold(sequence, 0.005);
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->text(), "HC: 0");
}

TEST_F(CardEditsWindowTest, ZoomRefoldAndSavedEditsStayConnected) {
  fold("GCGCAAAAGCGC", 0.005);
  StructureCard* first = card(0);
  ASSERT_TRUE(first->zoom_refold_fn);
  first->open_zoom_dialog();
  auto* zoom = qobject_cast<ZoomDialog*>(first->zoom_dialog.data());
  ASSERT_NE(zoom, nullptr);
  EXPECT_TRUE(zoom->refold_button()->isVisible());
  zoom->scene()->insert_base(12, "A");
  zoom->refold_button()->click();
  EXPECT_EQ(zoom->scene()->current_sequence(), "GCGCAAAAGCGCA");
  EXPECT_TRUE(zoom->title_label()->text().endsWith("  (re-folded)"));
  zoom->save_button()->click();
  EXPECT_EQ(first->structure_view()->payload()->sequence, "GCGCAAAAGCGCA");
  // The card's new scene reports to the window.
  draw_hard_pair(first, 0, 11);
  EXPECT_EQ(named<QLabel>(*window, "hardConstraintLabel")->text(), "HC: 1");
  zoom->close();
}

TEST_F(CardEditsWindowTest, CardHeaderFollowsTheStructureSavedFromZoom) {
  fold("GGGAAACCCTTTTTGCGCAAAAGCGC", 0.005);
  StructureCard* first = card(0);
  const QString fold_energy = first->energy_label()->text();
  ASSERT_TRUE(fold_energy.contains("P~")) << fold_energy.toStdString();

  // A re-fold saved from the zoom window: its title and energy, no probability of the old fold.
  first->open_zoom_dialog();
  auto* zoom = qobject_cast<ZoomDialog*>(first->zoom_dialog.data());
  ASSERT_NE(zoom, nullptr);
  zoom->scene()->insert_base(0, "C");
  zoom->scene()->insert_base(27, "G");
  zoom->refold_button()->click();
  const StructurePayload refolded = zoom->current_payload();
  ASSERT_EQ(refolded.sequence, "CGGGAAACCCTTTTTGCGCAAAAGCGCG");
  zoom->save_button()->click();
  EXPECT_EQ(first->title_label()->text(), zoom->title_label()->text());
  EXPECT_TRUE(first->title_label()->text().endsWith("(re-folded)"));
  EXPECT_EQ(first->title_label()->toolTip(), first->title_label()->text());
  EXPECT_EQ(first->energy_label()->text(),
            QString::fromStdString(fmt::format("ΔG = {:+.2f} kcal/mol", refolded.dg_kcal_mol)));

  // Edits saved without a re-fold: the energy is marked as the fold's, not the drawing's.
  zoom->scene()->insert_base(0, "T");
  zoom->save_button()->click();
  EXPECT_EQ(first->energy_label()->text(),
            QString::fromStdString(fmt::format(
                "Edited — ΔG not re-computed (fold: {:+.2f} kcal/mol)", refolded.dg_kcal_mol)));
  EXPECT_TRUE(first->structure_view()->payload()->edited);
  zoom->close();
}

TEST_F(CardEditsWindowTest, RefoldFoldsANewlyTypedSequenceNotCardOnes) {
  fold("GCGCAAAAGCGC", 0.005);
  auto* box = named<QLineEdit>(*window, "sequenceEdit");
  box->clear();
  QTest::keyClicks(box, "GGGGAAAACCCCA");
  refold();
  EXPECT_EQ(box->text(), "GGGGAAAACCCCA");
  EXPECT_EQ(card(0)->structure_view()->payload()->sequence, "GGGGAAAACCCCA");
}

TEST_F(CardEditsWindowTest, PastedFastaRecordKeepsItsNameAndDropsItsHeader) {
  auto* box = named<QLineEdit>(*window, "sequenceEdit");
  // With line breaks, and as a line edit may flatten them to spaces.
  for (const char* record :
       {">apt7 selected round 5\nGCGCAAAA\nGCGC\n", ">apt7 selected round 5 GCGCAAAA GCGC"}) {
    SCOPED_TRACE(record);
    window->set_fold_name({});
    box->selectAll();
    QApplication::clipboard()->setText(QString::fromLatin1(record));
    box->paste();
    EXPECT_EQ(box->text(), "GCGCAAAAGCGC");
    EXPECT_EQ(window->fold_name(), "apt7");
    EXPECT_TRUE(window->windowTitle().startsWith("apt7 — ")) << window->windowTitle().toStdString();
    EXPECT_EQ(status(), "FASTA header dropped; the fold is named \"apt7\".");
  }
  QTest::mouseClick(named<QPushButton>(*window, "foldButton"), Qt::LeftButton);
  wait_for_fold(*window);
  EXPECT_EQ(card(0)->structure_view()->payload()->sequence, "GCGCAAAAGCGC");
}

TEST_F(CardEditsWindowTest, QuittingWithUnsavedCardEditsAsks) {
  fold("GCGCAAAAGCGC", 0.005);
  // A fold alone is not asked about.
  EXPECT_FALSE(window->has_unsaved_work());
  draw_hard_pair(card(0), 4, 7);
  ASSERT_TRUE(window->has_unsaved_work());

  QString asked;
  const auto answer = [&asked](QMessageBox::StandardButton button) {
    testing::when_modal([&asked, button](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      asked = box ? box->windowTitle() : QString();
      if (box) box->button(button)->click();
    });
  };
  answer(QMessageBox::Cancel);
  window->menus()->exit_action()->trigger();
  EXPECT_EQ(asked, "Quit Tessarin");
  EXPECT_TRUE(window->isVisible());

  asked.clear();
  answer(QMessageBox::Discard);
  window->menus()->exit_action()->trigger();
  EXPECT_EQ(asked, "Quit Tessarin");
  EXPECT_FALSE(window->isVisible());
}

TEST_F(CardEditsWindowTest, GQuadViewerOnlyWithAQuadruplexOnScreen) {
  fold("GCGCAAAAGCGC", 0.005);
  EXPECT_FALSE(named<QPushButton>(*window, "gquadButton")->isEnabled());
  fold(TBA, 0.1);
  bool any = false;
  for (StructureView* v : named<StructureGrid>(*window, "structureGrid")->structure_views())
    any = any || has_g4_marks(v->payload()->dot_bracket);
  ASSERT_TRUE(any);
  EXPECT_TRUE(named<QPushButton>(*window, "gquadButton")->isEnabled());
}

}  // namespace
}  // namespace coilwork::gui
