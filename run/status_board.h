// The status board as the run sees it: five rows of tick and status text, the hidden
// result fields, and everything the probes need (ProbeBoard).
//
// Plain C++ so that the order of a run's writes is defined here, once, and every
// implementation (the Qt window, a terminal's in-memory board, a test's recorder)
// receives the same sequence.
#pragma once

#include <string>

#include "probes/probe_board.h"
#include "probes/reverse_lookup.h"
#include "status/status_words.h"
#include "web/page_fetcher.h"

namespace orvelta {

enum class Row { kIpFormat, kResolvable, kPingable, kTracert, kDnsWhois };
inline constexpr int kRowCount = 5;

class StatusBoard : public ProbeBoard {
 public:
  // Ticks are only ever set, never cleared.
  virtual void SetTick(Row row) = 0;
  virtual void SetStatus(Row row, const std::string& text) = 0;

  // The host name field.
  virtual std::string HostName() = 0;
  virtual void SetHostName(const std::string& name) = 0;

  // Empties the ping page field before a new page is asked for. Nothing has been
  // measured yet, so Pingable reads "Trying.." rather than a verdict.
  virtual void ClearPingPage() = 0;
  // The ping and whois page fields. Each assignment decides its row (Pingable, DNS
  // Whois) before it returns; a failed fetch leaves its description in the field and
  // the row "Failed".
  virtual void SetPingPage(const FetchResult& page) = 0;
  virtual void SetWhoisPage(const FetchResult& page) = 0;

  void SetTracertStatus(const std::string& text) final { SetStatus(Row::kTracert, text); }

  // Evidence for a report, beside what the fields show; see ProbeBoard. A stage runs
  // from its Begin to its End; the run may write a row's verdict later than that
  // (Resolvable is decided last).
  virtual void BeginStage(Row /*row*/) {}
  virtual void EndStage(Row /*row*/) {}
  virtual void RecordLookup(const HostLookup& /*lookup*/) {}
  virtual void RecordRequest(Row /*row*/, const std::string& /*url*/) {}
};

}  // namespace orvelta
