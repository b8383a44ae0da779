#include "app/details_window.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include "report/report_rendering.h"

namespace orvelta {
namespace {

// How often the time waited so far is shown anew (ms).
constexpr int kWaitingTick = 200;
// How much of each raw field is laid out when the raw fields are open (characters);
// the saved report keeps them whole.
constexpr qsizetype kShownRawCharacters = 16 * 1024;

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

QString Capped(const std::string& field) {
  const QString text = Utf8(field);
  if (text.size() <= kShownRawCharacters) return text;
  return text.left(kShownRawCharacters) +
         QStringLiteral("\n… %1 more characters, not shown here; a saved report holds them all")
             .arg(text.size() - kShownRawCharacters);
}

QPlainTextEdit* NewReadOnlyText(const char* name, QWidget* parent) {
  auto* text = new QPlainTextEdit(parent);
  text->setObjectName(name);
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  return text;
}

// Replaces the text, keeping where the reader was: the scroll position and, as far as
// the new text reaches, the selection.
void ReplaceKeepingPlace(QPlainTextEdit& edit, const QString& text) {
  if (edit.toPlainText() == text) return;
  const int scrolled = edit.verticalScrollBar()->value();
  const int horizontal = edit.horizontalScrollBar()->value();
  const QTextCursor before = edit.textCursor();
  const int anchor = before.anchor();
  const int position = before.position();
  edit.setPlainText(text);
  QTextCursor after(edit.document());
  after.setPosition(std::min<int>(anchor, text.size()));
  after.setPosition(std::min<int>(position, text.size()), QTextCursor::KeepAnchor);
  edit.setTextCursor(after);
  edit.verticalScrollBar()->setValue(scrolled);
  edit.horizontalScrollBar()->setValue(horizontal);
}

}  // namespace

DetailsWindow::DetailsWindow(QWidget* main_window) : QWidget(main_window, Qt::Window) {
  setObjectName("DetailsWindow");
  setWindowTitle(tr("Orvelta details"));
  setAttribute(Qt::WA_DeleteOnClose, false);  // kept, with its place, for the next opening

  heading_ = new QLabel(this);
  heading_->setObjectName("DetailsHeading");
  heading_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  waiting_ = new QLabel(this);
  waiting_->setObjectName("DetailsWaiting");
  text_ = NewReadOnlyText("DetailsText", this);
  text_->setAccessibleName(tr("Report"));

  raw_toggle_ = new QToolButton(this);
  raw_toggle_->setObjectName("RawFieldsToggle");
  raw_toggle_->setText(tr("Raw fields"));
  raw_toggle_->setCheckable(true);
  raw_toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  raw_toggle_->setArrowType(Qt::RightArrow);
  raw_toggle_->setAutoRaise(true);
  raw_text_ = NewReadOnlyText("RawFieldsText", this);
  raw_text_->setAccessibleName(tr("Raw fields"));
  raw_text_->setVisible(false);
  connect(raw_toggle_, &QToolButton::toggled, this, [this](bool open) {
    raw_toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    raw_text_->setVisible(open);
    RefreshRawFields();
  });

  copy_ = new QPushButton(tr("Copy report"), this);
  copy_->setObjectName("CopyReportButton");
  save_ = new QPushButton(tr("Save report…"), this);
  save_->setObjectName("SaveReportButton");
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName("CloseDetailsButton");
  connect(copy_, &QPushButton::clicked, this, &DetailsWindow::CopyRequested);
  connect(save_, &QPushButton::clicked, this, &DetailsWindow::SaveRequested);
  connect(close, &QPushButton::clicked, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy_);
  buttons->addWidget(save_);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* column = new QVBoxLayout(this);
  column->addWidget(heading_);
  column->addWidget(waiting_);
  column->addWidget(text_, 3);
  column->addWidget(raw_toggle_, 0, Qt::AlignLeft);
  column->addWidget(raw_text_, 2);
  column->addLayout(buttons);
  resize(640, 520);

  refresh_.setSingleShot(true);
  refresh_.setInterval(0);
  connect(&refresh_, &QTimer::timeout, this, &DetailsWindow::Refresh);
  waiting_clock_.setInterval(kWaitingTick);
  connect(&waiting_clock_, &QTimer::timeout, this, &DetailsWindow::RefreshWaiting);
  Refresh();
}

void DetailsWindow::ShowReport(std::shared_ptr<const CheckReport> report) {
  report_ = std::move(report);
  if (isVisible() && !refresh_.isActive()) refresh_.start();
}

void DetailsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Refresh();
}

void DetailsWindow::Refresh() {
  refresh_.stop();
  const bool has_report = report_ != nullptr;
  copy_->setEnabled(has_report);
  save_->setEnabled(has_report);
  if (!has_report) {
    heading_->setText(tr("No check has run yet."));
    text_->clear();
  } else if (report_ != shown_) {
    const CheckReport& report = *report_;
    heading_->setText(tr("Orvelta report for %1, started %2")
                          .arg(Utf8(report.address), Utf8(IsoLocalTime(report.started))));
    ReplaceKeepingPlace(*text_, Utf8(RenderReportText(report)));
  }
  shown_ = report_;
  RefreshWaiting();
  RefreshRawFields();
  if (pending_row_) ScrollToRow(*std::exchange(pending_row_, std::nullopt));
}

void DetailsWindow::RefreshWaiting() {
  const bool waiting = report_ && !report_->finished && !report_->waiting_for.empty();
  if (waiting) {
    const auto waited = std::chrono::duration<double>(std::chrono::system_clock::now() -
                                                      report_->waiting_since);
    waiting_->setText(tr("Waiting for %1: %2 s so far")
                          .arg(Utf8(report_->waiting_for))
                          .arg(std::max(0.0, waited.count()), 0, 'f', 1));
  } else if (report_ && report_->finished) {
    waiting_->setText(tr("Finished at %1").arg(Utf8(IsoLocalTime(*report_->finished))));
  } else {
    waiting_->setText(report_ ? tr("Running") : QString());
  }
  if (waiting && isVisible()) {
    if (!waiting_clock_.isActive()) waiting_clock_.start();
  } else {
    waiting_clock_.stop();
  }
}

void DetailsWindow::RefreshRawFields() {
  if (!raw_toggle_->isChecked()) return;
  if (!report_) {
    raw_text_->clear();
    return;
  }
  const CheckReport& report = *report_;
  QString attempts;
  for (const std::string& attempt : report.attempts) attempts += Utf8(attempt) + '\n';
  const QString raw = tr("Host name:\n%1\n\nTrace log:\n%2\n\nAttempt list:\n%3\nPing page:\n%4\n\n"
                         "Whois page:\n%5\n")
                          .arg(Capped(report.host_name), Capped(report.trace_log),
                               Capped(attempts.toStdString()),
                               Capped(report.ping.ok ? report.ping.page : report.ping.failure),
                               Capped(report.whois.ok ? report.whois.page : report.whois.failure));
  ReplaceKeepingPlace(*raw_text_, raw);
}

void DetailsWindow::ScrollToRow(Row row) {
  if (!isVisible() || refresh_.isActive()) {
    pending_row_ = row;  // once the text is there
    return;
  }
  const QRegularExpression line_start(
      QStringLiteral("^\\s*%1\\b").arg(QRegularExpression::escape(RowName(row))));
  for (QTextBlock block = text_->document()->firstBlock().next(); block.isValid();
       block = block.next()) {
    if (!line_start.match(block.text()).hasMatch()) continue;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    text_->setTextCursor(cursor);
    // Scrolled to the end first, the line then comes to rest at the top.
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
    text_->ensureCursorVisible();
    text_->setFocus();
    return;
  }
}

QString DetailsWindow::ShownText() const { return text_->toPlainText(); }

QString DetailsWindow::WaitingText() const { return waiting_->text(); }

}  // namespace orvelta
