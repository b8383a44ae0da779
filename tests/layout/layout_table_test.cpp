// The layout table on its own: names that find one control each, containers that hold
// their controls, five complete status rows, visible controls inside the client area
// and result fields outside it, a tab order of controls that can take the focus, and
// text that stands out from what lies behind it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "layout/window_layout.h"

namespace orvelta::layout {
namespace {

bool Inside(const TwipsRect& inner, const TwipsRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top &&
         inner.left + inner.width <= outer.left + outer.width &&
         inner.top + inner.height <= outer.top + outer.height;
}

bool Overlap(const TwipsRect& a, const TwipsRect& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

// The rectangle on the window's client area; a picture box's border only moves its
// controls further in, which the containment test below allows for.
TwipsRect OnClientArea(const Control& control) {
  TwipsRect rect = control.rect;
  for (const Control* container = Find(control.container); container;
       container = Find(container->container)) {
    rect.left += container->rect.left;
    rect.top += container->rect.top;
  }
  return rect;
}

constexpr TwipsRect kClientArea{0, 0, kWindow.client_width, kWindow.client_height};

TEST(LayoutTable, EveryNameFindsExactlyOneControlAndContainersComeFirst) {
  std::set<std::string_view> seen{kWindow.name};
  for (const Control& control : kControls) {
    EXPECT_TRUE(seen.insert(control.name).second) << control.name;
    EXPECT_EQ(Find(control.name), &control);
    if (!control.container.empty()) {
      // A container is created before what it holds.
      ASSERT_TRUE(seen.count(control.container)) << control.name;
      const Kind kind = Find(control.container)->kind;
      EXPECT_TRUE(kind == Kind::kFrame || kind == Kind::kPictureBox) << control.name;
    }
  }
  EXPECT_EQ(Find("Form1"), nullptr);  // the window is kWindow
  EXPECT_EQ(Find("Text6"), nullptr);
}

TEST(LayoutTable, StatusRowsAreCompleteAndInTheRunsOrder) {
  const std::string_view captions[] = {"IP Format", "Resolvable", "Pingable", "Tracert",
                                       "DNS Whois"};
  std::set<std::string_view> in_rows;
  for (std::size_t i = 0; i < kStatusRows.size(); ++i) {
    const StatusRow& row = kStatusRows[i];
    EXPECT_EQ(row.caption, captions[i]);
    const Control* caption = Find(row.caption_name);
    const Control* tick = Find(row.tick_name);
    const Control* status = Find(row.status_name);
    ASSERT_TRUE(caption && tick && status) << row.caption;
    EXPECT_EQ(caption->kind, Kind::kLabel);
    EXPECT_EQ(caption->caption, row.caption);
    EXPECT_EQ(tick->kind, Kind::kCheckBox);
    EXPECT_FALSE(tick->enabled);
    EXPECT_EQ(status->kind, Kind::kLabel);
    EXPECT_EQ(status->caption, "Idle..");
    for (const Control* part : {caption, tick, status}) {
      EXPECT_EQ(part->container, "Frame1") << part->name;
      EXPECT_EQ(part->rect.top, caption->rect.top) << part->name;
      in_rows.insert(part->name);
    }
  }
  EXPECT_EQ(in_rows.size(), 15u);
  // The frame holds the rows and nothing else.
  for (const Control& control : kControls) {
    if (control.container == "Frame1") {
      EXPECT_TRUE(in_rows.count(control.name)) << control.name;
    }
  }
}

TEST(LayoutTable, VisibleControlsLieInTheClientAreaAndResultFieldsOutsideIt) {
  for (const Control& control : kControls) {
    const TwipsRect rect = OnClientArea(control);
    if (!control.visible) {
      EXPECT_TRUE(control.container.empty()) << control.name;
      EXPECT_FALSE(Overlap(rect, kClientArea)) << control.name;
      continue;
    }
    if (control.sized_to_caption) {
      EXPECT_FALSE(control.caption.empty()) << control.name;
      EXPECT_TRUE(Inside({rect.left, rect.top, 0, 0}, kClientArea)) << control.name;
    } else if (control.kind == Kind::kShape) {
      // The title band runs past the right edge, so its outline shows on three sides.
      EXPECT_TRUE(Inside({rect.left, rect.top, kClientArea.width, rect.height}, kClientArea))
          << control.name;
    } else {
      EXPECT_TRUE(Inside(rect, kClientArea)) << control.name;
    }
    if (const Control* container = Find(control.container)) {
      EXPECT_TRUE(Inside(control.rect, {0, 0, container->rect.width, container->rect.height}))
          << control.name;
    }
  }
}

TEST(LayoutTable, TabOrderHoldsVisibleEnabledControlsOnce) {
  std::set<std::string_view> seen;
  for (std::string_view name : kTabOrder) {
    const Control* control = Find(name);
    ASSERT_NE(control, nullptr) << name;
    EXPECT_TRUE(control->visible && control->enabled) << name;
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_TRUE(TakesFocus(name));
  }
  EXPECT_EQ(kTabOrder.front(), "TxtIP");  // it holds the focus when the window opens
  EXPECT_FALSE(TakesFocus("Image1"));
  EXPECT_FALSE(TakesFocus("Text1"));
}

// What lies behind a control: the last solid control before it in its container that
// covers it, else its container, else the window.
Rgb Behind(const Control& control) {
  Rgb behind = kWindow.background;
  if (const Control* container = Find(control.container)) behind = container->background;
  for (const Control& other : kControls) {
    if (&other == &control) break;
    if (other.container == control.container && other.fill == Fill::kSolid &&
        Inside(control.rect, other.rect)) {
      behind = other.background;
    }
  }
  return behind;
}

int Distance(Rgb a, Rgb b) {
  return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

TEST(LayoutTable, TransparentControlsNameWhatShowsThroughAndTextStandsOut) {
  for (const Control& control : kControls) {
    if (control.fill == Fill::kTransparent) {
      EXPECT_EQ(control.background, Behind(control)) << control.name;
    }
    const bool writes_text = !control.caption.empty() || control.kind == Kind::kTextBox ||
                             control.kind == Kind::kMultiLineTextBox ||
                             control.kind == Kind::kListBox;
    // A difference of 200 over the three channels is far above what the eye needs.
    if (writes_text) {
      EXPECT_GE(Distance(control.text, control.background), 200) << control.name;
    }
  }
  EXPECT_EQ(Find("Label1")->background, Find("Shape1")->background);
}

}  // namespace
}  // namespace orvelta::layout
