// Starts check runs on a worker thread and ends them, for a window: one run at a time,
// a stop that reaches the run at its next step, and a bounded wait for it to end.
//
// Qt-free and window-free: the window hands in a function that posts a task to its UI
// thread (in the order posted), and the work of one run as a job.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

namespace orvelta {

// How long a closed window, or an interrupted command, waits for its run to end (ms). A
// run blocked in a probe ends within one echo time-out (2400 ms) and a fetch at once; one
// blocked in the system resolver may not, and is left behind so that the process still
// ends within 3 s of the request.
inline constexpr std::chrono::milliseconds kShutdownGrace{2700};

class RunController {
 public:
  // Runs `task` on the UI thread after every task posted before it, or drops it when
  // the UI is gone. Callable from any thread.
  using PostToUi = std::function<void(std::function<void()> task)>;
  // The work of one run, on the worker thread; it ends soon after `stop` is requested.
  using Job = std::function<void(std::stop_token stop)>;

  explicit RunController(PostToUi post);
  // Asks a run in progress to stop and waits for it to end.
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  // On the UI thread. Starts `job` unless a run is going (two runs writing one board
  // would interleave their verdicts): then it does nothing and answers false.
  // `on_finished` runs on the UI thread after a run that was not stopped.
  bool Start(Job job, std::function<void()> on_finished = {});
  // On the UI thread: a run has started and not yet finished.
  bool Running() const { return running_; }

  // Asks the run to end at its next step and waits up to `limit` for it; false when it
  // is still blocked (a resolver that does not answer) after that.
  bool Stop(std::chrono::milliseconds limit);
  // Asks the run to end without waiting.
  void RequestStop() { worker_.request_stop(); }

 private:
  PostToUi post_;
  bool running_ = false;  // UI thread only
  std::future<void> worker_done_;
  std::jthread worker_;
};

}  // namespace orvelta
