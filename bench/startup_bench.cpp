// How fast the window appears and how much memory it takes, beside a peer.
//
// Starts each program named on the command line in turn, several rounds interleaved so
// that a change in the machine's load falls on all of them alike, and times each from
// its start until the X server maps its first top-level window. Then it lets the
// program settle, reads its peak resident set (VmHWM) and ends it. Prints each
// program's median start-up and peak RSS and, for every program after the first, the
// first one's figures as a ratio of its. Runs on whatever display DISPLAY names; the
// script scripts/startup-bench.sh brings up Xvfb and the accessibility bus around it.
//
//   startup_bench [--rounds N] NAME=COMMAND [NAME=COMMAND ...]
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the slowest peer on a loaded machine; a program that takes longer
// counts as not having started.
constexpr std::chrono::seconds kMapTimeout{20};
// After the window maps, programs still finish their first paint and load what they
// put off; the peak is read once that is over.
constexpr std::chrono::milliseconds kSettle{1500};

struct Program {
  std::string name;
  std::string command;
  std::vector<double> startup_ms;
  std::vector<double> peak_rss_mib;
};

// The peak resident set of `pid` in MiB, from its /proc status.
std::optional<double> PeakRssMib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmHWM:")) continue;
    std::istringstream fields(line.substr(6));
    double kib = 0;
    if (fields >> kib) return kib / 1024.0;
  }
  return std::nullopt;
}

// Waits for the first MapNotify of a top-level window that is not override-redirect
// (menus and tool tips are). With no window manager running, top-level windows are the
// root's own children, so the root's substructure events show every one of them.
bool WaitForMap(Display* display, Clock::time_point deadline) {
  const int fd = ConnectionNumber(display);
  while (Clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect) return true;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval wait{0, 2000};
    select(fd + 1, &readable, nullptr, nullptr, &wait);
  }
  return false;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void RunOnce(Display* display, Program& program) {
  // Events from an earlier program's windows must not count for this one.
  XSync(display, True);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + program.command).c_str(), nullptr);
    _exit(127);
  }
  if (pid < 0) return;
  if (!WaitForMap(display, start + kMapTimeout)) {
    std::fprintf(stderr, "%s: no window within %lld s\n", program.name.c_str(),
                 static_cast<long long>(kMapTimeout.count()));
    Stop(pid);
    return;
  }
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  program.startup_ms.push_back(took.count());
  std::this_thread::sleep_for(kSettle);
  if (std::optional<double> rss = PeakRssMib(pid)) program.peak_rss_mib.push_back(*rss);
  Stop(pid);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  int rounds = 5;
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(stderr, "usage: startup_bench [--rounds N] NAME=COMMAND ...\n");
      return 2;
    }
    programs.push_back({arg.substr(0, equals), arg.substr(equals + 1), {}, {}});
  }
  if (programs.empty()) {
    std::fprintf(stderr, "usage: startup_bench [--rounds N] NAME=COMMAND ...\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup_bench: cannot open the display\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

  for (int round = 0; round < rounds; ++round) {
    for (Program& program : programs) RunOnce(display, program);
  }

  std::printf("%-16s %8s %14s %14s\n", "program", "runs", "start-up (ms)", "peak RSS (MiB)");
  for (const Program& program : programs) {
    std::printf("%-16s %8zu %14.1f %14.1f\n", program.name.c_str(), program.startup_ms.size(),
                Median(program.startup_ms), Median(program.peak_rss_mib));
    std::printf("%-16s %8s", "", "each:");
    for (double ms : program.startup_ms) std::printf(" %.0f", ms);
    std::printf("\n");
  }
  const Program& first = programs.front();
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const Program& peer = programs[i];
    if (peer.startup_ms.empty() || first.startup_ms.empty()) continue;
    std::printf("%s / %s: start-up %.2f (goal 0.3), peak RSS %.2f (goal 0.4)\n", first.name.c_str(),
                peer.name.c_str(), Median(first.startup_ms) / Median(peer.startup_ms),
                Median(first.peak_rss_mib) / Median(peer.peak_rss_mib));
  }
  XCloseDisplay(display);
  return 0;
}
