#include "coilwork/gui/main_window.hpp"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QVBoxLayout>

#include "coilwork/version.hpp"

namespace coilwork::gui {

MainWindow::MainWindow(const QString& initial_sequence, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Tessarin — DNA aptamer folding (Tarn Lab) · v") +
                 QString::fromLatin1(VERSION));
  resize(1180, 820);
  setMinimumSize(960, 640);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* row = new QHBoxLayout();
  auto* label = new QLabel(QStringLiteral("Sequence:"), central);
  label->setMinimumWidth(70);
  sequence_edit_ = new QLineEdit(initial_sequence, central);
  QFont mono;
  mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Courier New")});
  mono.setPointSize(13);
  sequence_edit_->setFont(mono);
  sequence_edit_->setPlaceholderText(QStringLiteral("A/C/G/T (DNA) or A/C/G/U (RNA)"));
  row->addWidget(label);
  row->addWidget(sequence_edit_, 1);
  layout->addLayout(row);
  layout->addStretch(1);
  setCentralWidget(central);
  statusBar()->showMessage(QStringLiteral("Ready. Choose an input option and run folding."));
}

}  // namespace coilwork::gui
