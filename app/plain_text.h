// Text a peer wrote (a service's page, a host name, an error a system call gave) is
// shown as the characters it holds, never as markup. Qt takes a tooltip, and any label
// left at its automatic format, for rich text as soon as the text merely looks like
// markup; a service's page could then draw a heading, a colour or a link that
// contradicts the verdict beside it.
#pragma once

#include <QString>

namespace orvelta {

// `text` in a form that every Qt widget shows as exactly these characters: unchanged
// where Qt would take it for plain text anyway, otherwise escaped into markup that
// keeps its line breaks and spaces.
QString NeverMarkup(const QString& text);

}  // namespace orvelta
