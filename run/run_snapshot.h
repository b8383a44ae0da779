// What a window shows of a run at one moment: the five rows as they stand (ticks,
// statuses, which of them the current run has not reached yet and what each one's
// tooltip says), the hidden result fields, and the run's report.
//
// Immutable once published: the run makes one after every change on its own thread and
// a window only draws it, so both windows show the same thing for the same run.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "report/check_report.h"
#include "report/shared_text.h"
#include "run/status_board.h"

namespace orvelta {

struct RowView {
  bool ticked = false;
  std::string status = kStatusIdle;
  // Left from an earlier run: the current run has not written this row yet.
  bool dimmed = false;
  // The status with its reason ("Failed: no reverse record for …"), for the row's tooltip
  // and accessible description.
  std::string summary = kStatusIdle;
};

// Which part of the board the snapshot changed; a window that announces changes (a
// screen reader's event, a test following the board) says so once per snapshot.
enum class BoardChange {
  kNone,  // only the report changed: a stage began or ended, a wait, a hop
  kRunBegan,
  kTick,
  kStatus,
  kHostName,
  kPingPage,
  kWhoisPage,
  kAttemptsCleared,
  kAttemptAdded,
  kTraceLog,
};

struct RunSnapshot {
  std::array<RowView, kRowCount> rows;
  // The hidden result fields, word for word; each keeps what an earlier run wrote until
  // this run writes it again. A failed fetch's description stands in its page field.
  std::string host_name;
  SharedText ping_page;
  SharedText whois_page;
  std::string trace_log;
  std::vector<std::string> attempts;
  // The report of the current or last run; null before the first.
  std::shared_ptr<const CheckReport> report;
  bool running = false;

  BoardChange change = BoardChange::kNone;
  Row changed_row = Row::kIpFormat;  // for kTick and kStatus

  const RowView& Of(Row row) const { return rows[static_cast<std::size_t>(row)]; }
  RowView& Of(Row row) { return rows[static_cast<std::size_t>(row)]; }
};

}  // namespace orvelta
