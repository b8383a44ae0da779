#include "app/button_box.h"

#include <QKeyEvent>
#include <QPainter>

namespace orvelta {
namespace {

// The ring is black on the button-face grey (about 17:1) and as wide as the sunken
// border it covers, so it reads at a glance (pixels).
constexpr int kRingWidth = 2;

}  // namespace

ButtonBox::ButtonBox(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(kRingWidth);
}

void ButtonBox::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  QPen pen(Qt::black, kRingWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const qreal inset = kRingWidth / 2.0;
  painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

void ButtonBox::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!event->isAutoRepeat()) emit Activated();
      event->accept();
      return;
    default:
      QFrame::keyPressEvent(event);
  }
}

void ButtonBox::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  update();
}

void ButtonBox::focusOutEvent(QFocusEvent* event) {
  QFrame::focusOutEvent(event);
  update();
}

}  // namespace orvelta
