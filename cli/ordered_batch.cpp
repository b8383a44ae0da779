#include "cli/ordered_batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvelta::cli {
namespace {

constexpr std::chrono::milliseconds kProgressTick{100};

// One batch's bookkeeping between its workers and the calling thread, under one mutex
// held only for bookkeeping (never while a check runs or the input is read). Workers
// Pull a target and HandIn its report; the caller hands the reports on in input order
// and, after a stop, drains what finished.
class OrderedBatch {
 public:
  struct Pulled {
    std::uint64_t index;
    std::string target;
  };

  OrderedBatch(TargetStream& targets, std::uint64_t window, int workers, std::stop_token stop)
      : targets_(targets),
        window_(window),
        stop_(std::move(stop)),
        workers_left_(workers),
        total_(targets.Counted()),
        total_known_(targets.TotalKnown()) {}

  // The next target once it lies within the window of the oldest report not yet handed
  // on; nullopt when the input is over or a stop came.
  std::optional<Pulled> Pull();
  // A worker's finished check; nullopt when a stop cut it short.
  void HandIn(std::uint64_t index, std::optional<TargetReports> reports);
  void WorkerDone();
  // Wakes the calling thread, for a stop that comes from outside.
  void Wake();

  // On the calling thread: hands the reports on in input order until every worker is
  // done or a stop comes; progress after each report and at every tick.
  void HandOn(const TakeReport& take, const ShowProgress& progress, BatchOutcome& outcome);
  // After a stop: what finished before it, at once and in order; what the stop cut
  // short is left out.
  void DrainOnStop(const TakeReport& take, BatchOutcome& outcome);
  std::string InputError();

 private:
  // Shows progress, without the lock held. `lock` is held on entry and on return.
  void Show(const ShowProgress& progress, std::unique_lock<std::mutex>& lock);

  TargetStream& targets_;
  const std::uint64_t window_;
  const std::stop_token stop_;
  // Pulling keeps index and input in step; it is a lock of its own so that a slow read
  // of standard input never holds up a worker handing in its report.
  std::mutex pulling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_index_ = 0;  // the index the next pulled target gets
  std::uint64_t next_to_hand_on_ = 0;
  std::map<std::uint64_t, std::optional<TargetReports>> finished_;
  int workers_left_;
  bool input_over_ = false;
  std::string input_error_;
  std::uint64_t total_;
  bool total_known_;
};

std::optional<OrderedBatch::Pulled> OrderedBatch::Pull() {
  std::lock_guard pull_lock(pulling_);
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return input_over_ || stop_.stop_requested() || next_index_ < next_to_hand_on_ + window_;
    });
    if (input_over_ || stop_.stop_requested()) return std::nullopt;
  }
  Pulled pulled{};
  std::string error;
  const TargetStream::Status status = targets_.Next(pulled.target, error);
  std::lock_guard lock(mutex_);
  total_ = targets_.Counted();
  total_known_ = targets_.TotalKnown();
  if (status != TargetStream::Status::kTarget) {
    input_over_ = true;
    if (status == TargetStream::Status::kError) input_error_ = error;
    changed_.notify_all();
    return std::nullopt;
  }
  pulled.index = next_index_++;
  return pulled;
}

void OrderedBatch::HandIn(std::uint64_t index, std::optional<TargetReports> reports) {
  std::lock_guard lock(mutex_);
  finished_.emplace(index, std::move(reports));
  changed_.notify_all();
}

void OrderedBatch::WorkerDone() {
  std::lock_guard lock(mutex_);
  --workers_left_;
  changed_.notify_all();
}

void OrderedBatch::Wake() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void OrderedBatch::Show(const ShowProgress& progress, std::unique_lock<std::mutex>& lock) {
  if (!progress) return;
  const BatchProgress now{next_to_hand_on_, total_, total_known_};
  lock.unlock();
  progress(now);
  lock.lock();
}

void OrderedBatch::HandOn(const TakeReport& take, const ShowProgress& progress,
                          BatchOutcome& outcome) {
  std::unique_lock lock(mutex_);
  while (!stop_.stop_requested()) {
    auto next = finished_.find(next_to_hand_on_);
    if (next == finished_.end()) {
      if (workers_left_ == 0) return;  // and nothing finished is left
      changed_.wait_for(lock, kProgressTick);
      Show(progress, lock);
      continue;
    }
    std::optional<TargetReports> reports = std::move(next->second);
    finished_.erase(next);
    ++next_to_hand_on_;
    changed_.notify_all();  // the window moved on
    if (reports) {
      lock.unlock();
      for (const CheckReport& report : *reports) {
        take(report);
        ++outcome.handed_on;
      }
      lock.lock();
    }
    Show(progress, lock);
  }
}

void OrderedBatch::DrainOnStop(const TakeReport& take, BatchOutcome& outcome) {
  std::unique_lock lock(mutex_);
  auto ready = std::move(finished_);
  finished_.clear();
  lock.unlock();
  for (auto& [index, reports] : ready) {
    if (!reports) continue;
    for (const CheckReport& report : *reports) {
      take(report);
      ++outcome.handed_on;
    }
  }
}

std::string OrderedBatch::InputError() {
  std::lock_guard lock(mutex_);
  return input_error_;
}

}  // namespace

BatchOutcome RunOrderedBatch(TargetStream& targets, const BatchSettings& settings,
                             const CheckTarget& check, const TakeReport& take,
                             std::stop_source stop, const ShowProgress& progress) {
  int jobs = std::max(1, settings.jobs);
  // No more workers than targets, when their number is known: one address at --jobs
  // 1024 starts one thread, not a thousand.
  if (targets.TotalKnown()) {
    jobs = static_cast<int>(
        std::clamp<std::uint64_t>(targets.Counted(), 1, static_cast<std::uint64_t>(jobs)));
  }
  const std::uint64_t window =
      settings.window != 0 ? settings.window : 4 * static_cast<std::uint64_t>(jobs);
  const std::stop_token stop_token = stop.get_token();
  OrderedBatch batch(targets, window, jobs, stop_token);

  std::vector<std::jthread> workers;
  workers.reserve(static_cast<std::size_t>(jobs));
  for (int i = 0; i < jobs; ++i) {
    workers.emplace_back([&] {
      while (std::optional<OrderedBatch::Pulled> pulled = batch.Pull()) {
        batch.HandIn(pulled->index, check(pulled->target, stop_token));
      }
      batch.WorkerDone();
    });
  }
  std::stop_callback wake(stop_token, [&] { batch.Wake(); });

  BatchOutcome outcome;
  batch.HandOn(take, progress, outcome);
  if (stop_token.stop_requested()) {
    outcome.stopped = true;
    batch.DrainOnStop(take, outcome);
  }
  outcome.input_error = batch.InputError();
  workers.clear();  // joins: a running check ends at its next step once stopped
  return outcome;
}

}  // namespace orvelta::cli
