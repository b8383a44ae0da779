#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "cli/interrupt_watch.h"
#include "run/run_controller.h"

namespace orvelta::cli {
namespace {

constexpr auto kWakeEvery =
    std::chrono::milliseconds(100);  // to notice the end, or a late wind-down
// How long a stopped batch may take to wind down: the grace a closed window gives its
// run. Past it, the process ends without a resolver that cannot be interrupted rather
// than hang after Ctrl+C.
constexpr auto kWindDownGrace = kShutdownGrace;

// The console calls the handler on a thread of its own, with no context: the one watch
// of the process is reached through here.
std::stop_source* watch_stop = nullptr;
std::atomic<int>* watch_signal = nullptr;
std::atomic<std::int64_t> stopped_at_ms{0};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (watch_signal->exchange(SIGINT) != 0) std::_Exit(128 + SIGINT);  // asked twice: leave now
  stopped_at_ms.store(NowMs());
  watch_stop->request_stop();
  return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch(std::stop_source stop) : stop_(std::move(stop)) {
  watch_stop = &stop_;
  watch_signal = &signal_;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  thread_ = std::thread([this] {
    while (!done_.load()) {
      std::this_thread::sleep_for(kWakeEvery);
      const int first = signal_.load();
      if (first != 0 && NowMs() - stopped_at_ms.load() > kWindDownGrace.count())
        std::_Exit(128 + first);  // the reports already finished have been written and flushed
    }
  });
}

InterruptWatch::~InterruptWatch() {
  done_.store(true);
  thread_.join();
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

}  // namespace orvelta::cli
