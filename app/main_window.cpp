#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <limits>

#include "app/home_link.h"
#include "app/result_field.h"
#include "app/twips.h"
#include "web/page_verdicts.h"

// The picture lives in this library's resources, which a static library must load by
// hand.
static void LoadWindowResources() { Q_INIT_RESOURCE(resources); }

namespace orvelta {
namespace {

constexpr int kClientWidth = 2970;  // twips
constexpr int kClientHeight = 3465;
const QColor kLightGrey(224, 224, 224);
const QColor kTitleBandGrey(128, 128, 128);
const QColor kTitleOrange(255, 128, 0);

struct StatusRowLayout {
  Row row;
  int top;  // twips from the top of the frame
  const char* caption_name;
  const char* caption;
  const char* tick_name;
  const char* status_name;
};

constexpr StatusRowLayout kStatusRows[] = {
    {Row::kIpFormat, 360, "Label8", "IP Format", "Check3", "Label7"},
    {Row::kResolvable, 600, "Label3", "Resolvable", "Check1", "Label5"},
    {Row::kPingable, 840, "Label4", "Pingable", "Check2", "Label6"},
    {Row::kTracert, 1080, "Label10", "Tracert", "Check4", "Label9"},
    {Row::kDnsWhois, 1320, "Label12", "DNS Whois", "Check5", "Label11"},
};
constexpr int kCaptionLeft = 120;
constexpr int kTickLeft = 1200;
constexpr TwipsRect kTickSize{0, 0, 255, 180};
constexpr int kStatusLeft = 1440;
constexpr TwipsRect kStatusSize{0, 0, 1215, 255};

QFont Font(const char* family, double points, bool bold = false, bool underline = false) {
  QFont font{QString::fromLatin1(family)};
  font.setPointSizeF(points);
  font.setBold(bold);
  font.setUnderline(underline);
  return font;
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

void Place(QWidget* widget, const TwipsRect& rect, double dpi) {
  widget->setGeometry(TwipsToPixels(rect.left, dpi), TwipsToPixels(rect.top, dpi),
                      TwipsToPixels(rect.width, dpi), TwipsToPixels(rect.height, dpi));
}

template <typename W, typename... Args>
W* Make(QWidget* parent, const char* name, Args&&... args) {
  auto* widget = new W(std::forward<Args>(args)..., parent);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, const QFont& font) {
  auto* label = Make<QLabel>(parent, name, QString::fromLatin1(text));
  label->setFont(font);
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

}  // namespace

MainWindow::MainWindow(QUrl home_url, QWidget* parent)
    : QWidget(parent), home_url_(std::move(home_url)) {
  LoadWindowResources();
  setObjectName("Form1");
  setWindowTitle(kAppTitle);
  // A fixed single border with minimise and close but no maximise, so the result
  // fields beyond the client area can never be brought into view.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QPalette background = palette();
  background.setColor(QPalette::Window, kLightGrey);
  setPalette(background);
  setAutoFillBackground(true);
  setFont(Font("Verdana", 6.75));

  const double dpi = logicalDpiY();
  setFixedSize(TwipsToPixels(kClientWidth, dpi), TwipsToPixels(kClientHeight, dpi));
  BuildTitleAndAddress(dpi);
  BuildStatusBoard(dpi);
  BuildButtonAndPicture(dpi);
  BuildResultFields(dpi);

  setTabOrder(address_, picture_box_);
  setTabOrder(picture_box_, begin_);
  address_->setFocus();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildTitleAndAddress(double dpi) {
  auto* band = Make<QFrame>(this, "Shape1");
  band->setStyleSheet(QStringLiteral("#Shape1 { background-color: %1; border: 1px solid %2; }")
                          .arg(kTitleBandGrey.name(), palette().color(QPalette::WindowText).name()));
  Place(band, {0, 0, 3015, 495}, dpi);

  auto* title = MakeLabel(this, "Label1", kAppTitle, Font("Tahoma", 11.25, true));
  QPalette orange = title->palette();
  orange.setColor(QPalette::WindowText, kTitleOrange);
  title->setPalette(orange);
  title->setAlignment(Qt::AlignCenter);
  Place(title, {120, 120, 2775, 255}, dpi);

  auto* caption = MakeLabel(this, "Label2", "IP Address", Font("Verdana", 6.75, true, true));
  Place(caption, {120, 720, 1455, 255}, dpi);

  address_ = Make<QLineEdit>(this, "TxtIP");
  address_->setMaxLength(std::numeric_limits<int>::max());
  address_->setAlignment(Qt::AlignCenter);
  address_->setFont(Font("Tahoma", 8.25));
  Place(address_, {1320, 720, 1575, 270}, dpi);
}

void MainWindow::BuildStatusBoard(double dpi) {
  auto* frame = Make<QGroupBox>(this, "Frame1", QString::fromLatin1(kAppTitle));
  frame->setFont(Font("Verdana", 6.75, true));
  Place(frame, {120, 1080, 2775, 1695}, dpi);

  const QFont row_font = Font("Tahoma", 8.25);
  for (const StatusRowLayout& layout : kStatusRows) {
    auto* caption = MakeLabel(frame, layout.caption_name, layout.caption, row_font);
    caption->move(TwipsToPixels(kCaptionLeft, dpi), TwipsToPixels(layout.top, dpi));
    caption->adjustSize();

    auto* tick = Make<QCheckBox>(frame, layout.tick_name);
    tick->setEnabled(false);
    Place(tick, {kTickLeft, layout.top, kTickSize.width, kTickSize.height}, dpi);

    auto* status = MakeLabel(frame, layout.status_name, kStatusIdle, row_font);
    status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Place(status, {kStatusLeft, layout.top, kStatusSize.width, kStatusSize.height}, dpi);

    rows_[static_cast<std::size_t>(layout.row)] = {tick, status};
  }
}

void MainWindow::BuildButtonAndPicture(double dpi) {
  auto* box = Make<QFrame>(this, "Picture1");
  box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  box->setLineWidth(2);
  box->setBackgroundRole(QPalette::Button);
  box->setAutoFillBackground(true);
  box->setFocusPolicy(Qt::TabFocus);
  Place(box, {1800, 2880, 1045, 435}, dpi);
  picture_box_ = box;

  begin_ = Make<QPushButton>(box, "Command1", QStringLiteral("Begin"));
  begin_->setFont(Font("Tahoma", 8.25));
  begin_->setAutoDefault(false);
  QPalette face = begin_->palette();
  face.setColor(QPalette::Button, kLightGrey);
  begin_->setPalette(face);
  // Inside the container's sunken border, as a child of a bordered box sits.
  const QPoint inside = box->contentsRect().topLeft();
  begin_->setGeometry(inside.x(), inside.y(), TwipsToPixels(975, dpi), TwipsToPixels(375, dpi));
  connect(begin_, &QPushButton::clicked, this, &MainWindow::BeginClicked);

  image_ = Make<QLabel>(this, "Image1");
  image_->setPixmap(QPixmap(QStringLiteral(":/orvelta/badge.png")));
  image_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  image_->setCursor(Qt::PointingHandCursor);
  image_->installEventFilter(this);
  Place(image_, {120, 2880, 1320, 465}, dpi);
}

void MainWindow::BuildResultFields(double dpi) {
  host_name_ = Make<ResultLine>(this, "Text1", QString());
  Place(host_name_, {4440, 2040, 2415, 270}, dpi);
  trace_log_ = Make<ResultTextBox>(this, "Text3", QStringLiteral("Text3"));
  Place(trace_log_, {4080, 480, 4095, 1215}, dpi);
  whois_page_ = Make<ResultLine>(this, "Text4", QStringLiteral("Text4"));
  Place(whois_page_, {120, 4440, 3255, 855}, dpi);
  ping_page_ = Make<ResultTextBox>(this, "Text5", QStringLiteral("Text5"));
  Place(ping_page_, {4080, 3960, 3375, 1455}, dpi);
  auto* unused = Make<ResultTextBox>(this, "Text2", QStringLiteral("Text2"));
  Place(unused, {4200, 1920, 3015, 1935}, dpi);
  attempts_ = Make<QListWidget>(this, "List1");
  Place(attempts_, {7320, 1920, 975, 1860}, dpi);

  // Nobody can see these fields, so they never take the focus.
  for (QWidget* field : std::initializer_list<QWidget*>{host_name_, trace_log_, whois_page_,
                                                        ping_page_, unused, attempts_}) {
    field->setFocusPolicy(Qt::NoFocus);
  }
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
