#include "win/check_runner.h"

#include <memory>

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
  worker_ = std::jthread([this, done](std::stop_token stop) {
    WindowBoard board(window_, stop);
    RunCheck(board, tools_, stop);
    if (!stop.stop_requested()) {
      window_.Post([this](MainWindow&) {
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
