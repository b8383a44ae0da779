#include "app/display_check.h"

#include <array>
#include <cstdlib>

namespace orvelta {

namespace {

// Qt platforms that draw into memory, a framebuffer or a remote viewer, never into a
// display server's window.
constexpr std::array<std::string_view, 7> kPlatformsWithoutDisplay = {
    "offscreen", "minimal", "minimalegl", "linuxfb", "eglfs", "vnc", "vkkhrdisplay"};

std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

bool NeedsNoDisplay(std::string_view platform) {
  platform = platform.substr(0, platform.find(':'));
  for (std::string_view known : kPlatformsWithoutDisplay) {
    if (platform == known) return true;
  }
  return false;
}

}  // namespace

DisplayEnvironment CurrentDisplayEnvironment() {
  return {Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"), Variable("QT_QPA_PLATFORM")};
}

bool HasDisplay(const DisplayEnvironment& environment) {
  if (!environment.display.empty() || !environment.wayland_display.empty()) return true;
  // Qt tries each platform of a ';' list in turn, so one that needs no display is enough.
  std::string_view platforms = environment.qt_qpa_platform;
  while (!platforms.empty()) {
    const auto end = platforms.find(';');
    if (NeedsNoDisplay(platforms.substr(0, end))) return true;
    if (end == std::string_view::npos) break;
    platforms.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace orvelta
