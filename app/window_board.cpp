/*
 * Carries board calls from the worker thread to the window on the UI thread. Setters turn their
 * text into a QString, and OnWindow queues a lambda on the window's event loop, then polls a
 * shared promise every 10 ms until the UI has run it or a stop is requested. ShowNotice then waits
 * a second time, for the notice box to close.
 */
#include "app/window_board.h"

#include <QMetaObject>
#include <chrono>
#include <future>
#include <memory>

namespace orvelta {
namespace {

// How often a waiting worker looks at the stop request (ms).
constexpr std::chrono::milliseconds kStopPollInterval{10};

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

WindowBoard::WindowBoard(MainWindow* window, std::stop_token stop)
    : window_(window), stop_(std::move(stop)) {}

template <typename Apply>
auto WindowBoard::OnWindow(Apply apply) -> decltype(apply(std::declval<MainWindow&>())) {
  using Result = decltype(apply(std::declval<MainWindow&>()));
  // Once stopped, or once the QPointer is null because the window was destroyed, nothing is
  // queued: void calls just return, and others give Result(), which is false for ShowNotice.
  if (stop_.stop_requested() || !window_) return Result();
  // Shared with the queued lambda, which may run after this call has already returned on a stop
  // and must still find the promise alive.
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  // `apply` holds copies only: the worker may stop waiting before the UI runs it.
  QMetaObject::invokeMethod(
      window_.data(),
      [done, apply = std::move(apply), window = window_, stop = stop_]() mutable {
        if (stop.stop_requested() || !window) {
          if constexpr (std::is_void_v<Result>)
            done->set_value();
          else
            done->set_value(Result());
          return;
        }
        if constexpr (std::is_void_v<Result>) {
          apply(*window);
          done->set_value();
        } else {
          done->set_value(apply(*window));
        }
      },
      Qt::QueuedConnection);
  // Polling rather than waiting lets a stop end the wait within about 10 ms, even if the UI never
  // runs the lambda.
  while (result.wait_for(kStopPollInterval) != std::future_status::ready) {
    if (stop_.stop_requested()) return Result();
  }
  return result.get();
}

void WindowBoard::ShowNotice(const Notice& notice) {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> closed_future = closed->get_future();
  const bool shown = OnWindow([notice, closed](MainWindow& window) {
    window.ShowNotice(notice, [closed] { closed->set_value(); });
    return true;
  });
  // False means the lambda never ran, so no close callback will ever come.
  if (!shown) return;
  // The run goes on only once the user has closed the box.
  while (closed_future.wait_for(kStopPollInterval) != std::future_status::ready) {
    if (stop_.stop_requested()) return;
  }
}

void WindowBoard::SetTick(Row row) {
  OnWindow([row](MainWindow& w) { w.SetTick(row); });
}

void WindowBoard::SetStatus(Row row, const std::string& text) {
  // Converted on the worker, so the queued lambda carries a QString of its own.
  OnWindow([row, text = Utf8(text)](MainWindow& w) { w.SetStatus(row, text); });
}

void WindowBoard::SetHostName(const std::string& name) {
  OnWindow([name = Utf8(name)](MainWindow& w) { w.SetHostName(name); });
}

void WindowBoard::SetPingPage(const std::string& text) {
  OnWindow([text = Utf8(text)](MainWindow& w) { w.SetPingPage(text); });
}

void WindowBoard::SetWhoisPage(const std::string& text) {
  OnWindow([text = Utf8(text)](MainWindow& w) { w.SetWhoisPage(text); });
}

void WindowBoard::ClearAttempts() {
  OnWindow([](MainWindow& w) { w.ClearAttempts(); });
}

void WindowBoard::AddAttempt(const std::string& item) {
  OnWindow([item = Utf8(item)](MainWindow& w) { w.AddAttempt(item); });
}

void WindowBoard::SetTraceLog(const std::string& text) {
  OnWindow([text = Utf8(text)](MainWindow& w) { w.SetTraceLog(text); });
}

}  // namespace orvelta
