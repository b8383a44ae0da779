// Turns Ctrl+C (SIGINT), SIGTERM and SIGHUP into a stop request, on a thread of its
// own: the workers never see a signal, and nothing runs in a signal handler.
//
// Construct it first thing in main(), before any other thread exists: it blocks the
// signals for the whole process, and every thread started later inherits that. A
// second signal ends the process at once, and so does a wind-down that takes too long.
#pragma once

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace orvelta::cli {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::stop_source stop);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal that asked for the stop, or 0.
  int Signal() const { return signal_.load(); }

 private:
  std::stop_source stop_;
  sigset_t watched_;
  std::atomic<int> signal_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace orvelta::cli
