// The workspace's selection rounds: two read files counted, clustered and folded on the worker
// thread, family headers and cards with reads per million and enrichment, re-sorting without
// a new run, and the panel's settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "../../batch/fixtures.hpp"
#include "coilwork/gui/batch_view/batch_view.hpp"
#include "gui_test_support.hpp"

using namespace coilwork::gui;
using coilwork::gui::testing::ensure_app;
using coilwork::gui::testing::spin_until;

namespace {

const std::string RISING = "GGATCCTAGCATCGATCGGATCAGTACGATCAGT";
const std::string RISING_MUTANT = "GGATCCTAGCATCGATCGGTTCAGTACGATCAGT";
const std::string FLAT = "TTTACGGACTAGCGGCATTACGACTAGGCATCCA";

// `n` reads of each sequence, between the primers AAAA and CCCC.
std::string reads(const std::vector<std::pair<std::string, int>>& counts) {
  std::string out;
  for (const auto& [seq, n] : counts)
    for (int i = 0; i < n; ++i) {
      const std::string read = "AAAA" + seq + "CCCC";
      out += "@r\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n";
    }
  return out;
}

std::vector<std::string> family_order(const BatchView& view) {
  std::vector<std::string> out;
  for (BatchCard* card : view.cards())
    if (out.empty() || out.back() != card->item().sequence.substr(0, 6))
      out.push_back(card->item().sequence.substr(0, 6));
  return out;
}

}  // namespace

TEST(SelectionRounds, CountClusterFoldAndResort) {
  ensure_app();
  batch_test::TempDir dir;
  const std::string r1 =
      dir.write("r1.fastq", reads({{RISING, 2}, {RISING_MUTANT, 1}, {FLAT, 20}}));
  const std::string r2 =
      dir.write("r2.fastq", reads({{RISING, 30}, {RISING_MUTANT, 8}, {FLAT, 12}}));

  BatchView view;
  view.resize(1200, 800);
  view.show();
  EXPECT_FALSE(view.fold_rounds());  // nothing listed
  EXPECT_FALSE(view.fold_rounds_button()->isEnabled());
  view.engine_box()->setCurrentIndex(view.engine_box()->findData(QStringLiteral("seqfold")));
  view.set_rounds({QString::fromStdString(r1), QString::fromStdString(r2)});
  EXPECT_TRUE(view.fold_rounds_button()->isEnabled());
  view.trim_5_edit()->setText(QStringLiteral("aaaa"));
  view.trim_3_edit()->setText(QStringLiteral("CCCC"));
  view.top_box()->setValue(1);

  const coilwork::batch::SelexSettings s = view.selex_settings();
  EXPECT_EQ(s.trim_5, "aaaa");
  EXPECT_FALSE(s.min_quality.has_value());  // "off" until set
  EXPECT_TRUE(s.cluster);
  EXPECT_EQ(s.max_distance, 7);
  EXPECT_EQ(s.top, 1);

  ASSERT_TRUE(view.fold_rounds());
  ASSERT_TRUE(spin_until([&] { return !view.is_running(); }, 60000));
  // Two families, one card each (the top sequence), the one with more reads first.
  ASSERT_EQ(view.cards().size(), 2u);
  const coilwork::batch::BatchItem& top = view.cards()[0]->item();
  EXPECT_EQ(top.sequence, RISING);
  EXPECT_EQ(top.name, "F1-1");
  ASSERT_TRUE(top.reads.has_value());
  EXPECT_EQ(top.reads->counts, (std::vector<long long>{2, 30}));
  const auto* line = view.cards()[0]->findChild<QLabel*>(QStringLiteral("readsLine"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().contains(QStringLiteral("RPM"))) << line->text().toStdString();
  EXPECT_TRUE(line->text().contains(QStringLiteral("enrichment ×")));
  bool header_found = false;
  for (QLabel* label : view.body()->findChildren<QLabel*>())
    header_found |= label->text().contains(QStringLiteral("1 of 2 sequences"));
  EXPECT_TRUE(header_found);

  EXPECT_EQ(family_order(view), (std::vector<std::string>{"GGATCC", "TTTACG"}));
}

TEST(SelectionRounds, EnrichmentOrderDiffersFromAbundance) {
  ensure_app();
  batch_test::TempDir dir;
  const std::string r1 = dir.write("a.fastq", reads({{RISING, 1}, {FLAT, 40}}));
  const std::string r2 = dir.write("b.fastq", reads({{RISING, 10}, {FLAT, 40}}));
  BatchView view;
  view.resize(1200, 800);
  view.show();
  view.engine_box()->setCurrentIndex(view.engine_box()->findData(QStringLiteral("seqfold")));
  view.set_rounds({QString::fromStdString(r1), QString::fromStdString(r2)});
  view.trim_5_edit()->setText(QStringLiteral("AAAA"));
  view.trim_3_edit()->setText(QStringLiteral("CCCC"));
  ASSERT_TRUE(view.fold_rounds());
  ASSERT_TRUE(spin_until([&] { return !view.is_running(); }, 60000));
  EXPECT_EQ(family_order(view), (std::vector<std::string>{"TTTACG", "GGATCC"}));
  view.sort_box()->setCurrentIndex(view.sort_box()->findData(QStringLiteral("enrichment")));
  spin_until([&] { return view.cards().size() == 2; }, 5000);  // the cards come a turn later
  EXPECT_EQ(family_order(view), (std::vector<std::string>{"GGATCC", "TTTACG"}));
  view.sort_box()->setCurrentIndex(view.sort_box()->findData(QStringLiteral("abundance")));
  spin_until([&] { return view.cards().size() == 2; }, 5000);
  EXPECT_EQ(family_order(view), (std::vector<std::string>{"TTTACG", "GGATCC"}));

  // A run whose primers match nothing is refused with a message and keeps the cards.
  view.trim_5_edit()->setText(QStringLiteral("GGGGGGGG"));
  coilwork::gui::testing::BoxWatcher boxes;
  ASSERT_TRUE(view.fold_rounds());
  ASSERT_TRUE(spin_until([&] { return !view.is_running(); }, 60000));
  spin_until([&] { return !boxes.texts.empty(); }, 2000);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("no reads left")));
  EXPECT_EQ(view.cards().size(), 2u);
}
