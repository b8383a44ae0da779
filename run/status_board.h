// The status board as a run sees it: five rows of tick and status text, the messages
// for the user, and mirrors of the run's result fields for a window that shows them.
//
// Write-only. The run keeps what it produces in its own state (run/run_state.h) and
// decides every verdict itself; a board only shows what it is told, in the order it is
// told, so every implementation (the two windows, a terminal's in-memory board) receives
// the same sequence and none of them decides anything.
#pragma once

#include <string>

#include "probes/probe_sink.h"
#include "status/status_words.h"

namespace orvelta {

enum class Row { kIpFormat, kResolvable, kPingable, kTracert, kDnsWhois };
inline constexpr int kRowCount = 5;

class StatusBoard {
 public:
  virtual ~StatusBoard() = default;

  // Shows the box and returns once the user has closed it.
  virtual void ShowNotice(const Notice& notice) = 0;
  // Ticks are only ever set, never cleared.
  virtual void SetTick(Row row) = 0;
  virtual void SetStatus(Row row, const std::string& text) = 0;

  // The result fields, for a board that shows them; each is written just before the
  // status it explains. A failed fetch's description stands in its page field.
  virtual void SetHostName(const std::string& /*name*/) {}
  virtual void SetPingPage(const std::string& /*text*/) {}
  virtual void SetWhoisPage(const std::string& /*text*/) {}
  // The attempt log, one item (a TTL) per probe attempt, and the trace log.
  virtual void ClearAttempts() {}
  virtual void AddAttempt(const std::string& /*item*/) {}
  virtual void SetTraceLog(const std::string& /*text*/) {}
};

}  // namespace orvelta
