// Whether the window has somewhere to appear. Without a display Qt's platform plugin
// aborts the process, so main asks this before it creates the application and answers
// with one plain line instead. Plain C++: it reads the environment, nothing else.
#pragma once

#include <string_view>

namespace orvelta {

// The environment variables that decide it; an unset variable reads as empty.
struct DisplayEnvironment {
  std::string_view display;          // DISPLAY: an X11 server
  std::string_view wayland_display;  // WAYLAND_DISPLAY: a Wayland compositor
  std::string_view qt_qpa_platform;  // QT_QPA_PLATFORM: "name[:options]", ';' between fallbacks
};

// What the process was started with.
DisplayEnvironment CurrentDisplayEnvironment();

// True when the window can be shown: a display server is named, or Qt is told to use a
// platform that draws without one (offscreen in tests, the framebuffer, VNC).
bool HasDisplay(const DisplayEnvironment& environment);

// The one line printed, on standard error, when there is none.
inline constexpr char kNoDisplayMessage[] =
    "orvelta: needs a graphical session, but neither DISPLAY nor WAYLAND_DISPLAY is set; "
    "orvelta-check runs the same checks without one";

}  // namespace orvelta
