#include "app/result_field.h"

#include <limits>

namespace orvelta {

ResultTextBox::ResultTextBox(const QString& initial_text, QWidget* parent)
    : QPlainTextEdit(parent), text_(initial_text) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setPlainText(initial_text);
}

void ResultTextBox::SetText(const QString& text) {
  text_ = text;
  setPlainText(text);
  emit Changed();
}

ResultLine::ResultLine(const QString& initial_text, QWidget* parent) : QLineEdit(parent) {
  // A line edit would otherwise cut pages at 32767 characters, and a failure text past
  // that point would go unseen.
  setMaxLength(std::numeric_limits<int>::max());
  setText(initial_text);
}

void ResultLine::SetText(const QString& text) {
  setText(text);
  emit Changed();
}

}  // namespace orvelta
