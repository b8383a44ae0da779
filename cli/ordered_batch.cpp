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

#include "cli/held_report.h"

namespace orvelta::cli {
namespace {

constexpr std::chrono::milliseconds kProgressTick{100};
// Finished targets measured before their sizes alone set what a target being checked is
// charged: one early target says little (the stalled one may have brought no page).
constexpr std::uint64_t kTargetsMeasuredFirst = 16;

// One batch's bookkeeping between its workers and the calling thread, under one mutex
// held only for bookkeeping (never while a check runs or the input is read). Workers
// Pull a target and HandIn its reports; the caller hands the reports on in input order
// and, after a stop, drains what finished.
class OrderedBatch {
 public:
  struct Pulled {
    std::uint64_t index;
    std::string target;
  };

  OrderedBatch(TargetStream& targets, std::uint64_t window, const BatchSettings& settings,
               int workers, std::stop_token stop)
      : targets_(targets),
        window_(window),
        held_budget_(settings.held_bytes),
        charge_(settings.expected_bytes),
        expected_bytes_(settings.expected_bytes),
        stop_(std::move(stop)),
        workers_left_(workers),
        total_(targets.Counted()),
        total_known_(targets.TotalKnown()) {}

  // The next target once it may start (see MayStart); nullopt when the input is over or
  // a stop came.
  std::optional<Pulled> Pull();
  // A worker's finished check; nullopt when a stop cut it short. Measured by the worker,
  // before the lock.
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
  struct Finished {
    std::optional<TargetReports> reports;
    std::uint64_t bytes = 0;  // what the reports keep alive until they are written
  };

  // Whether one more target may start: within the window of the oldest target not yet
  // handed on, and within the byte budget with what it is expected to bring. Nothing
  // held and nothing being checked leaves nothing that could make room, so then it may
  // start whatever it brings. Under `mutex_`.
  bool MayStart() const;
  // Shows progress, without the lock held. `lock` is held on entry and on return.
  void Show(const ShowProgress& progress, std::unique_lock<std::mutex>& lock);

  TargetStream& targets_;
  const std::uint64_t window_;
  const std::uint64_t held_budget_;
  // What each target being checked is charged: the largest target finished so far, and
  // no less than the settings' expectation until kTargetsMeasuredFirst have finished.
  std::uint64_t charge_;
  const std::uint64_t expected_bytes_;
  std::uint64_t largest_target_bytes_ = 0;
  std::uint64_t targets_measured_ = 0;
  const std::stop_token stop_;
  // Pulling keeps index and input in step; it is a lock of its own so that a slow read
  // of standard input never holds up a worker handing in its report.
  std::mutex pulling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_index_ = 0;  // the index the next pulled target gets
  std::uint64_t next_to_hand_on_ = 0;
  std::map<std::uint64_t, Finished> finished_;
  std::uint64_t checking_ = 0;    // targets pulled and not yet handed in
  std::uint64_t held_bytes_ = 0;  // of the finished targets not yet written
  int workers_left_;
  bool input_over_ = false;
  std::string input_error_;
  std::uint64_t total_;
  bool total_known_;
};

bool OrderedBatch::MayStart() const {
  if (next_index_ >= next_to_hand_on_ + window_) return false;
  if (checking_ == 0 && held_bytes_ == 0) return true;
  return held_bytes_ + (checking_ + 1) * charge_ <= held_budget_;
}

std::optional<OrderedBatch::Pulled> OrderedBatch::Pull() {
  std::lock_guard pull_lock(pulling_);
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return input_over_ || stop_.stop_requested() || MayStart(); });
    if (input_over_ || stop_.stop_requested()) return std::nullopt;
    ++checking_;  // charged from now on: the input may be slow to give the target
  }
  Pulled pulled{};
  std::string error;
  const TargetStream::Status status = targets_.Next(pulled.target, error);
  std::lock_guard lock(mutex_);
  total_ = targets_.Counted();
  total_known_ = targets_.TotalKnown();
  if (status != TargetStream::Status::kTarget) {
    --checking_;
    input_over_ = true;
    if (status == TargetStream::Status::kError) input_error_ = error;
    changed_.notify_all();
    return std::nullopt;
  }
  pulled.index = next_index_++;
  return pulled;
}

void OrderedBatch::HandIn(std::uint64_t index, std::optional<TargetReports> reports) {
  std::uint64_t bytes = 0;
  if (reports) {
    for (const CheckReport& report : *reports) bytes += HeldBytes(report);
  }
  std::lock_guard lock(mutex_);
  --checking_;
  held_bytes_ += bytes;
  // A check cut short says nothing of what a target brings.
  if (reports) {
    largest_target_bytes_ = std::max(largest_target_bytes_, bytes);
    ++targets_measured_;
    charge_ = targets_measured_ < kTargetsMeasuredFirst
                  ? std::max(expected_bytes_, largest_target_bytes_)
                  : largest_target_bytes_;
  }
  finished_.emplace(index, Finished{std::move(reports), bytes});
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
    Finished finished = std::move(next->second);
    finished_.erase(next);
    ++next_to_hand_on_;
    changed_.notify_all();  // the window moved on
    if (finished.reports) {
      lock.unlock();
      for (const CheckReport& report : *finished.reports) {
        take(report);
        ++outcome.handed_on;
      }
      finished.reports.reset();
      lock.lock();
    }
    // Written and let go: its bytes are free for another target.
    held_bytes_ -= finished.bytes;
    if (finished.bytes > 0) changed_.notify_all();
    Show(progress, lock);
  }
}

void OrderedBatch::DrainOnStop(const TakeReport& take, BatchOutcome& outcome) {
  std::unique_lock lock(mutex_);
  auto ready = std::move(finished_);
  finished_.clear();
  lock.unlock();
  for (auto& [index, finished] : ready) {
    if (!finished.reports) continue;
    for (const CheckReport& report : *finished.reports) {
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
  OrderedBatch batch(targets, window, settings, jobs, stop_token);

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
