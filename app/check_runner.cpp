#include "app/check_runner.h"

#include <QMetaObject>

#include "app/window_board.h"
#include "report/report_recorder.h"

namespace orvelta {

CheckRunner::CheckRunner(MainWindow* window, CheckTools tools)
    : QObject(window), window_(window), tools_(std::move(tools)) {
  connect(window_, &MainWindow::BeginClicked, this, &CheckRunner::Begin);
  connect(window_, &MainWindow::Closing, this, [this] { worker_.request_stop(); });
}

// The worker is joined by its own destructor, after the stop request.
CheckRunner::~CheckRunner() { worker_.request_stop(); }

void CheckRunner::Begin() {
  if (running_) return;
  running_ = true;
  if (worker_.joinable()) worker_.join();  // the previous run has already ended
  window_->BeginRun();
  auto done = std::make_shared<std::promise<void>>();
  worker_done_ = done->get_future();
  // The run checks the text as it stands now; an edit during the run waits for the next.
  worker_ = std::jthread([this, done, address = window_->AddressText().toStdString(),
                          prior = window_->StatusTexts()](std::stop_token stop) {
    WindowBoard board(window_, stop);
    // Each snapshot is posted, never waited for: the report only follows the board.
    const auto post = [window = QPointer<MainWindow>(window_),
                       stop](std::shared_ptr<const CheckReport> report) {
      if (stop.stop_requested() || !window) return;
      QMetaObject::invokeMethod(
          window.data(),
          [window, report = std::move(report)]() mutable {
            if (window) window->ShowReport(std::move(report));
          },
          Qt::QueuedConnection);
    };
    ReportRecorder recorder(address, prior, post);
    RunCheck(address, board, tools_, stop, {&recorder});
    recorder.Finish();  // hands the finished report to `post` like every other change
    if (!stop.stop_requested()) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            running_ = false;
            emit RunFinished();
          },
          Qt::QueuedConnection);
    }
    done->set_value();
  });
}

bool CheckRunner::Stop(std::chrono::milliseconds limit) {
  worker_.request_stop();
  if (!worker_done_.valid()) return true;
  return worker_done_.wait_for(limit) == std::future_status::ready;
}

}  // namespace orvelta
