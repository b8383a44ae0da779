#include "app/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <tuple>

#include "app/button_box.h"
#include "app/details_window.h"
#include "app/home_link.h"
#include "app/layout_widgets.h"
#include "app/plain_text.h"
#include "app/result_field.h"
#include "layout/window_layout.h"

// The picture lives in this library's resources, which a static library must load by
// hand.
static void LoadWindowResources() { Q_INIT_RESOURCE(resources); }

namespace orvelta {
namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MainWindow::MainWindow(QUrl home_url, QWidget* parent)
    : QWidget(parent), home_url_(std::move(home_url)) {
  LoadWindowResources();
  // A fixed single border with minimise and close but no maximise, so the result
  // fields beyond the client area can never be brought into view.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  const double dpi = logicalDpiY();
  ApplyWindowLayout(*this, layout::kWindow, dpi);
  BuildControls(*this, dpi);
  FindControls();
  ConnectControls();
  CreateReportActions();
  Widget<QWidget>(layout::kTabOrder.front())->setFocus();
}

MainWindow::~MainWindow() = default;

template <typename W>
W* MainWindow::Widget(std::string_view name) const {
  return findChild<W*>(ToQString(name));
}

void MainWindow::FindControls() {
  address_ = Widget<QLineEdit>("TxtIP");
  begin_ = Widget<QPushButton>("Command1");
  image_ = Widget<QLabel>("Image1");
  static_assert(layout::kStatusRows.size() == std::tuple_size_v<decltype(rows_)>);
  address_->setAccessibleName(ToQString(layout::Find("Label2")->caption));
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    const layout::StatusRow& names = layout::kStatusRows[row];
    rows_[row] = {Widget<QCheckBox>(names.tick_name), Widget<QLabel>(names.status_name)};
    rows_[row].status->setTextFormat(Qt::PlainText);
    rows_[row].tick->setAccessibleName(ToQString(names.caption));
    rows_[row].status->setAccessibleName(ToQString(names.caption) + ": " +
                                         rows_[row].status->text());
    DescribeRow(static_cast<Row>(row), rows_[row].status->text());
  }
  // What Space or Enter on the button's box opens, as a click on the picture does.
  Widget<QWidget>("Picture1")->setAccessibleName(tr("Home page"));
  image_->setAccessibleName(tr("Home page"));
  host_name_ = Widget<ResultLine>("Text1");
  trace_log_ = Widget<ResultTextBox>("Text3");
  whois_page_ = Widget<ResultLine>("Text4");
  ping_page_ = Widget<ResultTextBox>("Text5");
  attempts_ = Widget<QListWidget>("List1");
}

void MainWindow::ConnectControls() {
  connect(begin_, &QPushButton::clicked, this, &MainWindow::BeginClicked);
  image_->setPixmap(QPixmap(QStringLiteral(":/orvelta/badge.png")));
  image_->setCursor(Qt::PointingHandCursor);
  image_->installEventFilter(this);
  connect(Widget<ButtonBox>("Picture1"), &ButtonBox::Activated, this, &MainWindow::OpenHomePage);
  begin_->installEventFilter(this);
  for (const StatusRowWidgets& row : rows_) {
    row.status->installEventFilter(this);
    row.status->setCursor(Qt::PointingHandCursor);
  }
}

QString MainWindow::AddressText() const { return address_->text(); }

void MainWindow::Render(std::shared_ptr<const RunSnapshot> snapshot) {
  const RunSnapshot& shown = *snapshot;
  for (Row row : kAllRows) {
    const RowView& view = shown.Of(row);
    StatusRowWidgets& widgets = rows_[static_cast<std::size_t>(row)];
    if (widgets.tick->isChecked() != view.ticked) widgets.tick->setChecked(view.ticked);
    const QString status = Utf8(view.status);
    if (widgets.status->text() != status) ShowStatus(row, status);
    SetStale(row, view.dimmed);
    DescribeRow(row, Utf8(view.summary));
  }
  RenderFields(shown);
  report_ = shown.report;
  copy_action_->setEnabled(report_ != nullptr);
  save_action_->setEnabled(report_ != nullptr);
  if (details_) details_->ShowReport(report_);
  Announce(shown);
}

void MainWindow::ShowStatus(Row row, const QString& text) {
  QLabel* status = rows_[static_cast<std::size_t>(row)].status;
  status->setText(text);
  // A new name (it holds the status) raises the event on which a screen reader
  // announces the change; a new reason raises its own.
  status->setAccessibleName(ToQString(layout::kStatusRows[static_cast<std::size_t>(row)].caption) +
                            ": " + text);
}

void MainWindow::RenderFields(const RunSnapshot& snapshot) {
  // A field the snapshot writes is drawn even when its text is unchanged; the others
  // only when they differ from what is drawn.
  const BoardChange change = snapshot.change;
  const QString host_name = Utf8(snapshot.host_name);
  if (change == BoardChange::kHostName || host_name_->Text() != host_name) {
    host_name_->SetText(host_name);
  }
  if (change == BoardChange::kPingPage || !shown_ping_page_.SameAs(snapshot.ping_page)) {
    shown_ping_page_ = snapshot.ping_page;
    ping_page_->SetText(Utf8(shown_ping_page_));
  }
  if (change == BoardChange::kWhoisPage || !shown_whois_page_.SameAs(snapshot.whois_page)) {
    shown_whois_page_ = snapshot.whois_page;
    whois_page_->SetText(Utf8(shown_whois_page_));
  }
  const QString trace_log = Utf8(snapshot.trace_log);
  if (change == BoardChange::kTraceLog || trace_log_->Text() != trace_log) {
    trace_log_->SetText(trace_log);
  }
  // The attempt log only grows during a trace, and is emptied as one starts.
  if (attempts_->count() > static_cast<int>(snapshot.attempts.size())) attempts_->clear();
  for (std::size_t i = static_cast<std::size_t>(attempts_->count()); i < snapshot.attempts.size();
       ++i) {
    attempts_->addItem(Utf8(snapshot.attempts[i]));
  }
}

void MainWindow::Announce(const RunSnapshot& snapshot) {
  const std::size_t row = static_cast<std::size_t>(snapshot.changed_row);
  switch (snapshot.change) {
    case BoardChange::kTick:
      return emit BoardChanged(rows_[row].tick->objectName(), QStringLiteral("ticked"));
    case BoardChange::kStatus:
      return emit BoardChanged(rows_[row].status->objectName(), rows_[row].status->text());
    case BoardChange::kHostName:
      return emit BoardChanged(host_name_->objectName(), host_name_->Text());
    case BoardChange::kPingPage:
      return emit BoardChanged(ping_page_->objectName(), ping_page_->Text());
    case BoardChange::kWhoisPage:
      return emit BoardChanged(whois_page_->objectName(), whois_page_->Text());
    case BoardChange::kAttemptsCleared:
      return emit BoardChanged(attempts_->objectName(), QStringLiteral("clear"));
    case BoardChange::kAttemptAdded:
      return emit BoardChanged(attempts_->objectName(), Utf8(snapshot.attempts.back()));
    case BoardChange::kTraceLog:
      return emit BoardChanged(trace_log_->objectName(), trace_log_->Text());
    case BoardChange::kNone:
    case BoardChange::kRunBegan:
      return;
  }
}

void MainWindow::SetStale(Row row, bool stale) {
  const std::size_t index = static_cast<std::size_t>(row);
  if (stale_[index] == stale) return;
  stale_[index] = stale;
  QLabel* status = rows_[index].status;
  const layout::Control* control = layout::Find(layout::kStatusRows[index].status_name);
  QPalette palette = status->palette();
  palette.setColor(QPalette::WindowText,
                   ToQColor(stale ? layout::kStaleStatusText : control->text));
  status->setPalette(palette);
}

void MainWindow::DescribeRow(Row row, const QString& description) {
  QLabel* status = rows_[static_cast<std::size_t>(row)].status;
  // Snapshots come after every change of the run; only a new text is worth an event.
  if (status->accessibleDescription() == description) return;
  // The reason quotes the service's page; an accessible description is plain text by
  // nature, a tooltip only when made so.
  status->setToolTip(NeverMarkup(description));
  status->setAccessibleDescription(description);
}

void MainWindow::CreateReportActions() {
  details_action_ = new QAction(tr("Details…"), this);
  details_action_->setObjectName("DetailsAction");
  details_action_->setShortcuts({QKeySequence(Qt::Key_F2), QKeySequence(Qt::CTRL | Qt::Key_D)});
  connect(details_action_, &QAction::triggered, this, [this] { OpenDetails(); });
  copy_action_ = new QAction(tr("Copy report"), this);
  copy_action_->setObjectName("CopyReportAction");
  copy_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  connect(copy_action_, &QAction::triggered, this, &MainWindow::CopyReport);
  save_action_ = new QAction(tr("Save report…"), this);
  save_action_->setObjectName("SaveReportAction");
  save_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(save_action_, &QAction::triggered, this, &MainWindow::SaveReport);
  for (QAction* action : {details_action_, copy_action_, save_action_}) {
    action->setShortcutVisibleInContextMenu(true);
    addAction(action);
  }
  copy_action_->setEnabled(false);  // until a run has made a report
  save_action_->setEnabled(false);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(this);
  menu->setObjectName("ReportMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addActions({details_action_, copy_action_, save_action_});
  menu->popup(event->globalPos());
  event->accept();
}

void MainWindow::PrepareDetails() {
  if (details_) return;
  details_ = new DetailsWindow(this);
  details_->addActions({details_action_, copy_action_, save_action_});
  connect(details_, &DetailsWindow::CopyRequested, this, &MainWindow::CopyReport);
  connect(details_, &DetailsWindow::SaveRequested, this, &MainWindow::SaveReport);
  details_->WarmUp();
}

void MainWindow::OpenDetails(std::optional<Row> row) {
  PrepareDetails();
  details_->ShowReport(report_);
  details_->show();
  details_->raise();
  details_->activateWindow();
  if (row) details_->ScrollToRow(*row);
}

void MainWindow::CopyReport() {
  if (report_) CopyReportToClipboard(*report_);
}

void MainWindow::SaveReport() {
  if (!report_) return;
  QWidget* parent = details_ && details_->isVisible() ? static_cast<QWidget*>(details_) : this;
  choose_path_(parent,
               [window = QPointer<MainWindow>(this), report = report_](const QString& path) {
                 if (!window || path.isEmpty()) return;
                 const QString failure = SaveReportFile(*report, path);
                 if (failure.isEmpty()) return;
                 window->ShowNotice({"The report could not be saved to " + path.toStdString() +
                                         ":\n" + failure.toStdString(),
                                     kAppTitle, NoticeIcon::kExclamation});
               });
}

QString MainWindow::TraceLog() const { return trace_log_->Text(); }

void MainWindow::ShowNotice(const Notice& notice, std::function<void()> on_closed) {
  auto* box = new QMessageBox(
      notice.icon == NoticeIcon::kExclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
      Utf8(notice.title), Utf8(notice.text), QMessageBox::Ok, this);
  box->setObjectName("Notice");
  // A notice may quote a path, a system's error or a peer's text.
  box->setTextFormat(Qt::PlainText);
  if (!notice.informative.empty()) {
    const QString informative = Utf8(notice.informative);
    box->setInformativeText(informative);
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text() == informative) label->setTextFormat(Qt::PlainText);
    }
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (on_closed) {
    // Whichever comes first, the user's OK or the box's end with the window.
    auto once = std::make_shared<std::function<void()>>(std::move(on_closed));
    auto fire = [once] {
      if (*once) std::exchange(*once, nullptr)();
    };
    connect(box, &QDialog::finished, box, fire);
    connect(box, &QObject::destroyed, fire);
  }
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

void MainWindow::OpenHomePage() {
  if (!home_link_) home_link_ = new HomeLink(this);
  if (!home_link_->Open(home_url_)) {
    ShowNotice({"The home page could not be opened:\n" + home_url_.toString().toStdString(),
                kAppTitle, NoticeIcon::kExclamation});
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const bool left_click = event->type() == QEvent::MouseButtonRelease &&
                          static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
  if (watched == image_ && left_click) {
    OpenHomePage();
    return true;
  }
  if (left_click) {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
      if (watched != rows_[row].status) continue;
      OpenDetails(static_cast<Row>(row));
      return true;
    }
  }
  // Enter on the focused button clicks it, as Space does; it stays no default button,
  // so Enter in the address field still starts nothing.
  if (watched == begin_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (!key->isAutoRepeat()) begin_->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  // The details window's first show would otherwise pay its style, layout, font and
  // native window on the turn a person opens it: made now, after this window's first
  // paint, when nobody waits on the UI thread.
  QTimer::singleShot(0, this, &MainWindow::PrepareDetails);
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (details_) details_->close();  // it would keep the program alive on its own
  emit Closing();
  QWidget::closeEvent(event);
}

}  // namespace orvelta
