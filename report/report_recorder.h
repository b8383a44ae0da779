// A status board that passes every call on to another board and writes down, on the
// way, a CheckReport of the run: each row's status, when its stage began and ended, and
// all the evidence the run offers.
//
// The recorder lives on the run's thread. Whoever shows the report live gets a fresh
// snapshot after every change through `on_change`, on that same thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "report/check_report.h"
#include "run/status_board.h"

namespace orvelta {

class ReportRecorder final : public StatusBoard {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Listener = std::function<void(std::shared_ptr<const CheckReport>)>;

  // `prior_statuses` are what the rows show before the run (the run overwrites only the
  // rows it reaches). The address is read from `inner` at once.
  ReportRecorder(StatusBoard& inner, std::array<std::string, kRowCount> prior_statuses,
                 Listener on_change = {}, Clock clock = &std::chrono::system_clock::now);

  // Marks the report finished (at the clock's time) and returns it.
  const CheckReport& Finish();
  const CheckReport& Report() const { return report_; }

  void ShowNotice(const Notice& notice) override;
  bool StopRequested() override;
  std::string AddressText() override;
  void ClearAttempts() override;
  void AddAttempt(const std::string& item) override;
  std::string AttemptAt(std::size_t position) override;
  std::string TraceLog() override;
  void SetTraceLog(const std::string& text) override;
  void SetTick(Row row) override;
  void SetStatus(Row row, const std::string& text) override;
  std::string HostName() override;
  void SetHostName(const std::string& name) override;
  void ClearPingPage() override;
  void SetPingPage(const FetchResult& page) override;
  void SetWhoisPage(const FetchResult& page) override;
  void BeginStage(Row row) override;
  void EndStage(Row row) override;
  void RecordLookup(const HostLookup& lookup) override;
  void RecordRequest(Row row, const std::string& url) override;
  void RecordWaiting(const std::string& what) override;
  void RecordHop(const HopRecord& hop) override;
  void RecordTraceEnd(TraceEnd end, const std::string& detail) override;

 private:
  // Ends any wait and tells the listener.
  void Changed();

  StatusBoard& inner_;
  Listener on_change_;
  Clock clock_;
  CheckReport report_;
  std::array<std::chrono::system_clock::time_point, kRowCount> stage_began_{};
};

}  // namespace orvelta
