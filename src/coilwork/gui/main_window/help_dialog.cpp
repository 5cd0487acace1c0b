#include "coilwork/gui/main_window/help_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "coilwork/gui/app/assets/assets.hpp"
#include "coilwork/version.hpp"

namespace coilwork::gui {

HelpDialog::HelpDialog(const QString& title, const QString& html, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  setModal(true);
  resize(760, 620);
  auto* column = new QVBoxLayout(this);
  browser_ = new QTextBrowser(this);
  browser_->setOpenExternalLinks(true);
  browser_->setHtml(html);
  column->addWidget(browser_, 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(close_);
  column->addLayout(row);
}

QString about_html() {
  const QString name = QStringLiteral("Tessarin");
  const QString version_line =
      (QStringLiteral("DNA aptamer folding · v") + QString::fromLatin1(VERSION)).toUpper();
  return QStringLiteral(
             "<div style=\"font-family:'Inter Tight','Segoe UI',sans-serif;\">"
             "<div style=\"font-size:28pt; letter-spacing:-1px; color:%4;\">"
             "<span style=\"font-weight:500;\">%1</span>"
             "<span style=\"font-weight:800; color:%5;\">%2</span></div>"
             "<div style=\"font-family:'JetBrains Mono',Consolas,monospace; font-size:9pt; "
             "letter-spacing:1.5px; color:%6; margin-top:2px;\">%3</div>"
             "<p style=\"font-size:11pt; color:%7; margin-top:14px;\">Single-sequence and "
             "batch folding for DNA/RNA aptamer secondary-structure analysis. Engines: seqfold, "
             "ViennaRNA, <b>quadsalt</b> (Na/K/Mg/Ca DP).</p>"
             "<p style=\"font-size:10pt; color:%6; margin-top:14px;\">Identity system v1.0 "
             "· 2026</p></div>")
      .arg(name.left(4), name.mid(4), version_line.toHtmlEscaped(), QLatin1String(NAVY),
           QLatin1String(AMBER), QLatin1String(INK_MUTED), QLatin1String(INK));
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Tessarin"));
  setModal(true);
  try {
    setWindowIcon(app_icon());
  } catch (...) {
    // Without the artwork the platform's default icon stays.
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(28, 24, 28, 20);
  row->setSpacing(22);

  mark_ = new QLabel(this);
  mark_->setFixedSize(128, 128);
  try {
    mark_->setPixmap(app_pixmap(128));
  } catch (...) {}
  row->addWidget(mark_, 0, Qt::AlignTop);

  text_ = new QLabel(about_html(), this);
  text_->setTextFormat(Qt::RichText);
  text_->setWordWrap(true);
  text_->setMinimumWidth(360);
  row->addWidget(text_, 1);

  auto* column = new QVBoxLayout();
  column->addStretch(1);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(close_, 0, Qt::AlignRight);
  row->addLayout(column);
}

}  // namespace coilwork::gui
