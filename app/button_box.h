// Picture1: the sunken box around "Begin". It takes the focus by Tab on its own, so it
// must show when it has it (a ring inside its border) and do something when a key
// presses it: Space or Enter opens the home page, as a click on the picture beside it
// does.
#pragma once

#include <QFrame>

namespace orvelta {

class ButtonBox : public QFrame {
  Q_OBJECT

 public:
  explicit ButtonBox(QWidget* parent);

 signals:
  // Space, Enter or Return while it has the focus.
  void Activated();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace orvelta
