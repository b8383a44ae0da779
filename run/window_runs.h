// Runs checks for a window, one at a time, and carries what each run shows to the
// window's UI thread: the front end's post function in, snapshots and notices out.
//
// `Window` draws a snapshot and shows a notice, both on its UI thread:
//   void Render(std::shared_ptr<const RunSnapshot> snapshot);
//   void ShowNotice(const Notice& notice, std::function<void()> on_closed);
// `on_closed` runs when the user has closed the box, or is let go unrun when the window
// goes away first. Snapshots are posted and never waited for; a notice is the one thing
// the run waits on, and a stop (the window closing) ends that wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "run/check_run.h"
#include "run/run_controller.h"
#include "run/run_model.h"

namespace orvelta {

template <typename Window>
class WindowRuns {
 public:
  // `post` runs a task on the window's UI thread, in the order posted, or drops it once
  // the window is gone.
  WindowRuns(Window& window, RunController::PostToUi post, CheckTools tools)
      : window_(window), post_(post), tools_(std::move(tools)), controller_(std::move(post)) {}

  // On the UI thread. Starts a run of `address` (the text as it stands now: an edit
  // during the run waits for the next) unless one is going (two runs writing one board
  // would interleave their verdicts). `on_finished` runs on the UI thread after a run
  // that was not stopped.
  bool Begin(std::string address, std::function<void()> on_finished = {}) {
    if (controller_.Running()) return false;
    const unsigned run = ++run_;
    auto model = std::make_shared<RunModel>(
        address, shown_, [this, run](std::shared_ptr<const RunSnapshot> snapshot) {
          post_([this, run, snapshot = std::move(snapshot)]() mutable {
            // A stopped run's window is going away: what it still had queued is not shown.
            if (run == run_) Show(std::move(snapshot));
          });
        });
    Show(model->Began());
    return controller_.Start(
        [this, model, address = std::move(address)](std::stop_token stop) {
          NoticeBoard board(*this, stop);
          RunCheck(address, board, tools_, stop, {model.get()});
          if (!stop.stop_requested()) model->Finish();
        },
        std::move(on_finished));
  }

  bool Running() const { return controller_.Running(); }
  // Asks the run to end at its next step and waits up to `limit` for it; false when it
  // is still blocked (a resolver that does not answer) after that.
  bool Stop(std::chrono::milliseconds limit) {
    ++run_;
    return controller_.Stop(limit);
  }
  void RequestStop() {
    ++run_;
    controller_.RequestStop();
  }

  // What the window shows now; null before the first run. UI thread only.
  const std::shared_ptr<const RunSnapshot>& Shown() const { return shown_; }

 private:
  // Wakes the run once its notice is closed, or once nobody can close it any more.
  struct NoticeWait {
    std::mutex mutex;
    std::condition_variable_any closed_changed;
    bool closed = false;
    void Close() {
      {
        std::lock_guard lock(mutex);
        closed = true;
      }
      closed_changed.notify_all();
    }
  };
  class Closer {
   public:
    explicit Closer(std::shared_ptr<NoticeWait> wait) : wait_(std::move(wait)) {}
    ~Closer() { wait_->Close(); }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    void Close() { wait_->Close(); }

   private:
    std::shared_ptr<NoticeWait> wait_;
  };

  class NoticeBoard final : public StatusBoard {
   public:
    NoticeBoard(WindowRuns& runs, std::stop_token stop) : runs_(runs), stop_(std::move(stop)) {}
    void ShowNotice(const Notice& notice) override {
      if (stop_.stop_requested()) return;
      auto wait = std::make_shared<NoticeWait>();
      // Whoever lets go of the closer last (the box's end, or a task dropped unrun) wakes
      // the run.
      auto closer = std::make_shared<Closer>(wait);
      runs_.post_([runs = &runs_, notice, closer = std::move(closer)]() mutable {
        runs->window_.ShowNotice(notice, [closer = std::move(closer)] { closer->Close(); });
      });
      std::unique_lock lock(wait->mutex);
      wait->closed_changed.wait(lock, stop_, [&] { return wait->closed; });
    }

   private:
    WindowRuns& runs_;
    std::stop_token stop_;
  };

  void Show(std::shared_ptr<const RunSnapshot> snapshot) {
    shown_ = snapshot;
    window_.Render(std::move(snapshot));
  }

  Window& window_;
  RunController::PostToUi post_;
  CheckTools tools_;
  std::shared_ptr<const RunSnapshot> shown_;
  unsigned run_ = 0;          // the run whose snapshots are shown; UI thread only
  RunController controller_;  // last: its worker ends before the rest goes
};

}  // namespace orvelta
