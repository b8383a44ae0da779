// Turns Ctrl+C into a stop request. On POSIX systems (interrupt_watch_posix.cpp) it
// watches SIGINT, SIGTERM and SIGHUP on a thread of its own: the workers never see a
// signal, and nothing runs in a signal handler. Construct it first thing in main(),
// before any other thread exists: it blocks the signals for the whole process, and
// every thread started later inherits that. On Windows (interrupt_watch_windows.cpp)
// Ctrl+C and Ctrl+Break count as SIGINT.
//
// A second interrupt ends the process at once, and so does a wind-down that takes too
// long.
#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

namespace orvelta::cli {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::stop_source stop);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal that asked for the stop (SIGINT for Ctrl+C on any system), or 0.
  int Signal() const { return signal_.load(); }

 private:
  std::stop_source stop_;
  std::atomic<int> signal_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace orvelta::cli
