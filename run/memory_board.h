// A status board that keeps every field in memory: the board of a run with no window,
// such as a terminal's, where the verdicts are read once the run is over.
//
// It decides the Pingable and DNS Whois rows from their pages exactly as the window
// does, so a run gives the same five statuses on either board.
#pragma once

#include <array>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "run/status_board.h"

namespace orvelta {

struct RowState {
  bool ticked = false;
  std::string status = kStatusIdle;
};

class MemoryBoard : public StatusBoard {
 public:
  // `address_text` is what the run checks. A notice is handed to `on_notice` (when
  // set), which returns once it has been shown; the run then goes on.
  explicit MemoryBoard(std::string address_text, std::stop_token stop = {},
                       std::function<void(const Notice&)> on_notice = {});

  const RowState& State(Row row) const { return rows_[static_cast<int>(row)]; }
  const std::vector<std::string>& Attempts() const { return attempts_; }
  const std::string& PingPage() const { return ping_page_; }
  const std::string& WhoisPage() const { return whois_page_; }

  void ShowNotice(const Notice& notice) override;
  bool StopRequested() override { return stop_.stop_requested(); }
  std::string AddressText() override { return address_text_; }
  void ClearAttempts() override { attempts_.clear(); }
  void AddAttempt(const std::string& item) override { attempts_.push_back(item); }
  std::string AttemptAt(std::size_t position) override;
  std::string TraceLog() override { return trace_log_; }
  void SetTraceLog(const std::string& text) override { trace_log_ = text; }
  void SetTick(Row row) override { rows_[static_cast<int>(row)].ticked = true; }
  void SetStatus(Row row, const std::string& text) override;
  std::string HostName() override { return host_name_; }
  void SetHostName(const std::string& name) override { host_name_ = name; }
  void ClearPingPage() override;
  void SetPingPage(const FetchResult& page) override;
  void SetWhoisPage(const FetchResult& page) override;

 private:
  std::string address_text_;
  std::stop_token stop_;
  std::function<void(const Notice&)> on_notice_;
  std::array<RowState, kRowCount> rows_;
  std::vector<std::string> attempts_;
  std::string trace_log_;
  std::string host_name_;
  std::string ping_page_;
  std::string whois_page_;
};

}  // namespace orvelta
