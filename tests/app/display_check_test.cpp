// The display check that runs before Qt: which environments have somewhere to show the
// window, and what the real program does when there is none.
#include "app/display_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvelta {
namespace {

struct DisplayCase {
  const char* display;
  const char* wayland_display;
  const char* qt_qpa_platform;
  bool has_display;
};

constexpr DisplayCase kCases[] = {
    {"", "", "", false},
    {":0", "", "", true},
    {"", "wayland-0", "", true},
    {"", "", "offscreen", true},
    {"", "", "offscreen:fontengine=freetype", true},
    {"", "", "vnc:size=800x600", true},
    {"", "", "xcb", false},
    {"", "", "wayland;xcb", false},
    {"", "", "xcb;offscreen", true},  // Qt falls back to the second
    {"", "", "offscreenx", false},
    {"", "", ":offscreen", false},
    {"", "", ";", false},
};

TEST(DisplayCheck, NeedsADisplayServerOrAPlatformWithoutOne) {
  for (const auto& c : kCases) {
    EXPECT_EQ(HasDisplay({c.display, c.wayland_display, c.qt_qpa_platform}), c.has_display)
        << "DISPLAY=" << c.display << " WAYLAND_DISPLAY=" << c.wayland_display
        << " QT_QPA_PLATFORM=" << c.qt_qpa_platform;
  }
}

// Runs the program with only `environment`; answers its exit status and what it wrote.
int RunApp(std::vector<std::string> environment, std::string& output) {
  std::string path = ORVELTA_APP_PATH;
  char* argv[] = {path.data(), nullptr};
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    return -1;
  }
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DisplayCheck, TheProgramSaysSoInOneLineAndExitsOne) {
  // The sanitizer settings come along, so that a report still fails the test.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(name + ("=" + std::string(value)));
  }
  std::string output;
  EXPECT_EQ(RunApp(environment, output), 1);
  EXPECT_EQ(output, std::string(kNoDisplayMessage) + "\n");

  // An empty DISPLAY names no server either.
  environment.push_back("DISPLAY=");
  output.clear();
  EXPECT_EQ(RunApp(environment, output), 1);
  EXPECT_EQ(output, std::string(kNoDisplayMessage) + "\n");
}

}  // namespace
}  // namespace orvelta
