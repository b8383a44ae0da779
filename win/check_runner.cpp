#include "win/check_runner.h"

#include <memory>

#include "report/report_recorder.h"
#include "win/window_board.h"

namespace orvelta::win {

CheckRunner::CheckRunner(MainWindow& window, CheckTools tools, std::function<void()> on_finished)
    : window_(window), tools_(std::move(tools)), on_finished_(std::move(on_finished)) {
  window_.OnBegin([this] { Begin(); });
  window_.OnClosing([this] { worker_.request_stop(); });
}

// The worker is joined by its own destructor, after the stop request.
CheckRunner::~CheckRunner() {
  window_.OnBegin({});
  window_.OnClosing({});
  worker_.request_stop();
}

void CheckRunner::Begin() {
  if (running_) return;
  running_ = true;
  if (worker_.joinable()) worker_.join();  // the previous run has already ended
  auto done = std::make_shared<std::promise<void>>();
  worker_done_ = done->get_future();
  // The run checks the text as it stands now; an edit during the run waits for the next.
  worker_ = std::jthread([this, done, address = window_.AddressText(),
                          prior = window_.Statuses()](std::stop_token stop) {
    WindowBoard board(window_, stop);
    // The report is written down on the way and handed to the window after each change,
    // in the run's order, for the tooltips and "Copy report".
    ReportRecorder recorder(address, prior, [this](std::shared_ptr<const CheckReport> report) {
      window_.Post([report](MainWindow& w) { w.SetReport(report); });
    });
    RunCheck(address, board, tools_, stop, {&recorder});
    auto finished = std::make_shared<const CheckReport>(recorder.Finish());
    if (!stop.stop_requested()) {
      window_.Post([this, finished](MainWindow& w) {
        w.SetReport(finished);
        running_ = false;
        if (on_finished_) on_finished_();
      });
    }
    done->set_value();
  });
}

bool CheckRunner::Stop(std::chrono::milliseconds limit) {
  worker_.request_stop();
  if (!worker_done_.valid()) return true;
  return worker_done_.wait_for(limit) == std::future_status::ready;
}

}  // namespace orvelta::win
