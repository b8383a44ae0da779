// The real program on a real X server (its own Xvfb: 24-bit, no window manager, no
// compositor), read back from the server's own pixels. The offscreen platform draws every
// widget into one image and cannot show a fault that only native windows have: a label
// turned into a window of its own with a translucent background is drawn black by a plain
// X server, its text included. The window is read after the details window has been made
// hidden behind it, since that was what turned the labels native, and again with every
// widget forced native, so that the captions' look never depends on their being drawn
// into the window's own surface.

// GoogleTest before Xlib, whose macros (None, Bool) would rename GoogleTest's own names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "layout/twips.h"
#include "layout/window_layout.h"
#include "tests/layout/caption_pixels.h"

extern char** environ;

namespace orvelta::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child process, killed and reaped when the object dies.
class Child {
 public:
  // Starts `argv[0]` (looked up on PATH) with `environment`; `display_fd`, when not
  // negative, becomes the child's descriptor 3.
  Child(std::vector<std::string> argv, std::vector<std::string> environment, int display_fd = -1) {
    std::vector<char*> args, envp;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (display_fd >= 0) posix_spawn_file_actions_adddup2(&actions, display_fd, 3);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(20ms);
      if (i == 49) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

// An X server of the test's own on a display number it chooses, so that tests running
// side by side never meet.
class XServer {
 public:
  XServer() {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    fcntl(pipe_ends[0], F_SETFD, FD_CLOEXEC);
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                             "-screen", "0", "1024x768x24"},
                    Environment(), pipe_ends[1]);
    close(pipe_ends[1]);
    std::string number;
    const auto deadline = Clock::now() + 20s;
    while (server_->Started() && Clock::now() < deadline) {
      pollfd ready{pipe_ends[0], POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char c;
      if (read(pipe_ends[0], &c, 1) != 1) break;
      if (c == '\n') {
        name_ = ":" + number;
        break;
      }
      number += c;
    }
    close(pipe_ends[0]);
  }
  // Empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  std::optional<Child> server_;
  std::string name_;
};

// Pixels as the X server holds them, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<layout::Rgb> pixels;

  layout::Rgb At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  // A PPM file, for a person to look at when the test fails.
  void Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (const layout::Rgb& p : pixels) {
      const char bytes[3] = {static_cast<char>(p.red), static_cast<char>(p.green),
                             static_cast<char>(p.blue)};
      out.write(bytes, 3);
    }
  }
};

std::uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255UL / top);
}

class XDisplay {
 public:
  explicit XDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~XDisplay() {
    if (display_) XCloseDisplay(display_);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool Open() const { return display_ != nullptr; }

  // The window titled `title` anywhere in the tree, mapped or not; 0 when none is.
  Window Find(const std::string& title) { return Find(DefaultRootWindow(display_), title); }

  bool Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // What the server shows where `window` stands, read from the root window, so that
  // native child windows come out as they are seen.
  Picture Grab(Window window) {
    Picture picture;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return picture;
    int x = 0, y = 0;
    Window child;
    const Window root = DefaultRootWindow(display_);
    XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child);
    XImage* image = XGetImage(display_, root, x, y, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    for (int row = 0; row < picture.height; ++row) {
      for (int column = 0; column < picture.width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row);
        picture.pixels.push_back({Channel(pixel, image->red_mask),
                                  Channel(pixel, image->green_mask),
                                  Channel(pixel, image->blue_mask)});
      }
    }
    XDestroyImage(image);
    return picture;
  }

  // How many windows below `window` are windows of their own.
  int CountDescendants(Window window) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    int total = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) total += 1 + CountDescendants(children[i]);
      if (children) XFree(children);
    }
    return total;
  }

 private:
  Window Find(Window from, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display_, from, &name) && name) {
      const bool match = title == name;
      XFree(name);
      if (match) return from;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display_, from, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) found = Find(children[i], title);
      if (children) XFree(children);
    }
    return found;
  }

  Display* display_;
};

struct XCase {
  const char* name;
  // Added to the program's environment.
  std::vector<std::string> environment;
  // Whether the widgets should be drawn into the window's own surface, without X
  // windows of their own: each native one costs the server a window and the program a
  // surface, and changes how it is drawn.
  bool widgets_alien;
};

void PrintTo(const XCase& c, std::ostream* out) { *out << c.name; }

class WindowOnX : public ::testing::TestWithParam<XCase> {};

TEST_P(WindowOnX, CaptionsAreDrawnOnTheirBackground) {
  XServer server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb did not start (is the xvfb package in?)";
  std::vector<std::string> environment;
  for (std::string& entry : Environment()) {
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
        entry.rfind("WAYLAND_DISPLAY=", 0) != 0) {
      environment.push_back(std::move(entry));
    }
  }
  environment.push_back("DISPLAY=" + server.name());
  environment.push_back("QT_QPA_PLATFORM=xcb");
  for (const std::string& entry : GetParam().environment) environment.push_back(entry);
  Child app({ORVELTA_APP_PATH}, environment);
  ASSERT_TRUE(app.Started());

  XDisplay display(server.name());
  ASSERT_TRUE(display.Open());
  // The details window is made, hidden, on a turn of its own after the main window's
  // first show; the captions are read once it exists and the window has drawn again.
  // Generous, for a sanitizer build on a busy machine.
  Window window = 0;
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline && app.Running()) {
    window = display.Find(std::string(layout::kWindow.title));
    if (window && display.Viewable(window) && display.Find("Orvelta details")) break;
    window = 0;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(window, 0UL) << "the window and its hidden details window did not appear";
  std::this_thread::sleep_for(1s);

  const Picture picture = display.Grab(window);
  ASSERT_GT(picture.width, 0);
  picture.Save(std::string(ORVELTA_TEST_OUTPUT_DIR) + "/window-on-x-" + GetParam().name + ".ppm");
  const double dpi = picture.width * kTwipsPerInch / layout::kWindow.client_width;
  const int native = display.CountDescendants(window);
  if (GetParam().widgets_alien) {
    EXPECT_EQ(native, 0) << "widgets were made native windows";
  }

  SCOPED_TRACE(std::to_string(native) + " native windows below the window");
  for (const char* name : {"Label1", "Label2"}) {
    const layout::Control& control = *layout::Find(name);
    ExpectDrawnOnItsBackground(ReadCaption([&](int x, int y) { return picture.At(x, y); },
                                           picture.width, picture.height, control, dpi),
                               control);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, WindowOnX,
    ::testing::Values(XCase{"as-started", {}, true},
                      // Every widget a window of its own, as a native child (a video
                      // view, an embedded window) would make its siblings.
                      XCase{"every-widget-native", {"QT_USE_NATIVE_WINDOWS=1"}, false}),
    [](const ::testing::TestParamInfo<XCase>& test) {
      std::string name = test.param.name;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace orvelta::testing
