// The status board as the run sees it: five rows of tick and status text, the hidden
// result fields, and everything the probes need (ProbeBoard).
//
// Plain C++ so that the order of a run's writes is defined here, once, and every
// implementation (the real window, a test's recorder) receives the same sequence.
#pragma once

#include <string>

#include "probes/probe_board.h"
#include "web/page_fetcher.h"

namespace orvelta {

enum class Row { kIpFormat, kResolvable, kPingable, kTracert, kDnsWhois };

inline constexpr char kStatusIdle[] = "Idle..";
inline constexpr char kStatusTrying[] = "Trying..";
inline constexpr char kStatusTesting[] = "Testing";
inline constexpr char kStatusTestingWhois[] = "Testing.";
inline constexpr char kStatusPassed[] = "Passed";
inline constexpr char kStatusFailed[] = "Failed";

class StatusBoard : public ProbeBoard {
 public:
  // Ticks are only ever set, never cleared.
  virtual void SetTick(Row row) = 0;
  virtual void SetStatus(Row row, const std::string& text) = 0;

  // The host name field.
  virtual std::string HostName() = 0;
  virtual void SetHostName(const std::string& name) = 0;

  // The ping and whois page fields. Each assignment decides its row (Pingable, DNS
  // Whois) before it returns; a failed fetch leaves its description in the field and
  // the row "Failed".
  virtual void SetPingPage(const FetchResult& page) = 0;
  virtual void SetWhoisPage(const FetchResult& page) = 0;

  void SetTracertStatus(const std::string& text) final { SetStatus(Row::kTracert, text); }
};

}  // namespace orvelta
