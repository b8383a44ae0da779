#include "cli/ordered_batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orvelta::cli {
namespace {

constexpr std::chrono::milliseconds kProgressTick{100};

// What the workers and the caller share, under one mutex held only for bookkeeping
// (never while a check runs or the input is read).
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t next_index = 0;  // the index the next pulled target gets
  std::uint64_t next_to_hand_on = 0;
  std::map<std::uint64_t, std::optional<CheckReport>> finished;  // nullopt: cut short
  int workers_left = 0;
  bool input_over = false;
  std::string input_error;
  std::uint64_t total = 0;
  bool total_known = false;
};

}  // namespace

BatchOutcome RunOrderedBatch(TargetStream& targets, const BatchSettings& settings,
                             const CheckTarget& check, const TakeReport& take,
                             std::stop_source stop, const ShowProgress& progress) {
  int jobs = std::max(1, settings.jobs);
  // No more workers than targets, when their number is known: one address at --jobs
  // 1024 starts one thread, not a thousand.
  if (targets.TotalKnown())
    jobs = static_cast<int>(std::clamp<std::uint64_t>(targets.Counted(), 1, jobs));
  const std::uint64_t window =
      settings.window != 0 ? settings.window : 4 * static_cast<std::uint64_t>(jobs);
  Shared shared;
  shared.workers_left = jobs;
  shared.total = targets.Counted();
  shared.total_known = targets.TotalKnown();
  // Pulling keeps index and input in step; it is a lock of its own so that a slow read
  // of standard input never holds up a worker handing in its report.
  std::mutex pulling;
  const std::stop_token stop_token = stop.get_token();

  auto work = [&] {
    while (true) {
      std::uint64_t index = 0;
      std::string target;
      {
        std::lock_guard pull_lock(pulling);
        {
          std::unique_lock lock(shared.mutex);
          shared.changed.wait(lock, [&] {
            return shared.input_over || stop_token.stop_requested() ||
                   shared.next_index < shared.next_to_hand_on + window;
          });
          if (shared.input_over || stop_token.stop_requested()) break;
        }
        std::string error;
        const TargetStream::Status status = targets.Next(target, error);
        std::lock_guard lock(shared.mutex);
        shared.total = targets.Counted();
        shared.total_known = targets.TotalKnown();
        if (status != TargetStream::Status::kTarget) {
          shared.input_over = true;
          if (status == TargetStream::Status::kError) shared.input_error = error;
          shared.changed.notify_all();
          break;
        }
        index = shared.next_index++;
      }
      std::optional<CheckReport> report = check(target, stop_token);
      std::lock_guard lock(shared.mutex);
      shared.finished.emplace(index, std::move(report));
      shared.changed.notify_all();
    }
    std::lock_guard lock(shared.mutex);
    --shared.workers_left;
    shared.changed.notify_all();
  };

  std::vector<std::jthread> workers;
  workers.reserve(static_cast<std::size_t>(jobs));
  for (int i = 0; i < jobs; ++i) workers.emplace_back(work);
  // Wakes the caller when a stop comes from outside (a signal).
  std::stop_callback wake(stop_token, [&] {
    std::lock_guard lock(shared.mutex);
    shared.changed.notify_all();
  });

  BatchOutcome outcome;
  std::unique_lock lock(shared.mutex);
  while (true) {
    if (stop_token.stop_requested()) break;
    auto next = shared.finished.find(shared.next_to_hand_on);
    if (next != shared.finished.end()) {
      std::optional<CheckReport> report = std::move(next->second);
      shared.finished.erase(next);
      ++shared.next_to_hand_on;
      shared.changed.notify_all();  // the window moved on
      const BatchProgress now{shared.next_to_hand_on, shared.total, shared.total_known};
      lock.unlock();
      if (report) {
        take(*report);
        ++outcome.handed_on;
      }
      if (progress) progress(now);
      lock.lock();
      continue;
    }
    if (shared.workers_left == 0) break;  // and nothing finished is left
    shared.changed.wait_for(lock, kProgressTick);
    if (progress) {
      const BatchProgress now{shared.next_to_hand_on, shared.total, shared.total_known};
      lock.unlock();
      progress(now);
      lock.lock();
    }
  }
  if (stop_token.stop_requested()) {
    outcome.stopped = true;
    // What finished before the stop, at once; what the stop cut short is left out.
    auto ready = std::move(shared.finished);
    shared.finished.clear();
    lock.unlock();
    for (auto& [index, report] : ready) {
      if (!report) continue;
      take(*report);
      ++outcome.handed_on;
    }
    lock.lock();
  }
  outcome.input_error = shared.input_error;
  lock.unlock();
  workers.clear();  // joins: a running check ends at its next step once stopped
  return outcome;
}

}  // namespace orvelta::cli
