#include "cli/interrupt_watch.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace orvelta::cli {
namespace {

constexpr long kWakeEveryNs = 100'000'000;  // to notice that the watch has ended

}  // namespace

InterruptWatch::InterruptWatch(std::stop_source stop) : stop_(std::move(stop)) {
  sigemptyset(&watched_);
  sigaddset(&watched_, SIGINT);
  sigaddset(&watched_, SIGTERM);
  sigaddset(&watched_, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
  thread_ = std::thread([this] {
    const timespec wake{0, kWakeEveryNs};
    while (!done_.load()) {
      const int signal = sigtimedwait(&watched_, nullptr, &wake);
      if (signal <= 0) continue;  // timed out or interrupted
      if (signal_.exchange(signal) != 0) _exit(128 + signal);  // asked twice: leave now
      stop_.request_stop();
    }
  });
}

InterruptWatch::~InterruptWatch() {
  done_.store(true);
  thread_.join();
}

}  // namespace orvelta::cli
