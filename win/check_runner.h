// Starts a check run when "Begin" is clicked and ends it when the window closes: the
// window's runs, tied to its handlers and its UI thread.
//
// One run at a time: a click on "Begin" while a run is going is ignored, because two
// runs writing one board at once would interleave their verdicts.
#pragma once

#include <chrono>
#include <functional>

#include "run/check_run.h"
#include "run/window_runs.h"
#include "win/main_window.h"

namespace orvelta::win {

class CheckRunner {
 public:
  // Hooks itself to the window's "Begin" and closing. `on_finished` runs on the UI
  // thread after each run that was not stopped.
  CheckRunner(MainWindow& window, CheckTools tools, std::function<void()> on_finished = {});
  ~CheckRunner();
  CheckRunner(const CheckRunner&) = delete;
  CheckRunner& operator=(const CheckRunner&) = delete;

  bool running() const { return runs_.Running(); }

  // Asks the run to end at its next step and waits up to `limit` for it; false when
  // it is still blocked (a resolver that does not answer) after that.
  bool Stop(std::chrono::milliseconds limit) { return runs_.Stop(limit); }

 private:
  MainWindow& window_;
  std::function<void()> on_finished_;
  WindowRuns<MainWindow> runs_;
};

}  // namespace orvelta::win
