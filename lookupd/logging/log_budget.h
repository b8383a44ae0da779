// How much of the request log is written: the rule, with no threads or files, so that it
// can be tested with a clock of its own. Time runs in windows of a minute:
//   - of the refusals (status 400 and up) of one status from one client key, the first
//     kRefusalLinesPerWindow are written and the rest counted; when the window closes,
//     one line sums them up ("... and 5,312 more 429s from 127.0.0.9");
//   - at most `bytes_per_window` bytes are written in a window; what is past it is
//     counted and named in one line when the window closes.
// A crowd of clients thus costs at most a few lines each, and all of them together at
// most the cap, however fast they come.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "lookupd/logging/request_log.h"

namespace orvelta {

inline constexpr std::size_t kDefaultLogBytesPerMinute = 1024 * 1024;
inline constexpr int kRefusalLinesPerWindow = 5;
// The statuses counted as refusals.
inline constexpr int kHttpFirstRefusal = 400;
// (client, status) pairs counted at once; refusals past it are counted as dropped.
inline constexpr std::size_t kMostCountedRefusers = 100'000;

class LogBudget {
 public:
  using Clock = std::chrono::steady_clock;

  LogBudget(std::size_t bytes_per_window, Clock::time_point start,
            Clock::duration window = std::chrono::minutes(1))
      : bytes_per_window_(bytes_per_window), window_(window), window_start_(start) {}

  // The text to write for `entry` seen at `now`: the summary of a window that has
  // closed, if any, then the entry's line if it is within the budget. `client_key` is
  // what refusals are counted by.
  std::string Take(const RequestLogEntry& entry, const std::string& client_key,
                   Clock::time_point now);
  // The summary lines of the window if it closed by `now` (empty otherwise); starts the
  // next one.
  std::string Roll(Clock::time_point now);

  // Lines left out since the budget began: refusals counted into a summary line, and
  // lines past the byte cap or the table of refusers.
  struct LeftOut {
    std::size_t summarised = 0;
    std::size_t dropped = 0;
  };
  const LeftOut& left_out() const { return left_out_; }

 private:
  std::string Within(std::string text);

  const std::size_t bytes_per_window_;
  const Clock::duration window_;
  Clock::time_point window_start_;
  std::size_t bytes_ = 0;
  std::size_t dropped_lines_ = 0;
  LeftOut left_out_;
  std::map<std::pair<std::string, int>, std::size_t> refusals_;  // lines seen this window
};

// 5312 -> "5,312".
std::string GroupedCount(std::size_t count);

}  // namespace orvelta
