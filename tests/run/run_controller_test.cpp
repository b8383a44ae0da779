#include "run/run_controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvelta {
namespace {

using std::chrono::milliseconds;

// Tasks posted to "the UI thread" wait here until the test runs them, as a UI loop would.
class UiQueue {
 public:
  RunController::PostToUi Poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      posted_.notify_all();
    };
  }
  // Waits for the next task and runs it here; false when none comes within 5 s.
  bool RunNext() {
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, std::chrono::seconds(5), [&] { return !tasks_.empty(); })) {
      return false;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    return true;
  }
  bool Empty() {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

TEST(RunControllerTest, OneRunAtATimeAndTheEndOfAStoppedRunIsNotPosted) {
  UiQueue ui;
  RunController controller(ui.Poster());
  int finished = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(
      controller.Start([released](std::stop_token) { released.wait(); }, [&] { ++finished; }));
  EXPECT_TRUE(controller.Running());
  // A second run while one is going would write the same board: refused.
  EXPECT_FALSE(controller.Start([](std::stop_token) {}, [&] { finished += 100; }));
  release.set_value();
  ASSERT_TRUE(ui.RunNext());
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(controller.Running());

  // A run that is stopped ends at its next step; its window hears nothing more.
  ASSERT_TRUE(controller.Start(
      [](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(milliseconds(1));
      },
      [&] { ++finished; }));
  EXPECT_TRUE(controller.Stop(std::chrono::seconds(5)));
  EXPECT_TRUE(ui.Empty());
  EXPECT_EQ(finished, 1);
}

TEST(RunControllerTest, StopGivesUpOnARunThatDoesNotEndInTime) {
  UiQueue ui;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    RunController controller(ui.Poster());
    // Blocked where a stop cannot reach, as in the system resolver.
    ASSERT_TRUE(controller.Start([released](std::stop_token) { released.wait(); }));
    EXPECT_FALSE(controller.Stop(milliseconds(50)));
    release.set_value();  // the controller's end waits for the run
  }
  EXPECT_TRUE(ui.Empty());
}

}  // namespace
}  // namespace orvelta
