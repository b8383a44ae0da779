/*
 * Write, from any thread, passes an entry through the budget under the mutex and appends the
 * result to held_. Run, on the writer's own thread, wakes each flush interval or at stop. It rolls
 * the budget so that an idle window is still summed up, takes the held text, and writes it with
 * the lock released. The destructor sets stopping_ and joins, and Run makes one last pass.
 */
#include "lookupd/logging/log_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvelta {

// thread_ is declared last, so Run starts only after every other member is set up.
LogWriter::LogWriter(int fd, std::size_t bytes_per_minute, ServiceMetrics* metrics)
    : fd_(fd),
      budget_(bytes_per_minute, LogBudget::Clock::now()),
      metrics_(metrics),
      thread_([this] { Run(); }) {}

LogWriter::~LogWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LogWriter::Hold(const std::string& text) {
  // Text that does not fit is dropped whole; its newlines are reported to the metrics as dropped
  // lines.
  if (held_.size() + text.size() > kLogBufferBytes) {
    lost_ += text.size();
    if (metrics_) {
      metrics_->LogLinesLeftOut(
          0, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    }
    return;
  }
  held_ += text;
}

void LogWriter::Write(const RequestLogEntry& entry, const std::string& client_key) {
  std::lock_guard lock(mutex_);
  Hold(budget_.Take(entry, client_key, LogBudget::Clock::now()));
  CountLeftOut();
}

void LogWriter::CountLeftOut() {
  if (!metrics_) return;
  const LogBudget::LeftOut& now = budget_.left_out();
  // Only the growth since the last report is passed on, so nothing is counted twice.
  metrics_->LogLinesLeftOut(now.summarised - counted_.summarised, now.dropped - counted_.dropped);
  counted_ = now;
}

void LogWriter::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    // The predicate catches a stop signalled before the wait began.
    wake_.wait_for(lock, kLogFlushInterval, [this] { return stopping_; });
    Hold(budget_.Roll(LogBudget::Clock::now()));
    CountLeftOut();
    // The note on lost bytes waits until the buffer is less than half full.
    if (lost_ > 0 && held_.size() < kLogBufferBytes / 2) {
      held_ += FormatLogStamp(std::chrono::system_clock::now()) + " \xe2\x80\xa6 " +
               GroupedCount(lost_) + " bytes of log left out: the log was written too slowly\n";
      lost_ = 0;
    }
    std::string text;
    text.swap(held_);
    // Read under the lock, so the pass that sees the stop still writes what is held.
    const bool last = stopping_;
    lock.unlock();
    // Only this thread waits on the descriptor.
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t wrote = ::write(fd_, text.data() + at, text.size() - at);
      if (wrote < 0 && errno == EINTR) continue;
      // On an error or a zero-byte write, the rest of this batch is discarded.
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    lock.lock();
    if (last) return;
  }
}

}  // namespace orvelta
