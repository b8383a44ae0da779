#include "app/result_field.h"

namespace orvelta {
namespace {

// How much of a field's text its widget lays out (characters). The fields are hidden,
// so this is only what a debugging tool would see.
constexpr qsizetype kShownCharacters = 2 * 1024;

QString ShownPart(const QString& text) { return text.left(kShownCharacters); }

}  // namespace

ResultTextBox::ResultTextBox(const QString& initial_text, QWidget* parent)
    : QPlainTextEdit(parent), text_(initial_text) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setPlainText(ShownPart(initial_text));
}

void ResultTextBox::SetText(const QString& text) {
  text_ = text;
  laid_out_ = false;
  if (isVisible()) LayOut();
  emit Changed();
}

void ResultTextBox::showEvent(QShowEvent* event) {
  if (!laid_out_) LayOut();
  QPlainTextEdit::showEvent(event);
}

void ResultTextBox::LayOut() {
  setPlainText(ShownPart(text_));
  laid_out_ = true;
}

ResultLine::ResultLine(const QString& initial_text, QWidget* parent)
    : QLineEdit(parent), text_(initial_text) {
  setMaxLength(kShownCharacters);
  setText(ShownPart(initial_text));
}

void ResultLine::SetText(const QString& text) {
  text_ = text;
  laid_out_ = false;
  if (isVisible()) LayOut();
  emit Changed();
}

void ResultLine::showEvent(QShowEvent* event) {
  if (!laid_out_) LayOut();
  QLineEdit::showEvent(event);
}

void ResultLine::LayOut() {
  setText(ShownPart(text_));
  laid_out_ = true;
}

}  // namespace orvelta
