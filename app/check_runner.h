// Starts a check run on the worker thread when "Begin" is clicked and ends it when the
// window closes.
//
// One run at a time: a click on "Begin" while a run is going is ignored, because two
// runs writing one board at once would interleave their verdicts.
#pragma once

#include <QObject>
#include <chrono>
#include <future>
#include <thread>

#include "run/check_run.h"
#include "app/main_window.h"

namespace orvelta {

class CheckRunner : public QObject {
  Q_OBJECT

 public:
  CheckRunner(MainWindow* window, CheckTools tools);
  ~CheckRunner() override;

  bool running() const { return running_; }

  // Asks the run to end at its next step and waits up to `limit` for it; false when
  // it is still blocked (a resolver that does not answer) after that.
  bool Stop(std::chrono::milliseconds limit);

 signals:
  void RunFinished();

 private:
  void Begin();

  MainWindow* window_;
  CheckTools tools_;
  bool running_ = false;
  std::future<void> worker_done_;
  std::jthread worker_;
};

}  // namespace orvelta
