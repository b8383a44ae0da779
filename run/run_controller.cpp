#include "run/run_controller.h"

#include <memory>

namespace orvelta {

RunController::RunController(PostToUi post) : post_(std::move(post)) {}

// The worker is joined by its own destructor, after the stop request.
RunController::~RunController() { worker_.request_stop(); }

bool RunController::Start(Job job, std::function<void()> on_finished) {
  if (running_) return false;
  running_ = true;
  if (worker_.joinable()) worker_.join();  // the previous run has already ended
  auto done = std::make_shared<std::promise<void>>();
  worker_done_ = done->get_future();
  worker_ = std::jthread([this, done, job = std::move(job),
                          on_finished = std::move(on_finished)](std::stop_token stop) {
    job(stop);
    // A stopped run's window is going away: nothing more is posted to it.
    if (!stop.stop_requested()) {
      post_([this, on_finished] {
        running_ = false;
        if (on_finished) on_finished();
      });
    }
    done->set_value();
  });
  return true;
}

bool RunController::Stop(std::chrono::milliseconds limit) {
  worker_.request_stop();
  if (!worker_done_.valid()) return true;
  return worker_done_.wait_for(limit) == std::future_status::ready;
}

}  // namespace orvelta
