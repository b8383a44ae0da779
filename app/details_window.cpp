#include "app/details_window.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "report/report_rendering.h"
#include "run/run_model.h"

namespace orvelta {
namespace {

// How often the time waited so far is shown anew (ms).
constexpr int kWaitingTick = 200;
// How much of each raw field is laid out when the raw fields are open (bytes); the
// saved report keeps them whole.
constexpr std::size_t kShownRawBytes = 16 * 1024;

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// The raw fields hold whole pages: they are shown apart, cut, and only when asked for.
QString EvidenceText(const CheckReport& report) { return Utf8(RenderReportEvidenceText(report)); }

// The stock plain-text layout asks for every visible line to be repainted at any change
// that spans lines, as a snapshot's new trace row does: a whole view of text painted and
// sent to the display for one line. While `quiet`, a change announces only a new
// document size, and whoever made it repaints what it touched.
class QuietableTextLayout final : public QPlainTextDocumentLayout {
 public:
  using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

  bool quiet = false;

 protected:
  void documentChanged(int from, int removed, int added) override {
    if (!quiet) {
      QPlainTextDocumentLayout::documentChanged(from, removed, added);
      return;
    }
    const QSizeF before = documentSize();
    {
      const QSignalBlocker silent(this);
      QPlainTextDocumentLayout::documentChanged(from, removed, added);
    }
    // The scroll bars follow the document's size.
    if (documentSize() != before) emit documentSizeChanged(documentSize());
  }
};

QPlainTextEdit* NewReadOnlyText(const char* name, QWidget* parent) {
  auto* text = new QPlainTextEdit(parent);
  text->setObjectName(name);
  auto* document = new QTextDocument(text);
  document->setDocumentLayout(new QuietableTextLayout(document));
  text->setDocument(document);
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The text is changed in place at every snapshot: no undo history may pile up.
  text->setUndoRedoEnabled(false);
  return text;
}

// Line ends as the document keeps them: one break per "\r\n", "\r" or "\n", so that
// positions in the text are positions in the document.
QString AsDocumentText(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// Where each line of `text` starts, then where the last one ends; a line holds its '\n'.
std::vector<qsizetype> LineStarts(const QString& text) {
  std::vector<qsizetype> starts{0};
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\n')) starts.push_back(i + 1);
  }
  if (starts.back() != text.size()) starts.push_back(text.size());
  return starts;
}

// Lines [old_begin, old_end) of the shown text that become lines [new_begin, new_end).
struct Hunk {
  std::size_t old_begin, old_end, new_begin, new_end;
};

// Past this many differing lines on either side, the change is taken as one hunk rather
// than compared line by line.
constexpr std::size_t kMostLinesCompared = 256;

// The hunks that turn `before` into `after`, in order: a run's snapshot mostly changes a
// line near the top (the run's state) and adds or changes lines further down, and each
// is kept apart so that the lines between them are left alone.
std::vector<Hunk> LineHunks(const QString& before, const std::vector<qsizetype>& old_starts,
                            const QString& after, const std::vector<qsizetype>& new_starts) {
  const std::size_t old_lines = old_starts.size() - 1;
  const std::size_t new_lines = new_starts.size() - 1;
  const auto old_line = [&](std::size_t i) {
    return QStringView(before).sliced(old_starts[i], old_starts[i + 1] - old_starts[i]);
  };
  const auto new_line = [&](std::size_t i) {
    return QStringView(after).sliced(new_starts[i], new_starts[i + 1] - new_starts[i]);
  };
  std::size_t head = 0;
  while (head < old_lines && head < new_lines && old_line(head) == new_line(head)) ++head;
  std::size_t tail = 0;
  while (tail < old_lines - head && tail < new_lines - head &&
         old_line(old_lines - 1 - tail) == new_line(new_lines - 1 - tail)) {
    ++tail;
  }
  const std::size_t a = old_lines - head - tail;
  const std::size_t b = new_lines - head - tail;
  if (a > kMostLinesCompared || b > kMostLinesCompared) {
    return {{head, head + a, head, head + b}};
  }
  // common[i][j]: the longest run of lines that old lines i.. and new lines j.. share.
  std::vector<int> common((a + 1) * (b + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> int& { return common[i * (b + 1) + j]; };
  for (std::size_t i = a; i-- > 0;) {
    for (std::size_t j = b; j-- > 0;) {
      at(i, j) = old_line(head + i) == new_line(head + j) ? at(i + 1, j + 1) + 1
                                                          : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<Hunk> hunks;
  std::size_t i = 0;
  std::size_t j = 0;
  std::optional<Hunk> open;
  const auto close = [&] {
    if (open) hunks.push_back({open->old_begin, head + i, open->new_begin, head + j});
    open.reset();
  };
  while (i < a || j < b) {
    if (i < a && j < b && old_line(head + i) == new_line(head + j)) {
      close();
      ++i;
      ++j;
      continue;
    }
    if (!open) open = Hunk{head + i, 0, head + j, 0};
    if (j == b || (i < a && at(i + 1, j) >= at(i, j + 1))) {
      ++i;
    } else {
      ++j;
    }
  }
  close();
  return hunks;
}

// Makes the edit show `text`, where it showed `shown`, by changing only the lines that
// differ (and in them only the span between what they share at their start and end): the
// document lays out again only those lines, and only those on view are painted again,
// with every line below them when lines come or go. The reader's selection moves with
// the text around it, and the scroll position stays.
void UpdateInPlace(QPlainTextEdit& edit, QString& shown, const QString& text) {
  const QString now = AsDocumentText(text);
  if (now == shown) return;
  const int scrolled = edit.verticalScrollBar()->value();
  const int horizontal = edit.horizontalScrollBar()->value();
  QTextDocument& document = *edit.document();
  auto* layout = static_cast<QuietableTextLayout*>(document.documentLayout());
  QWidget& view = *edit.viewport();
  const std::vector<qsizetype> old_starts = LineStarts(shown);
  const std::vector<qsizetype> new_starts = LineStarts(now);
  const std::vector<Hunk> hunks = LineHunks(shown, old_starts, now, new_starts);
  // From the last up, so that each hunk's place in the document is still as shown.
  for (auto hunk = hunks.rbegin(); hunk != hunks.rend(); ++hunk) {
    qsizetype old_begin = old_starts[hunk->old_begin];
    qsizetype old_end = old_starts[hunk->old_end];
    qsizetype new_begin = new_starts[hunk->new_begin];
    qsizetype new_end = new_starts[hunk->new_end];
    while (old_begin < old_end && new_begin < new_end && shown[old_begin] == now[new_begin]) {
      ++old_begin;
      ++new_begin;
    }
    while (old_begin < old_end && new_begin < new_end && shown[old_end - 1] == now[new_end - 1]) {
      --old_end;
      --new_end;
    }
    const int blocks = document.blockCount();
    QTextCursor span(&document);
    span.setPosition(static_cast<int>(old_begin));
    // Where the hunk's first line is on view; the lines above it stay as they are.
    const int top = std::max(0, edit.cursorRect(QTextCursor(span.block())).top());
    span.setPosition(static_cast<int>(old_end), QTextCursor::KeepAnchor);
    layout->quiet = true;
    span.insertText(now.mid(new_begin, new_end - new_begin));
    layout->quiet = false;
    // With as many lines as before, nothing below the hunk moved.
    const int bottom = document.blockCount() == blocks
                           ? std::min(view.height(), edit.cursorRect(span).bottom() + 1)
                           : view.height();
    if (top < bottom) view.update(0, top, view.width(), bottom - top);
  }
  shown = now;
  // A character the document keeps otherwise than as given would shift every position
  // after it: then the text is set whole.
  if (document.characterCount() - 1 != shown.size()) {
    edit.setPlainText(shown);
    shown = edit.toPlainText();
  }
  edit.verticalScrollBar()->setValue(scrolled);
  edit.horizontalScrollBar()->setValue(horizontal);
}

}  // namespace

DetailsWindow::DetailsWindow(QWidget* main_window) : QWidget(main_window, Qt::Window) {
  setObjectName("DetailsWindow");
  setWindowTitle(tr("Orvelta details"));
  setAttribute(Qt::WA_DeleteOnClose, false);  // kept, with its place, for the next opening

  waiting_ = new QLabel(this);
  waiting_->setObjectName("DetailsWaiting");
  waiting_->setTextFormat(Qt::PlainText);  // it names what the run waits for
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

void DetailsWindow::WarmUp() {
  ensurePolished();
  layout()->activate();
  QPixmap canvas(size());
  render(&canvas);
  // The window system's window, made as show() would make it. Not through winId(): that
  // marks the window native, and a native child of the main window makes every widget
  // of the main window a native window too, to keep their stacking.
  create();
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
    text_->clear();
    shown_text_.clear();
    shown_ = nullptr;
  } else if (report_ != shown_ && !rendering_) {
    StartRendering(report_);
  }
  RefreshWaiting();
  RefreshRawFields();
}

// The text rendering walks every raw field, a whole 1 MiB page included, which would
// hold the UI thread for tens of milliseconds: it is made on a pool thread from the
// snapshot, which nobody changes, and only its start comes back to be laid out.
void DetailsWindow::StartRendering(std::shared_ptr<const CheckReport> report) {
  rendering_ = true;
  QThreadPool::globalInstance()->start([self = QPointer<DetailsWindow>(this), report] {
    QString text = EvidenceText(*report);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // the program is ending
    QMetaObject::invokeMethod(
        app,
        [self, report, text = std::move(text)] {
          if (self) self->Rendered(report, text);
        },
        Qt::QueuedConnection);
  });
}

void DetailsWindow::Rendered(const std::shared_ptr<const CheckReport>& report,
                             const QString& text) {
  rendering_ = false;
  UpdateInPlace(*text_, shown_text_, text);
  shown_ = report;
  if (report_ && report_ != shown_) {
    StartRendering(report_);  // a newer snapshot came meanwhile
    return;
  }
  if (pending_row_) ScrollToRow(*std::exchange(pending_row_, std::nullopt));
}

void DetailsWindow::RefreshWaiting() {
  const bool waiting = report_ && !report_->finished && !report_->waiting_for.empty();
  waiting_->setText(Utf8(WaitingLine(report_.get(), std::chrono::system_clock::now())));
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
    shown_raw_text_.clear();
    return;
  }
  UpdateInPlace(*raw_text_, shown_raw_text_, Utf8(RawFieldsText(report_.get(), kShownRawBytes)));
}

void DetailsWindow::ScrollToRow(Row row) {
  if (!isVisible() || refresh_.isActive() || rendering_ || shown_ != report_) {
    pending_row_ = row;  // once the text is there
    return;
  }
  // A row's line, "IP Format: Passed", is the only one that starts with its name.
  const QString line_start = QString::fromUtf8(RowName(row)) + ": ";
  for (QTextBlock block = text_->document()->firstBlock().next(); block.isValid();
       block = block.next()) {
    if (!block.text().startsWith(line_start)) continue;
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
