#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include "cli/interrupt_watch.h"
#include "run/run_controller.h"

namespace orvelta::cli {
namespace {

constexpr long kWakeEveryNs = 100'000'000;  // to notice that the watch has ended
// How long a stopped batch may take to wind down: the grace a closed window gives its
// run. Past it, the process ends without a resolver that cannot be interrupted rather
// than hang after Ctrl+C.
constexpr auto kWindDownGrace = kShutdownGrace;

}  // namespace

InterruptWatch::InterruptWatch(std::stop_source stop) : stop_(std::move(stop)) {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  thread_ = std::thread([this, watched] {
    const timespec wake{0, kWakeEveryNs};
    std::chrono::steady_clock::time_point stopped_at;
    while (!done_.load()) {
      const int signal = sigtimedwait(&watched, nullptr, &wake);
      const int first = signal_.load();
      if (first != 0 && std::chrono::steady_clock::now() - stopped_at > kWindDownGrace)
        _exit(128 + first);       // the reports already finished have been written and flushed
      if (signal <= 0) continue;  // timed out or interrupted
      if (signal_.exchange(signal) != 0) _exit(128 + signal);  // asked twice: leave now
      stopped_at = std::chrono::steady_clock::now();
      stop_.request_stop();
    }
  });
}

InterruptWatch::~InterruptWatch() {
  done_.store(true);
  thread_.join();
}

}  // namespace orvelta::cli
