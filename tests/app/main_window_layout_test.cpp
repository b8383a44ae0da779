// The Qt window against the layout table: every control of the table stands where its
// twips say, with its caption, font, colours and state, and Tab walks the table's
// order. The colours are checked under a dark system palette too, because the window
// must look the same whatever the system's scheme.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionGroupBox>
#include <QtTest>
#include <cmath>
#include <map>
#include <optional>

#include "app/layout_widgets.h"
#include "app/main_window.h"
#include "layout/window_layout.h"

namespace orvelta::testing {
namespace {

using layout::Control;
using layout::Kind;

QPalette DarkPalette() {
  QPalette dark;
  for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::AlternateBase})
    dark.setColor(role, QColor(40, 40, 48));
  for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    dark.setColor(role, QColor(230, 230, 230));
  return dark;
}

// The application palette for one test, restored at its end.
class PaletteScope {
 public:
  explicit PaletteScope(bool dark) : saved_(QApplication::palette()) {
    if (dark) QApplication::setPalette(DarkPalette());
  }
  ~PaletteScope() { QApplication::setPalette(saved_); }

 private:
  QPalette saved_;
};

struct Window {
  MainWindow window{QUrl(QStringLiteral("https://orvelta.test/about"))};
  double dpi = window.logicalDpiY();

  QWidget* Find(std::string_view name) { return window.findChild<QWidget*>(ToQString(name)); }
};

// The palette roles a control of each kind draws its text and its background with;
// nullopt where it draws none.
std::optional<QPalette::ColorRole> TextRole(Kind kind) {
  switch (kind) {
    case Kind::kLabel:
    case Kind::kFrame:
      return QPalette::WindowText;
    case Kind::kTextBox:
    case Kind::kMultiLineTextBox:
    case Kind::kListBox:
      return QPalette::Text;
    case Kind::kPushButton:
      return QPalette::ButtonText;
    case Kind::kCheckBox:
      return QPalette::Text;  // its mark
    default:
      return std::nullopt;
  }
}

std::optional<QPalette::ColorRole> BackgroundRole(const Control& control) {
  if (control.fill == layout::Fill::kTransparent) return std::nullopt;
  switch (control.kind) {
    case Kind::kTextBox:
    case Kind::kMultiLineTextBox:
    case Kind::kListBox:
      return QPalette::Base;
    case Kind::kPictureBox:
    case Kind::kPushButton:
      return QPalette::Button;
    case Kind::kFrame:
    case Kind::kCheckBox:
      return QPalette::Window;
    default:
      return std::nullopt;  // the shape: checked through its rendering
  }
}

QString CaptionOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
  if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) return box->toPlainText();
  if (auto* frame = qobject_cast<QGroupBox*>(widget)) return frame->title();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  return {};
}

const Control& ControlNamed(const QString& name) {
  const Control* control = layout::Find(name.toStdString());
  Q_ASSERT(control);
  return *control;
}

void AddControlRows() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("dark");
  for (const Control& control : layout::kControls) {
    for (bool dark : {false, true}) {
      const QString name = ToQString(control.name);
      QTest::newRow(qPrintable(name + (dark ? " dark" : ""))) << name << dark;
    }
  }
}

// Relative luminance and contrast ratio, as the accessibility guidelines define them.
double Luminance(QRgb colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
         0.0722 * channel(qBlue(colour));
}

double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text drawn in `area` of `image`: the background is the commonest
// colour there, the text the colour farthest from it (the full-coverage pixels of the
// glyphs; their anti-aliased edges lie between the two). A colour seen on fewer than
// three pixels is taken for noise.
double MeasuredContrast(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  QRgb background = 0;
  int most = 0;
  for (const auto& [colour, count] : counts) {
    if (count > most) std::tie(background, most) = std::tie(colour, count);
  }
  double farthest = 1.0;
  for (const auto& [colour, count] : counts) {
    if (count >= 3) farthest = std::max(farthest, Contrast(colour, background));
  }
  return farthest;
}

// Where a control draws its text, in window coordinates.
QRect TextArea(QWidget& window, QWidget* widget) {
  const QPoint origin = widget->mapTo(&window, QPoint(0, 0));
  if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
    QStyleOptionGroupBox option;
    option.initFrom(frame);
    option.text = frame->title();
    option.subControls = QStyle::SC_GroupBoxLabel;
    return frame->style()
        ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame)
        .translated(origin);
  }
  QString text = CaptionOf(widget);
  Qt::Alignment alignment = Qt::AlignCenter;
  QRect inside = widget->contentsRect();
  if (auto* label = qobject_cast<QLabel*>(widget)) alignment = label->alignment();
  if (auto* line = qobject_cast<QLineEdit*>(widget)) alignment = line->alignment();
  const QSize size = widget->fontMetrics().size(0, text);
  return QStyle::alignedRect(Qt::LeftToRight, alignment, size, inside)
      .intersected(inside)
      .translated(origin);
}

}  // namespace

class MainWindowLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void WindowHasTheTablesTitleSizeFontAndColours() {
    for (bool dark : {false, true}) {
      PaletteScope palette(dark);
      Window w;
      QCOMPARE(w.window.objectName(), ToQString(layout::kWindow.name));
      QCOMPARE(w.window.windowTitle(), ToQString(layout::kWindow.title));
      QCOMPARE(w.window.size(), QSize(TwipsToPixels(layout::kWindow.client_width, w.dpi),
                                      TwipsToPixels(layout::kWindow.client_height, w.dpi)));
      QCOMPARE(w.window.font(), ToQFont(layout::kWindow.font));
      QCOMPARE(w.window.palette().color(QPalette::Window), ToQColor(layout::kWindow.background));
      QCOMPARE(w.window.palette().color(QPalette::WindowText), ToQColor(layout::kWindow.text));
    }
  }

  void EachControlStandsAsTheTableSays_data() { AddControlRows(); }

  void EachControlStandsAsTheTableSays() {
    QFETCH(QString, name);
    QFETCH(bool, dark);
    const Control& control = ControlNamed(name);
    PaletteScope palette(dark);
    Window w;
    QWidget* widget = w.Find(control.name);
    QVERIFY(widget);

    QWidget* container = control.container.empty() ? &w.window : w.Find(control.container);
    QCOMPARE(widget->parentWidget(), container);
    const Control* container_layout = layout::Find(control.container);
    const QPoint origin =
        container_layout ? ClientOrigin(*container, *container_layout) : QPoint(0, 0);
    const QRect expected = TwipsToPixels(control.rect, w.dpi).translated(origin);
    if (control.sized_to_caption) {
      QCOMPARE(widget->pos(), expected.topLeft());
      QCOMPARE(widget->size(), widget->sizeHint());
    } else {
      QCOMPARE(widget->geometry(), expected);
    }
    // Visible controls lie within the client area, apart from the title band, which
    // runs past its right edge; the result fields lie wholly outside it.
    const QRect on_window(widget->mapTo(&w.window, QPoint(0, 0)), widget->size());
    if (!control.visible) {
      QVERIFY(!w.window.rect().intersects(on_window));
    } else if (control.kind != Kind::kShape) {
      QVERIFY(w.window.rect().contains(on_window));
    }

    QCOMPARE(CaptionOf(widget), ToQString(control.caption));
    const QFont font = widget->font();
    QCOMPARE(font.family(), ToQString(control.font.family));
    QCOMPARE(font.pointSizeF(), control.font.points);
    QCOMPARE(font.bold(), control.font.bold);
    QCOMPARE(font.underline(), control.font.underline);
    QCOMPARE(widget->isEnabled(), control.enabled);
    if (!layout::TakesFocus(control.name)) QCOMPARE(widget->focusPolicy(), Qt::NoFocus);

    if (const auto role = TextRole(control.kind)) {
      QCOMPARE(widget->palette().color(QPalette::Active, *role), ToQColor(control.text));
      QCOMPARE(widget->palette().color(QPalette::Inactive, *role), ToQColor(control.text));
    }
    if (const auto role = BackgroundRole(control)) {
      QCOMPARE(widget->palette().color(*role), ToQColor(control.background));
    }
    if (control.kind == Kind::kCheckBox) {
      QCOMPARE(widget->palette().color(QPalette::Disabled, QPalette::Base), ToQColor(control.box));
      QCOMPARE(widget->palette().color(QPalette::Disabled, QPalette::Text), ToQColor(control.text));
    }
  }

  void TitleBandIsFilledAndOutlinedAsTheTableSays() {
    for (bool dark : {false, true}) {
      PaletteScope palette(dark);
      Window w;
      const Control& band = *layout::Find("Shape1");
      const QImage image = w.Find(band.name)->grab().toImage();
      QCOMPARE(QColor(image.pixel(0, 0)), ToQColor(band.border));
      QCOMPARE(QColor(image.pixel(1, image.height() - 1)), ToQColor(band.border));
      QCOMPARE(QColor(image.pixel(image.width() / 2, 1)), ToQColor(band.background));
    }
  }

  // What a control shows must not depend on the system's scheme: under a dark palette
  // every visible control renders exactly as under the default one.
  void ControlsRenderTheSameUnderADarkPalette() {
    QGuiApplication::styleHints()->setCursorFlashTime(0);  // a steady caret, in both grabs
    QImage images[2];
    for (bool dark : {false, true}) {
      PaletteScope palette(dark);
      Window w;
      for (const layout::StatusRow& row : layout::kStatusRows) {
        static_cast<QCheckBox*>(w.Find(row.tick_name))->setChecked(true);
      }
      w.window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w.window));
      images[dark] = w.window.grab().toImage();
      if (dark) {
        QVERIFY(images[1].save(QStringLiteral(ORVELTA_TEST_OUTPUT_DIR "/orvelta-window-dark.png")));
      }
    }
    Window w;
    for (const Control& control : layout::kControls) {
      if (!control.visible) continue;
      QWidget* widget = w.Find(control.name);
      const QRect area(widget->mapTo(&w.window, QPoint(0, 0)), widget->size());
      QVERIFY2(images[0].copy(area) == images[1].copy(area), control.name.data());
    }
  }

  // Every text keeps 4.5:1 against what lies behind it, measured from the rendered
  // pixels under a dark system palette: the status texts both as written by the run
  // and dimmed as left from an earlier run.
  void EveryTextKeepsItsContrastUnderADarkPalette() {
    for (bool stale : {false, true}) {
      PaletteScope palette(/*dark=*/true);
      Window w;
      static_cast<QLineEdit*>(w.Find("TxtIP"))->setText(QStringLiteral("203.0.113.200"));
      for (const layout::StatusRow& row : layout::kStatusRows) {
        static_cast<QLabel*>(w.Find(row.status_name))->setText(QStringLiteral("Trying.."));
      }
      if (stale) {
        RunSnapshot dimmed;
        for (RowView& row : dimmed.rows) row = {.status = "Trying..", .dimmed = true};
        w.window.Render(std::make_shared<const RunSnapshot>(dimmed));
      }
      w.window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w.window));
      const QImage image = w.window.grab().toImage();
      for (const Control& control : layout::kControls) {
        const bool has_text = control.kind == Kind::kLabel || control.kind == Kind::kFrame ||
                              control.kind == Kind::kPushButton || control.kind == Kind::kTextBox;
        if (!control.visible || !has_text) continue;
        const QRect area = TextArea(w.window, w.Find(control.name));
        QVERIFY2(!area.isEmpty(), control.name.data());
        const double contrast = MeasuredContrast(image, area);
        QVERIFY2(contrast >= 4.5,
                 qPrintable(QStringLiteral("%1%2: %3:1")
                                .arg(ToQString(control.name), stale ? " (dimmed)" : "")
                                .arg(contrast, 0, 'f', 2)));
      }
    }
  }

  void TabWalksTheTablesOrderAndComesRound() {
    Window w;
    w.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QCOMPARE(QApplication::focusWidget(), w.Find(layout::kTabOrder.front()));
    for (std::size_t step = 1; step <= layout::kTabOrder.size(); ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      const std::string_view expected = layout::kTabOrder[step % layout::kTabOrder.size()];
      QCOMPARE(QApplication::focusWidget()->objectName(), ToQString(expected));
    }
  }
};

}  // namespace orvelta::testing

QTEST_MAIN(orvelta::testing::MainWindowLayoutTest)
#include "main_window_layout_test.moc"
