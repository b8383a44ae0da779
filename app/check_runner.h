// Starts a check run when "Begin" is clicked and ends it when the window closes: the
// window's runs, tied to its signals and its UI thread.
//
// One run at a time: a click on "Begin" while a run is going is ignored, because two
// runs writing one board at once would interleave their verdicts.
#pragma once

#include <QObject>
#include <chrono>

#include "app/main_window.h"
#include "run/check_run.h"
#include "run/window_runs.h"

namespace orvelta {

class CheckRunner : public QObject {
  Q_OBJECT

 public:
  CheckRunner(MainWindow* window, CheckTools tools);

  bool running() const { return runs_.Running(); }

  // Asks the run to end at its next step and waits up to `limit` for it; false when
  // it is still blocked (a resolver that does not answer) after that.
  bool Stop(std::chrono::milliseconds limit) { return runs_.Stop(limit); }

 signals:
  void RunFinished();

 private:
  MainWindow* window_;
  WindowRuns<MainWindow> runs_;
};

}  // namespace orvelta
