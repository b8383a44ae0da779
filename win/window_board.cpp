#include "win/window_board.h"

#include <chrono>
#include <future>
#include <memory>
#include <type_traits>

namespace orvelta::win {
namespace {

// How often a waiting worker looks at the stop request (ms).
constexpr std::chrono::milliseconds kStopPollInterval{10};

}  // namespace

template <typename Apply>
auto WindowBoard::OnWindow(Apply apply) -> decltype(apply(std::declval<MainWindow&>())) {
  using Result = decltype(apply(std::declval<MainWindow&>()));
  if (stop_.stop_requested()) return Result();
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  // The task holds copies only: the worker may stop waiting before the UI runs it.
  const bool posted = window_.Post([done, apply = std::move(apply), stop = stop_](MainWindow& w) {
    if (stop.stop_requested()) {
      if constexpr (std::is_void_v<Result>)
        done->set_value();
      else
        done->set_value(Result());
      return;
    }
    if constexpr (std::is_void_v<Result>) {
      apply(w);
      done->set_value();
    } else {
      done->set_value(apply(w));
    }
  });
  if (!posted) return Result();
  while (result.wait_for(kStopPollInterval) != std::future_status::ready) {
    if (stop_.stop_requested()) return Result();
  }
  // A window that goes away drops the tasks still queued, and with them their promises.
  try {
    return result.get();
  } catch (const std::future_error&) {
    return Result();
  }
}

// The box is modal on the UI thread; the run goes on only once the user has closed it.
void WindowBoard::ShowNotice(const Notice& notice) {
  OnWindow([notice](MainWindow& w) { w.ShowNotice(notice); });
}

void WindowBoard::SetTick(Row row) {
  OnWindow([row](MainWindow& w) { w.SetTick(row); });
}

void WindowBoard::SetStatus(Row row, const std::string& text) {
  OnWindow([row, text](MainWindow& w) { w.SetStatus(row, text); });
}

void WindowBoard::SetHostName(const std::string& name) {
  OnWindow([name](MainWindow& w) { w.SetHostName(name); });
}

void WindowBoard::SetPingPage(const std::string& text) {
  OnWindow([text](MainWindow& w) { w.SetPingPage(text); });
}

void WindowBoard::SetWhoisPage(const std::string& text) {
  OnWindow([text](MainWindow& w) { w.SetWhoisPage(text); });
}

void WindowBoard::ClearAttempts() {
  OnWindow([](MainWindow& w) { w.ClearAttempts(); });
}

void WindowBoard::AddAttempt(const std::string& item) {
  OnWindow([item](MainWindow& w) { w.AddAttempt(item); });
}

void WindowBoard::SetTraceLog(const std::string& text) {
  OnWindow([text](MainWindow& w) { w.SetTraceLog(text); });
}

}  // namespace orvelta::win
