/*
 * Wraps another page fetcher so that a busy answer (not ok, HTTP 429 or 503) is asked for again
 * after a wait, until a row's time budget or a stop request ends it. Each wait is the server's
 * retry_after when given, else a backoff that doubles up to most_wait. A busy answer that is given
 * up on is returned with a note of the tries and time spent.
 */
#include "cli/busy_retry_fetcher.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace orvelta::cli {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool IsBusy(const FetchResult& result) {
  return !result.ok && (result.http_status == 429 || result.http_status == 503);
}

// Sleeps for `wait` or until a stop request; false when stopped.
bool WaitUnlessStopped(milliseconds wait, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is never true, so this returns only when the wait elapses or a stop is
  // requested.
  woken.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

std::string Seconds(Clock::duration time) {
  // Truncates to tenths: 2345 ms gives 23 tenths, printed as "2.3 s".
  const auto tenths = std::chrono::duration_cast<milliseconds>(time).count() / 100;
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + " s";
}

}  // namespace

BusyRetryFetcher::BusyRetryFetcher(PageFetcher& inner, BusyRetryLimits limits)
    : inner_(inner), limits_(limits) {}

FetchResult BusyRetryFetcher::Fetch(const std::string& url, std::stop_token stop) {
  const Clock::time_point started = Clock::now();
  const Clock::time_point budget_ends = started + limits_.budget;
  milliseconds backoff = limits_.first_wait;
  int asked = 0;
  for (;;) {
    FetchResult result = inner_.Fetch(url, stop);
    ++asked;
    if (!IsBusy(result)) return result;
    const milliseconds wait = result.retry_after
                                  ? std::chrono::duration_cast<milliseconds>(*result.retry_after)
                                  : backoff;
    // Doubles even when retry_after was used: first_wait 500 ms gives 1000, then 2000, capped at
    // most_wait.
    backoff = std::min(backoff * 2, limits_.most_wait);
    // Checks the end of the coming wait, so a wait that would overrun the budget is not slept at
    // all.
    if (Clock::now() + wait > budget_ends || stop.stop_requested()) {
      // The service's own answer (and its explanation) stays the reason, with what was
      // done about it.
      std::string waited = " (asked " + std::to_string(asked) + (asked == 1 ? " time" : " times") +
                           " in " + Seconds(Clock::now() - started);
      if (result.retry_after) {
        waited += "; it asked for " + std::to_string(result.retry_after->count()) +
                  " s more, beyond the row's " + Seconds(limits_.budget) + " budget";
      } else {
        waited += ", the row's budget is " + Seconds(limits_.budget);
      }
      waited += ")";
      result.text += waited;
      if (!result.reason.empty()) result.reason += waited;
      return result;
    }
    // A stop during the wait returns the busy answer without the note.
    if (!WaitUnlessStopped(wait, stop)) return result;
  }
}

}  // namespace orvelta::cli
