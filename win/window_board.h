// The status board of a run on the worker thread: every call is posted to the window
// and carried out on the UI thread while the worker waits for it, so the board changes
// in exactly the order the run makes its calls and the window never waits on the
// network. The worker never sends (SendMessage) to the window, which could deadlock
// while it closes.
//
// Once a stop is requested (the window is closing) every call returns at once and
// changes nothing, and the run ends at its next step.
#pragma once

#include <stop_token>

#include "run/status_board.h"
#include "win/main_window.h"

namespace orvelta::win {

class WindowBoard final : public StatusBoard {
 public:
  WindowBoard(MainWindow& window, std::stop_token stop) : window_(window), stop_(std::move(stop)) {}

  void ShowNotice(const Notice& notice) override;
  void SetTick(Row row) override;
  void SetStatus(Row row, const std::string& text) override;
  void SetHostName(const std::string& name) override;
  void SetPingPage(const std::string& text) override;
  void SetWhoisPage(const std::string& text) override;
  void ClearAttempts() override;
  void AddAttempt(const std::string& item) override;
  void SetTraceLog(const std::string& text) override;

 private:
  // Runs `apply(window)` on the UI thread and waits for its result; nothing, and a
  // default result, once stopped or once the window is gone.
  template <typename Apply>
  auto OnWindow(Apply apply) -> decltype(apply(std::declval<MainWindow&>()));

  MainWindow& window_;
  std::stop_token stop_;
};

}  // namespace orvelta::win
