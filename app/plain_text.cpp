#include "app/plain_text.h"

#include <QTextDocument>

namespace orvelta {

QString NeverMarkup(const QString& text) {
  // Text that does not look like markup keeps its plain layout (a tooltip that is
  // rich text wraps at a width of its own).
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace orvelta
