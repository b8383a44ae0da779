// The window's geometry is given in twips (1/1440 inch) and converted at the screen's
// logical DPI, so the layout keeps its proportions at any scale (15 twips a pixel at
// 96 dpi).
#pragma once

#include <cmath>

namespace orvelta {

inline constexpr double kTwipsPerInch = 1440.0;

struct TwipsRect {
  int left;
  int top;
  int width;
  int height;
};

inline int TwipsToPixels(int twips, double dots_per_inch) {
  return static_cast<int>(std::lround(twips * dots_per_inch / kTwipsPerInch));
}

}  // namespace orvelta
