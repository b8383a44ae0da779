// The request log's writer: lines are kept in memory and written to a descriptor
// (stderr in the service) by a thread of its own, a few times a second, in large
// writes. A caller never waits on the descriptor: when the reader is slower than the
// service (a full pipe, a stuck terminal), what does not fit in the buffer is dropped
// and counted, and one line says how much when there is room again. What is written is
// first passed through a LogBudget.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "lookupd/logging/log_budget.h"
#include "lookupd/metrics/service_metrics.h"

namespace orvelta {

// Lines held while the descriptor is slow (bytes).
inline constexpr std::size_t kLogBufferBytes = 1024 * 1024;
// How often held lines are written (ms).
inline constexpr std::chrono::milliseconds kLogFlushInterval{100};

class LogWriter {
 public:
  // `metrics`, when given, counts the lines the budget and a slow reader leave out.
  LogWriter(int fd, std::size_t bytes_per_minute, ServiceMetrics* metrics = nullptr);
  ~LogWriter();  // writes what is held, then stops
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  void Write(const RequestLogEntry& entry, const std::string& client_key);

 private:
  void Hold(const std::string& text);  // under the lock
  void CountLeftOut();                 // under the lock
  void Run();

  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  LogBudget budget_;
  std::string held_;
  std::size_t lost_ = 0;  // bytes dropped for want of room
  ServiceMetrics* const metrics_;
  LogBudget::LeftOut counted_;  // what the metrics have been told of the budget's
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvelta
