// The G-quad button: it opens the detail dialog modally for the first ticked quadruplex card (or
// the first shown one), and says so when no card holds a quadruplex.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "coilwork/gui/g4/g4_panel.hpp"
#include "coilwork/gui/main_window/main_window.hpp"
#include "coilwork/gui/structure/structure_grid.hpp"
#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::named;

StructurePayload card(const std::string& title, const std::string& seq, const std::string& db) {
  StructurePayload p;
  p.title = title;
  p.sequence = seq;
  p.dot_bracket = db;
  p.k_m = 0.1;
  p.na_m = 0.01;
  return p;
}

// Clicks the G-quad button and returns (window title, class name) of the modal window it
// opened, closing that window.
std::pair<QString, QString> open_viewer(MainWindow& window, QString* text = nullptr) {
  std::pair<QString, QString> seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    seen = {modal->windowTitle(), QString::fromLatin1(modal->metaObject()->className())};
    if (auto* box = qobject_cast<QMessageBox*>(modal); box && text) *text = box->text();
    poll.stop();
    modal->close();
  });
  poll.start();
  named<QPushButton>(window, "gquadButton")->setEnabled(true);
  named<QPushButton>(window, "gquadButton")->click();
  return seen;
}

TEST(MainWindowG4, GquadButtonOpensTheDetailDialogForTheChosenCard) {
  testing::ensure_app();
  MainWindow window;
  const std::vector<StructurePayload> payloads{
      card("hairpin", "GCGCAAAAGCGC", "((((....))))"),
      card("first G4", "GGTTGGTGTGGTTGG", "++..++...++..++"),
      card("", "GGGTGGGTGGGTGGG", "+++.+++.+++.+++"),
  };
  named<StructureGrid>(window, "structureGrid")->set_structures(payloads);
  window.refresh_gquad_availability();
  EXPECT_TRUE(named<QPushButton>(window, "gquadButton")->isEnabled());

  // Nothing ticked: the first shown card with marks.
  EXPECT_EQ(open_viewer(window), std::make_pair(QString("G-quadruplex details — first G4"),
                                                QString("coilwork::gui::G4DetailDialog")));
  // A ticked quadruplex card wins over an earlier unticked one; no title reads "structure".
  named<StructureGrid>(window, "structureGrid")->cards()[2]->set_selected(true);
  EXPECT_EQ(open_viewer(window).first, "G-quadruplex details — structure");

  named<StructureGrid>(window, "structureGrid")
      ->set_structures(std::vector<StructurePayload>{payloads[0]});
  window.refresh_gquad_availability();
  EXPECT_FALSE(named<QPushButton>(window, "gquadButton")->isEnabled());
  QString text;
  EXPECT_EQ(open_viewer(window, &text).first, "G-quadruplex details");
  EXPECT_EQ(text,
            "No G-quadruplex marks were found in the current folds.\n\nEnable the G-quad engine "
            "option (ViennaRNA or quadsalt) and re-fold a sequence with four G-runs.");
}

}  // namespace
}  // namespace coilwork::gui
