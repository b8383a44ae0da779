/*
 * Builds the two hidden result fields: each keeps the whole initial text in DeferredField and
 * gives its widget only the first kShownCharacters at once.
 */
#include "app/result_field.h"

namespace orvelta {

ResultTextBox::ResultTextBox(const QString& initial_text, QWidget* parent)
    : DeferredField(initial_text, parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setPlainText(ShownPart(initial_text));
}

ResultLine::ResultLine(const QString& initial_text, QWidget* parent)
    : DeferredField(initial_text, parent) {
  setMaxLength(kShownCharacters);
  setText(ShownPart(initial_text));
}

}  // namespace orvelta
