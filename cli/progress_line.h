// The one-line progress display on a terminal's standard error: done/total, failed so
// far, and the time left. It rewrites itself in place and is drawn only when enabled
// (a terminal, and more than one address).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cli/ordered_batch.h"

namespace orvelta::cli {

// "12/256 checked, 1 failed, about 1:05 left"; "12/40+ checked" while more targets may
// come. The time left is guessed from the pace so far, once a report is in.
std::string ProgressText(const BatchProgress& progress, std::uint64_t failed,
                         std::chrono::steady_clock::duration elapsed);

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ProgressLine(std::ostream& err, bool enabled, Clock clock = &std::chrono::steady_clock::now);

  // Redraws at most ten times a second.
  void Show(const BatchProgress& progress, std::uint64_t failed);
  // Takes the line away, before anything else is written to the terminal.
  void Clear();

 private:
  std::ostream& err_;
  bool enabled_;
  Clock clock_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_at_{};
  bool shown_ = false;
};

}  // namespace orvelta::cli
