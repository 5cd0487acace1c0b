#pragma once
// The Help menu's dialogs: a rich-text document in a 760 x 620 window whose links open in the
// system browser, and the About box with the mark, the name and the version.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTextBrowser;

namespace coilwork::gui {

class HelpDialog : public QDialog {
  Q_OBJECT
 public:
  HelpDialog(const QString& title, const QString& html, QWidget* parent = nullptr);
  QTextBrowser* browser() const { return browser_; }
  QPushButton* close_button() const { return close_; }

 private:
  QTextBrowser* browser_;
  QPushButton* close_;
};

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  QLabel* mark() const { return mark_; }
  QLabel* text() const { return text_; }
  QPushButton* close_button() const { return close_; }

 private:
  QLabel* mark_;
  QLabel* text_;
  QPushButton* close_;
};

// The About box's rich text: name, version line and the two paragraphs.
QString about_html();

}  // namespace coilwork::gui
