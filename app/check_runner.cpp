#include "app/check_runner.h"

#include <QMetaObject>

#include "app/window_board.h"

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
  auto done = std::make_shared<std::promise<void>>();
  worker_done_ = done->get_future();
  worker_ = std::jthread([this, done](std::stop_token stop) {
    WindowBoard board(window_, stop);
    RunCheck(board, tools_, stop);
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
