#pragma once
// The application's top-level window.
#include <QMainWindow>
#include <QString>

class QLineEdit;

namespace coilwork::gui {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(const QString& initial_sequence, QWidget* parent = nullptr);
  QLineEdit* sequence_edit() const { return sequence_edit_; }

 private:
  QLineEdit* sequence_edit_ = nullptr;
};

}  // namespace coilwork::gui
