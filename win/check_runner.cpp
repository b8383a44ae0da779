#include "win/check_runner.h"

#include <memory>

#include "report/recorded_check.h"
#include "win/window_board.h"

namespace orvelta::win {

CheckRunner::CheckRunner(MainWindow& window, CheckTools tools, std::function<void()> on_finished)
    : window_(window),
      tools_(std::move(tools)),
      on_finished_(std::move(on_finished)),
      controller_([&window](std::function<void()> task) {
        window.Post([task = std::move(task)](MainWindow&) { task(); });
      }) {
  window_.OnBegin([this] { Begin(); });
  window_.OnClosing([this] { controller_.RequestStop(); });
}

CheckRunner::~CheckRunner() {
  window_.OnBegin({});
  window_.OnClosing({});
}

void CheckRunner::Begin() {
  if (controller_.Running()) return;
  // The run checks the text as it stands now; an edit during the run waits for the next.
  const auto job = [this, address = window_.AddressText(),
                    prior = window_.Statuses()](std::stop_token stop) {
    WindowBoard board(window_, stop);
    // The report is written down on the way and handed to the window after each change,
    // in the run's order, for the tooltips and "Copy report".
    RecordCheck(
        address, board, tools_, prior,
        [this](std::shared_ptr<const CheckReport> report) {
          window_.Post([report](MainWindow& w) { w.SetReport(report); });
        },
        stop);
  };
  controller_.Start(job, [this] {
    if (on_finished_) on_finished_();
  });
}

}  // namespace orvelta::win
