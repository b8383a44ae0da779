#include "app/check_runner.h"

#include <QMetaObject>
#include <QPointer>

#include "app/window_board.h"
#include "report/recorded_check.h"

namespace orvelta {
namespace {

// Posts a task to the window's thread; once the window is gone, the task is dropped.
RunController::PostToUi PostTo(MainWindow* window) {
  return [window = QPointer<MainWindow>(window)](std::function<void()> task) {
    if (window) QMetaObject::invokeMethod(window.data(), std::move(task), Qt::QueuedConnection);
  };
}

}  // namespace

CheckRunner::CheckRunner(MainWindow* window, CheckTools tools)
    : QObject(window), window_(window), tools_(std::move(tools)), controller_(PostTo(window)) {
  connect(window_, &MainWindow::BeginClicked, this, &CheckRunner::Begin);
  connect(window_, &MainWindow::Closing, this, [this] { controller_.RequestStop(); });
}

void CheckRunner::Begin() {
  if (controller_.Running()) return;
  window_->BeginRun();
  // The run checks the text as it stands now; an edit during the run waits for the next.
  const auto job = [this, address = window_->AddressText().toStdString(),
                    prior = window_->StatusTexts(), post = PostTo(window_)](std::stop_token stop) {
    WindowBoard board(window_, stop);
    // Each snapshot is posted, never waited for: the report only follows the board.
    const auto show = [window = QPointer<MainWindow>(window_), post,
                       stop](std::shared_ptr<const CheckReport> report) {
      if (stop.stop_requested()) return;
      MainWindow::RowSummaries summaries = MainWindow::SummariesOf(*report);
      post([window, report = std::move(report), summaries = std::move(summaries)]() mutable {
        if (window) window->ShowReport(std::move(report), std::move(summaries));
      });
    };
    RecordCheck(address, board, tools_, prior, show, stop);
  };
  controller_.Start(job, [this] { emit RunFinished(); });
}

}  // namespace orvelta
