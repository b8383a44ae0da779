// How a caption reads in a picture of the window, for the tests that read a real window's
// pixels back (Qt on X, Win32): in the caption's place, mostly the colour behind it, some
// pixels in its text's colour, and never a black box.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "layout/twips.h"
#include "layout/window_layout.h"

namespace orvelta::testing {

struct CaptionPixels {
  int total = 0, background = 0, text = 0, black = 0;
};

// Counts the pixels in `control`'s place; `at(x, y)` answers a pixel as layout::Rgb.
template <typename PixelAt>
CaptionPixels ReadCaption(const PixelAt& at, int width, int height, const layout::Control& control,
                          double dpi) {
  const auto distance = [](layout::Rgb a, layout::Rgb b) {
    return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
  };
  // Close enough to be the colour, allowing for the edges of anti-aliased glyphs.
  constexpr int kNear = 90;
  CaptionPixels counts;
  const int left = TwipsToPixels(control.rect.left, dpi);
  const int top = TwipsToPixels(control.rect.top, dpi);
  const int right = std::min(width, left + TwipsToPixels(control.rect.width, dpi));
  const int bottom = std::min(height, top + TwipsToPixels(control.rect.height, dpi));
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const layout::Rgb pixel = at(x, y);
      ++counts.total;
      if (distance(pixel, control.background) < kNear) ++counts.background;
      if (distance(pixel, control.text) < kNear) ++counts.text;
      if (distance(pixel, layout::kBlack) < 30) ++counts.black;
    }
  }
  return counts;
}

inline void ExpectDrawnOnItsBackground(const CaptionPixels& counts,
                                       const layout::Control& control) {
  SCOPED_TRACE(std::string(control.name) + " \"" + std::string(control.caption) + "\"");
  ASSERT_GT(counts.total, 0) << "its place is outside the picture";
  EXPECT_GT(counts.background * 2, counts.total)
      << counts.background << " of " << counts.total << " pixels show the background";
  EXPECT_GE(counts.text, 10) << "too few pixels in the text's colour";
  const layout::Rgb text = control.text;
  if (text.red != 0 || text.green != 0 || text.blue != 0) {
    EXPECT_LT(counts.black * 5, counts.total)
        << counts.black << " of " << counts.total << " pixels are black";
  }
}

}  // namespace orvelta::testing
