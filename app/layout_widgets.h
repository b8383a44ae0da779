// Builds the Qt window from the layout table: every control becomes a widget of its
// kind, with the table's name, place, caption, font, alignment and colours. What a
// control does (clicks, fields that decide rows) stays with the window.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <string_view>

#include "layout/window_layout.h"

class QWidget;

namespace orvelta {

QString ToQString(std::string_view text);
QColor ToQColor(layout::Rgb colour);
QFont ToQFont(const layout::Font& font);
QRect TwipsToPixels(const TwipsRect& rect, double dots_per_inch);

// Where the rectangles of the controls inside `container` are measured from: inside
// the sunken border of a picture box, else its top left.
QPoint ClientOrigin(const QWidget& container, const layout::Control& container_layout);

// Gives `window` the table's name, title, font, colours and fixed client size.
void ApplyWindowLayout(QWidget& window, const layout::Window& layout, double dots_per_inch);

// Creates every control of the table in `window`, in the table's order, and sets the
// tab order. Controls outside the tab order never take the focus.
void BuildControls(QWidget& window, double dots_per_inch);

}  // namespace orvelta
