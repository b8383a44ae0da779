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
  setPlainText(ShownPart(text));
}

ResultLine::ResultLine(const QString& initial_text, QWidget* parent)
    : QLineEdit(parent), text_(initial_text) {
  setMaxLength(kShownCharacters);
  setText(ShownPart(initial_text));
}

void ResultLine::SetText(const QString& text) {
  text_ = text;
  setText(ShownPart(text));
}

}  // namespace orvelta
