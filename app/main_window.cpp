#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <tuple>

#include "app/home_link.h"
#include "app/layout_widgets.h"
#include "app/result_field.h"
#include "layout/window_layout.h"
#include "web/page_verdicts.h"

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
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    const layout::StatusRow& names = layout::kStatusRows[row];
    rows_[row] = {Widget<QCheckBox>(names.tick_name), Widget<QLabel>(names.status_name)};
  }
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
  connect(ping_page_, &ResultTextBox::Changed, this, &MainWindow::DecidePingable);
  connect(whois_page_, &ResultLine::Changed, this, &MainWindow::DecideDnsWhois);
}

QString MainWindow::AddressText() const { return address_->text(); }

void MainWindow::SetTick(Row row) {
  QCheckBox* tick = rows_[static_cast<std::size_t>(row)].tick;
  tick->setChecked(true);
  emit BoardChanged(tick->objectName(), QStringLiteral("ticked"));
}

void MainWindow::SetStatus(Row row, const QString& text) {
  QLabel* status = rows_[static_cast<std::size_t>(row)].status;
  status->setText(text);
  emit BoardChanged(status->objectName(), text);
}

QString MainWindow::HostName() const { return host_name_->Text(); }

void MainWindow::SetHostName(const QString& name) {
  host_name_->SetText(name);
  emit BoardChanged(host_name_->objectName(), name);
}

template <typename Field>
void MainWindow::AssignPage(Field& field, bool& fetch_failed, const FetchResult& page) {
  fetch_failed = !page.ok;
  const QString text = Utf8(page.text);
  emit BoardChanged(field.objectName(), text);
  field.SetText(text);  // its Changed decides the row
  fetch_failed = false;
}

void MainWindow::ClearPingPage() {
  ping_page_pending_ = true;
  AssignPage(*ping_page_, ping_fetch_failed_, FetchResult{.ok = true});
  ping_page_pending_ = false;
}

void MainWindow::SetPingPage(const FetchResult& page) {
  AssignPage(*ping_page_, ping_fetch_failed_, page);
}

void MainWindow::SetWhoisPage(const FetchResult& page) {
  AssignPage(*whois_page_, whois_fetch_failed_, page);
}

void MainWindow::DecidePingable() {
  const std::string page = ping_page_->Text().toStdString();
  // An empty field that no service filled yet has measured nothing.
  if (ping_page_pending_) {
    SetStatus(Row::kPingable, kStatusTrying);
    return;
  }
  SetStatus(Row::kPingable,
            ping_fetch_failed_ ? kStatusFailed : Utf8(std::string(PingVerdict(page))));
}

void MainWindow::DecideDnsWhois() {
  const std::string page = whois_page_->Text().toStdString();
  SetStatus(Row::kDnsWhois,
            whois_fetch_failed_ ? kStatusFailed : Utf8(std::string(WhoisVerdict(page))));
}

void MainWindow::ClearAttempts() {
  attempts_->clear();
  emit BoardChanged(attempts_->objectName(), QStringLiteral("clear"));
}

void MainWindow::AddAttempt(const QString& item) {
  attempts_->addItem(item);
  emit BoardChanged(attempts_->objectName(), item);
}

QString MainWindow::AttemptAt(int position) const {
  if (position < 0 || position >= attempts_->count()) return {};
  return attempts_->item(position)->text();
}

QString MainWindow::TraceLog() const { return trace_log_->Text(); }

void MainWindow::SetTraceLog(const QString& text) {
  trace_log_->SetText(text);
  emit BoardChanged(trace_log_->objectName(), text);
}

void MainWindow::ShowNotice(const Notice& notice, std::function<void()> on_closed) {
  auto* box = new QMessageBox(
      notice.icon == NoticeIcon::kExclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
      Utf8(notice.title), Utf8(notice.text), QMessageBox::Ok, this);
  box->setObjectName("Notice");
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
  if (watched == image_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    OpenHomePage();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  emit Closing();
  QWidget::closeEvent(event);
}

}  // namespace orvelta
