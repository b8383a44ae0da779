// The one window, Form1, as data: its title, client size, font and colours, and for
// every control its name, kind, container, place in twips, caption, font, alignment and
// colours; then the five status rows, the hidden result fields and the tab order.
//
// Every front end (the Qt window, the native Windows one) builds the window from this
// table and nothing else, so they cannot drift apart. Plain C++20: no Qt, no platform
// header, nothing that a MinGW g++ 12 lacks.
//
// Reading the table:
// - A rectangle is in twips from the top left of its container's client area: the
//   window's client area, the frame's top left (Frame1), or the inside of a picture
//   box's sunken border (Picture1).
// - Controls are listed in creation order; a later control lies above an earlier one
//   where they overlap (Label1 over the title band Shape1), and a container comes
//   before what it holds.
// - Colours are fixed RGB values, never the system's, so the window looks the same
//   under any system colour scheme. `text` is the colour of everything a control
//   writes. A control with Fill::kTransparent paints no background: what lies behind
//   it shows through, and its `background` names that colour.
// - Where a platform draws a control's parts itself (a button's bevel, a text box's
//   edge, the sunken border of the picture box), its own look stands.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "layout/twips.h"
#include "status/row_captions.h"

namespace orvelta::layout {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;

  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

struct Font {
  std::string_view family;
  double points;
  bool bold;
  bool underline;
};

enum class Kind {
  kShape,             // a filled rectangle with a one-pixel outline; shows no text
  kLabel,             // text that the user cannot change or focus
  kTextBox,           // single-line text box
  kMultiLineTextBox,  // multi-line text box with a vertical scroll bar always shown
  kFrame,             // a captioned frame that holds other controls
  kPictureBox,        // a box with a sunken 3D border, holding controls inside it
  kPushButton,
  kCheckBox,  // a tick without text
  kListBox,   // items in insertion order, never sorted
  kImage,     // a picture shown still at its natural size, top left
};

enum class HorizontalAlign { kLeft, kCentre };
enum class VerticalAlign { kTop, kMiddle };

enum class Fill { kSolid, kTransparent };

struct Control {
  std::string_view name;
  Kind kind;
  std::string_view container;  // empty: the window's client area
  TwipsRect rect;
  // True: the control takes its width and height from its caption in its font, and
  // `rect` gives only its left and top.
  bool sized_to_caption;
  std::string_view caption;  // the text it shows at start
  Font font;
  HorizontalAlign horizontal_align;
  VerticalAlign vertical_align;
  Fill fill;
  Rgb background;
  Rgb text;
  Rgb border;  // the outline of a kShape; other kinds draw their own kind's border
  Rgb box;     // the fill of a kCheckBox's box; `text` is then its mark
  bool enabled;
  // False for the result fields: they lie wholly outside the client area, where the
  // fixed border keeps them out of view, and only hold the raw results of a run.
  bool visible;
};

// The window itself. It draws no text of its own; its font is what a control without
// a font of its own would inherit.
struct Window {
  std::string_view name;
  std::string_view title;
  int client_width;  // twips
  int client_height;
  Font font;
  Rgb background;
  Rgb text;
};

// One row of the status board: a caption, a tick that only the run sets, and a status
// text. Rows are listed in the order the run checks them.
struct StatusRow {
  std::string_view caption;  // the row's name, as its caption label shows it
  std::string_view caption_name;
  std::string_view tick_name;
  std::string_view status_name;
};

inline constexpr Rgb kLightGrey{224, 224, 224};
// Dark enough that the orange title on it keeps a contrast of 4.5:1 (about 5.4:1).
inline constexpr Rgb kBandGrey{46, 46, 46};
inline constexpr Rgb kTitleOrange{255, 128, 0};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
// The face of the box around the button and of the ticks' boxes: the grey of a classic
// button face.
inline constexpr Rgb kButtonFace{239, 239, 239};
// The mark of a disabled tick.
inline constexpr Rgb kMarkGrey{190, 190, 190};
// A status text that the current run has not written yet, left from an earlier run:
// dimmed, yet at 6:1 against the light grey behind it, so that its thin anti-aliased
// strokes still read at 4.5:1 or more.
inline constexpr Rgb kStaleStatusText{80, 80, 80};

inline constexpr Font kVerdana{"Verdana", 6.75, false, false};
inline constexpr Font kVerdanaBold{"Verdana", 6.75, true, false};
inline constexpr Font kVerdanaBoldUnderlined{"Verdana", 6.75, true, true};
inline constexpr Font kTahoma{"Tahoma", 8.25, false, false};
inline constexpr Font kTahomaTitle{"Tahoma", 11.25, true, false};

inline constexpr Window kWindow{"Form1", "Orvelta", 2970, 3465, kVerdana, kLightGrey, kBlack};

namespace detail {

using enum Kind;
using enum HorizontalAlign;
using enum VerticalAlign;
using enum Fill;

// The parts that most controls share, so that each entry below reads as what sets it
// apart.
constexpr Control Visible(std::string_view name, Kind kind, std::string_view container,
                          TwipsRect rect, std::string_view caption, Font font,
                          HorizontalAlign horizontal, VerticalAlign vertical, Fill fill,
                          Rgb background, Rgb text) {
  return {name,     kind, container,  rect, false,  caption,    font, horizontal,
          vertical, fill, background, text, kBlack, background, true, true};
}

constexpr Control TitleBand(std::string_view name, TwipsRect rect, Rgb fill, Rgb border) {
  Control control =
      Visible(name, kShape, "", rect, "", kVerdana, kLeft, kMiddle, kSolid, fill, kBlack);
  control.border = border;
  return control;
}

constexpr Control RowCaption(std::string_view name, int top, std::string_view caption) {
  Control control = Visible(name, kLabel, "Frame1", {120, top, 0, 0}, caption, kTahoma, kLeft,
                            kMiddle, kTransparent, kLightGrey, kBlack);
  control.sized_to_caption = true;
  return control;
}

constexpr Control RowTick(std::string_view name, int top) {
  Control control = Visible(name, kCheckBox, "Frame1", {1200, top, 255, 180}, "", kVerdana, kLeft,
                            kMiddle, kSolid, kLightGrey, kMarkGrey);
  control.box = kButtonFace;
  control.enabled = false;  // only the run sets it, and it shows the disabled look
  return control;
}

constexpr Control RowStatus(std::string_view name, int top) {
  return Visible(name, kLabel, "Frame1", {1440, top, 1215, 255}, "Idle..", kTahoma, kCentre, kTop,
                 kTransparent, kLightGrey, kBlack);
}

constexpr Control ResultField(std::string_view name, Kind kind, TwipsRect rect,
                              std::string_view caption) {
  Control control =
      Visible(name, kind, "", rect, caption, kVerdana, kLeft, kMiddle, kSolid, kWhite, kBlack);
  control.visible = false;
  return control;
}

}  // namespace detail

inline constexpr auto kControls = [] {
  using namespace detail;
  return std::array{
      // The title band and the address.
      TitleBand("Shape1", {0, 0, 3015, 495}, kBandGrey, kBlack),
      Visible("Label1", kLabel, "", {120, 120, 2775, 255}, "Orvelta", kTahomaTitle, kCentre,
              kMiddle, kTransparent, kBandGrey, kTitleOrange),
      Visible("Label2", kLabel, "", {120, 720, 1455, 255}, "IP Address", kVerdanaBoldUnderlined,
              kLeft, kMiddle, kTransparent, kLightGrey, kBlack),
      Visible("TxtIP", kTextBox, "", {1320, 720, 1575, 270}, "", kTahoma, kCentre, kMiddle, kSolid,
              kWhite, kBlack),

      // The status board.
      Visible("Frame1", kFrame, "", {120, 1080, 2775, 1695}, "Orvelta", kVerdanaBold, kLeft, kTop,
              kSolid, kLightGrey, kBlack),
      RowCaption("Label8", 360, kRowCaptions[0]),
      RowTick("Check3", 360),
      RowStatus("Label7", 360),
      RowCaption("Label3", 600, kRowCaptions[1]),
      RowTick("Check1", 600),
      RowStatus("Label5", 600),
      RowCaption("Label4", 840, kRowCaptions[2]),
      RowTick("Check2", 840),
      RowStatus("Label6", 840),
      RowCaption("Label10", 1080, kRowCaptions[3]),
      RowTick("Check4", 1080),
      RowStatus("Label9", 1080),
      RowCaption("Label12", 1320, kRowCaptions[4]),
      RowTick("Check5", 1320),
      RowStatus("Label11", 1320),

      // The button in its box, and the picture that opens the home page.
      Visible("Picture1", kPictureBox, "", {1800, 2880, 1045, 435}, "", kVerdana, kLeft, kTop,
              kSolid, kButtonFace, kBlack),
      Visible("Command1", kPushButton, "Picture1", {0, 0, 975, 375}, "Begin", kTahoma, kCentre,
              kMiddle, kSolid, kLightGrey, kBlack),
      Visible("Image1", kImage, "", {120, 2880, 1320, 465}, "", kVerdana, kLeft, kTop, kTransparent,
              kLightGrey, kBlack),

      // The result fields, outside the client area.
      ResultField("Text1", kTextBox, {4440, 2040, 2415, 270}, ""),
      ResultField("Text3", kMultiLineTextBox, {4080, 480, 4095, 1215}, "Text3"),
      ResultField("Text4", kTextBox, {120, 4440, 3255, 855}, "Text4"),
      ResultField("Text5", kMultiLineTextBox, {4080, 3960, 3375, 1455}, "Text5"),
      ResultField("Text2", kMultiLineTextBox, {4200, 1920, 3015, 1935}, "Text2"),
      ResultField("List1", kListBox, {7320, 1920, 975, 1860}, ""),
  };
}();

// In the run's order: IP Format, Resolvable, Pingable, Tracert, DNS Whois.
inline constexpr std::array<StatusRow, 5> kStatusRows{{
    {kRowCaptions[0], "Label8", "Check3", "Label7"},
    {kRowCaptions[1], "Label3", "Check1", "Label5"},
    {kRowCaptions[2], "Label4", "Check2", "Label6"},
    {kRowCaptions[3], "Label10", "Check4", "Label9"},
    {kRowCaptions[4], "Label12", "Check5", "Label11"},
}};

// The controls that take the focus, in the order Tab moves through them; the first
// holds the focus when the window opens. No other control ever takes the focus.
inline constexpr std::array<std::string_view, 3> kTabOrder{"TxtIP", "Picture1", "Command1"};

// The control called `name`, or null when the table has none (the window itself is
// kWindow, not a control).
constexpr const Control* Find(std::string_view name) {
  for (const Control& control : kControls) {
    if (control.name == name) return &control;
  }
  return nullptr;
}

constexpr bool TakesFocus(std::string_view name) {
  for (std::string_view focusable : kTabOrder) {
    if (focusable == name) return true;
  }
  return false;
}

}  // namespace orvelta::layout
