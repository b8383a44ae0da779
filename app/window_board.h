// The status board of a run on the worker thread: every call is carried out by the
// window on the UI thread, and the worker waits for it, so the board changes in
// exactly the order the run makes its calls and the window never waits on the network.
//
// Once a stop is requested (the window is closing) every call returns at once and
// changes nothing, and the run ends at its next step.
#pragma once

#include <QPointer>
#include <stop_token>

#include "app/main_window.h"
#include "run/status_board.h"

namespace orvelta {

class WindowBoard final : public StatusBoard {
 public:
  WindowBoard(MainWindow* window, std::stop_token stop);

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
  // default result, once stopped.
  template <typename Apply>
  auto OnWindow(Apply apply) -> decltype(apply(std::declval<MainWindow&>()));

  QPointer<MainWindow> window_;
  std::stop_token stop_;
};

}  // namespace orvelta
