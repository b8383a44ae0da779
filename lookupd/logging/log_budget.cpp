/*
 * Take is the entry point: it first calls Roll, which, once a window has passed, returns that
 * window's summary lines and starts the next, then counts refusals per client and status and
 * charges the entry's line to the byte budget through Within. Refusal summaries are charged to the
 * new window's budget. The line on dropped output is written even when the budget is spent.
 */
#include "lookupd/logging/log_budget.h"

namespace orvelta {

std::string GroupedCount(std::size_t count) {
  std::string digits = std::to_string(count);
  // Commas go in from the right, so each insertion leaves the digits still to its left where they
  // were: "5312" gets one at 1, giving "5,312".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string LogBudget::Within(std::string text) {
  // A line that does not fit is dropped whole and counted, never cut short.
  if (bytes_ + text.size() > bytes_per_window_) {
    ++dropped_lines_;
    ++left_out_.dropped;
    return "";
  }
  bytes_ += text.size();
  return text;
}

std::string LogBudget::Roll(Clock::time_point now) {
  // window_start_ moves only here, so an early call leaves the window's counts in place.
  if (now < window_start_ + window_) return "";
  const std::string stamp = FormatLogStamp(std::chrono::system_clock::now());
  std::string text;
  // Reset before the summaries, so they are charged to the window now starting.
  bytes_ = 0;
  for (const auto& [key, seen] : refusals_) {
    // seen counts every refusal, including the ones already written: 5317 gives "5,312 more".
    if (seen <= static_cast<std::size_t>(kRefusalLinesPerWindow)) continue;
    text += Within(stamp + " \xe2\x80\xa6 and " + GroupedCount(seen - kRefusalLinesPerWindow) +
                   " more " + std::to_string(key.second) + "s from " + key.first + "\n");
  }
  if (dropped_lines_ > 0) {
    // Written whatever the budget: it is the one line that says what is missing.
    text += stamp + " \xe2\x80\xa6 and " + GroupedCount(dropped_lines_) +
            " more lines left out: the log is capped at " + GroupedCount(bytes_per_window_) +
            " bytes a minute\n";
  }
  refusals_.clear();
  dropped_lines_ = 0;
  // Whole windows, so that a quiet spell does not shift them.
  const auto windows = (now - window_start_) / window_;
  window_start_ += windows * window_;
  return text;
}

std::string LogBudget::Take(const RequestLogEntry& entry, const std::string& client_key,
                            Clock::time_point now) {
  std::string text = Roll(now);
  if (entry.status >= kHttpFirstRefusal) {
    const auto key = std::make_pair(client_key, entry.status);
    auto found = refusals_.find(key);
    if (found == refusals_.end()) {
      // Once the table is full, a new pair is dropped rather than tracked, until Roll clears it.
      if (refusals_.size() >= kMostCountedRefusers) {
        ++dropped_lines_;
        ++left_out_.dropped;
        return text;
      }
      found = refusals_.emplace(key, 0).first;
    }
    // From the sixth refusal of a pair on, it goes into the summary only.
    if (++found->second > static_cast<std::size_t>(kRefusalLinesPerWindow)) {
      ++left_out_.summarised;
      return text;
    }
  }
  return text + Within(FormatLogLine(entry));
}

}  // namespace orvelta
