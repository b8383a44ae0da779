// A status board that keeps the five rows in memory: the board of a run with no window,
// such as a terminal's, where the statuses are read once the run is over. What else the
// run produced is in the state RunCheck returns and in its observers.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "run/status_board.h"

namespace orvelta {

struct RowState {
  bool ticked = false;
  std::string status = kStatusIdle;
};

class MemoryBoard : public StatusBoard {
 public:
  // A notice is handed to `on_notice` (when set), which returns once it has been shown;
  // the run then goes on.
  explicit MemoryBoard(std::function<void(const Notice&)> on_notice = {});

  const RowState& State(Row row) const { return rows_[static_cast<std::size_t>(row)]; }

  void ShowNotice(const Notice& notice) override;
  void SetTick(Row row) override { rows_[static_cast<std::size_t>(row)].ticked = true; }
  void SetStatus(Row row, const std::string& text) override;

 private:
  std::function<void(const Notice&)> on_notice_;
  std::array<RowState, kRowCount> rows_;
};

}  // namespace orvelta
