#include "app/layout_widgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <limits>

#include "app/button_box.h"
#include "app/result_field.h"

namespace orvelta {
namespace {

using layout::Control;
using layout::Kind;

Qt::Alignment ToQtAlignment(const Control& control) {
  const Qt::Alignment horizontal = control.horizontal_align == layout::HorizontalAlign::kCentre
                                       ? Qt::AlignHCenter
                                       : Qt::AlignLeft;
  const Qt::Alignment vertical =
      control.vertical_align == layout::VerticalAlign::kMiddle ? Qt::AlignVCenter : Qt::AlignTop;
  return horizontal | vertical;
}

// The widget of one kind, with its caption as start text. Hidden text boxes are result
// fields, which keep their text whole however long it grows.
QWidget* NewWidget(const Control& control, QWidget* container) {
  const QString caption = ToQString(control.caption);
  switch (control.kind) {
    case Kind::kShape:
      return new QFrame(container);
    case Kind::kLabel:
      return new QLabel(caption, container);
    case Kind::kTextBox: {
      if (!control.visible) return new ResultLine(caption, container);
      auto* box = new QLineEdit(caption, container);
      box->setMaxLength(std::numeric_limits<int>::max());  // no limit of its own
      return box;
    }
    case Kind::kMultiLineTextBox:
      return new ResultTextBox(caption, container);
    case Kind::kFrame:
      return new QGroupBox(caption, container);
    case Kind::kPictureBox:
      return new ButtonBox(container);
    case Kind::kPushButton: {
      auto* button = new QPushButton(caption, container);
      button->setAutoDefault(false);  // Enter starts nothing
      return button;
    }
    case Kind::kCheckBox:
      return new QCheckBox(container);
    case Kind::kListBox:
      return new QListWidget(container);
    case Kind::kImage:
      return new QLabel(container);
  }
  return new QWidget(container);
}

// Sets `role` in every colour group, so that neither the system's scheme nor a
// change of focus or state alters it.
void SetColour(QWidget& widget, QPalette::ColorRole role, layout::Rgb colour) {
  QPalette palette = widget.palette();
  palette.setColor(role, ToQColor(colour));
  widget.setPalette(palette);
}

void ApplyColours(QWidget& widget, const Control& control) {
  switch (control.kind) {
    case Kind::kShape:
      widget.setStyleSheet(QStringLiteral("#%1 { background-color: %2; border: 1px solid %3; }")
                               .arg(widget.objectName(), ToQColor(control.background).name(),
                                    ToQColor(control.border).name()));
      return;
    case Kind::kLabel:
    case Kind::kImage:
      SetColour(widget, QPalette::WindowText, control.text);
      // Transparent: it paints its text only, over what the window painted behind it,
      // whether it is drawn into the window's surface or is a window of its own. (A
      // translucent background would ask a native label for an alpha visual, which an
      // X server without a compositor shows black.)
      widget.setAutoFillBackground(false);
      return;
    case Kind::kTextBox:
    case Kind::kMultiLineTextBox:
    case Kind::kListBox:
      SetColour(widget, QPalette::Base, control.background);
      SetColour(widget, QPalette::Text, control.text);
      return;
    case Kind::kFrame:
      SetColour(widget, QPalette::Window, control.background);
      SetColour(widget, QPalette::WindowText, control.text);
      return;
    case Kind::kPictureBox:
      widget.setBackgroundRole(QPalette::Button);
      widget.setAutoFillBackground(true);
      SetColour(widget, QPalette::Button, control.background);
      return;
    case Kind::kPushButton:
      SetColour(widget, QPalette::Button, control.background);
      SetColour(widget, QPalette::ButtonText, control.text);
      return;
    case Kind::kCheckBox:
      // A disabled tick draws its box in Base and its mark in Text of the disabled
      // group, which SetColour fixes too.
      SetColour(widget, QPalette::Window, control.background);
      SetColour(widget, QPalette::Base, control.box);
      SetColour(widget, QPalette::Text, control.text);
      return;
  }
}

void Place(QWidget& widget, const Control& control, const QWidget& container, double dpi) {
  const Control* container_layout = layout::Find(control.container);
  const QPoint origin =
      container_layout ? ClientOrigin(container, *container_layout) : QPoint(0, 0);
  const QRect rect = TwipsToPixels(control.rect, dpi).translated(origin);
  if (control.sized_to_caption) {
    widget.move(rect.topLeft());
    widget.adjustSize();
  } else {
    widget.setGeometry(rect);
  }
}

void BuildControl(QWidget& window, const Control& control, double dpi) {
  QWidget* container = control.container.empty()
                           ? &window
                           : window.findChild<QWidget*>(ToQString(control.container));
  QWidget* widget = NewWidget(control, container);
  widget->setObjectName(ToQString(control.name));
  widget->setFont(ToQFont(control.font));
  if (auto* label = qobject_cast<QLabel*>(widget)) label->setAlignment(ToQtAlignment(control));
  if (auto* line = qobject_cast<QLineEdit*>(widget)) line->setAlignment(ToQtAlignment(control));
  ApplyColours(*widget, control);
  widget->setEnabled(control.enabled);
  // The result fields are out of view by their place; hidden too, they are also out of
  // the accessibility tree, where a screen reader would otherwise read them aloud.
  if (!control.visible) widget->setVisible(false);
  if (!layout::TakesFocus(control.name)) {
    widget->setFocusPolicy(Qt::NoFocus);
  } else if (control.kind == Kind::kPictureBox) {
    widget->setFocusPolicy(Qt::TabFocus);  // a click on its border takes no focus
  }
  Place(*widget, control, *container, dpi);
}

}  // namespace

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor ToQColor(layout::Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

QFont ToQFont(const layout::Font& font) {
  QFont qt_font{ToQString(font.family)};
  qt_font.setPointSizeF(font.points);
  qt_font.setBold(font.bold);
  qt_font.setUnderline(font.underline);
  return qt_font;
}

QRect TwipsToPixels(const TwipsRect& rect, double dots_per_inch) {
  return QRect(TwipsToPixels(rect.left, dots_per_inch), TwipsToPixels(rect.top, dots_per_inch),
               TwipsToPixels(rect.width, dots_per_inch), TwipsToPixels(rect.height, dots_per_inch));
}

QPoint ClientOrigin(const QWidget& container, const layout::Control& container_layout) {
  if (container_layout.kind != Kind::kPictureBox) return {0, 0};
  return container.contentsRect().topLeft();
}

void ApplyWindowLayout(QWidget& window, const layout::Window& layout, double dots_per_inch) {
  window.setObjectName(ToQString(layout.name));
  window.setWindowTitle(ToQString(layout.title));
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, ToQColor(layout.background));
  palette.setColor(QPalette::WindowText, ToQColor(layout.text));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  window.setFont(ToQFont(layout.font));
  window.setFixedSize(TwipsToPixels(layout.client_width, dots_per_inch),
                      TwipsToPixels(layout.client_height, dots_per_inch));
}

void BuildControls(QWidget& window, double dots_per_inch) {
  for (const Control& control : layout::kControls) BuildControl(window, control, dots_per_inch);
  QWidget* previous = nullptr;
  for (std::string_view name : layout::kTabOrder) {
    QWidget* next = window.findChild<QWidget*>(ToQString(name));
    if (previous) QWidget::setTabOrder(previous, next);
    previous = next;
  }
}

}  // namespace orvelta
