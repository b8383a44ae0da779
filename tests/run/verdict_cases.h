// Runs whose five statuses are known, shared by every board's tests: the window and a
// board without one must give the same verdicts for the same answers.
#pragma once

#include <array>
#include <bitset>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/run/fake_tools.h"

namespace orvelta::testing {

// The address every case but the bad-format ones checks; the resolver knows a name only for this
// exact text, so any other address text resolves to nothing.
inline constexpr char kCaseAddress[] = "198.51.100.7";

// One scripted run and the five statuses it must end with; the defaults describe a run where the
// resolver, both pages and the ping service answer well.
struct VerdictCase {
  const char* name;
  std::string address_text;
  bool has_name = true;  // the resolver knows the address
  // Answers the prober gives in order; left empty, as in SilentTrace, nothing echoes and the
  // Tracert row fails.
  std::vector<ScriptedEcho> echoes;
  bool icmp_refused = false;
  // A page fetched with status 200 whose text passes the ping check; the ping cases replace it
  // with a time-out text or a failed fetch.
  FetchResult ping_page{true, "Pinging: Reply from target", 200};
  FetchResult whois_page{true, "NetRange: 198.51.100.0 - 198.51.100.255", 200};
  // IP Format, Resolvable, Pingable, Tracert, DNS Whois.
  std::array<const char*, 5> statuses;
  // How many notices the run must raise: one for the empty field and one when ICMP is refused,
  // none elsewhere.
  int notices = 0;
  std::bitset<kRowCount> skip = {};  // stages left out; the window never leaves any out
};

// Sets one bit per listed row, at the row's integer value; listing a row twice sets the same bit,
// so it counts once. Skipping({Row::kTracert}) leaves every other bit clear.
inline std::bitset<kRowCount> Skipping(std::initializer_list<Row> rows) {
  std::bitset<kRowCount> skip;
  for (Row row : rows) skip.set(static_cast<std::size_t>(row));
  return skip;
}

// A router first, then the destination itself; every case that expects Tracert to pass with a
// nonempty echo list uses this one.
inline const std::vector<ScriptedEcho> kRouterThenDestination = {{true, "203.0.113.1"},
                                                                 {true, kCaseAddress}};

// Builds a new list on each call, so callers may copy or keep cases freely. Names must stay
// unique, since lookups by name take the first match. Designated initializers must name fields in
// declaration order, or the list fails to compile.
inline std::vector<VerdictCase> VerdictCases() {
  return {
      {.name = "AllPass",
       .address_text = kCaseAddress,
       .echoes = kRouterThenDestination,
       .statuses = {"Passed", "Passed", "Passed", "Passed", "Passed"}},
      {.name = "EmptyFieldStartsNothing",
       .address_text = "",
       .statuses = {"Idle..", "Idle..", "Idle..", "Idle..", "Idle.."},
       .notices = 1},
      {.name = "BadFormatEndsTheRun",
       .address_text = "198.51.100.256",
       .statuses = {"Failed", "Idle..", "Idle..", "Idle..", "Idle.."}},
      {.name = "NoReverseName",
       .address_text = kCaseAddress,
       .has_name = false,
       .echoes = kRouterThenDestination,
       .statuses = {"Passed", "Failed", "Passed", "Passed", "Passed"}},
      {.name = "PingTimedOut",
       .address_text = kCaseAddress,
       .echoes = kRouterThenDestination,
       .ping_page = {true, "Request Timed out.", 200},
       .statuses = {"Passed", "Passed", "Failed", "Passed", "Passed"}},
      {.name = "PingServiceFailed",
       .address_text = kCaseAddress,
       .echoes = kRouterThenDestination,
       .ping_page = {false, "Fetch failed: the service answered with HTTP status 502", 502,
                     FetchFailureKind::kHttpStatus},
       .statuses = {"Passed", "Passed", "Failed", "Passed", "Passed"}},
      {.name = "EmptyPingPagePasses",
       .address_text = kCaseAddress,
       .echoes = kRouterThenDestination,
       .ping_page = {true, "", 200},
       .statuses = {"Passed", "Passed", "Passed", "Passed", "Passed"}},
      {.name = "SilentTrace",
       .address_text = kCaseAddress,
       .statuses = {"Passed", "Passed", "Passed", "Failed", "Passed"}},
      {.name = "IcmpRefused",
       .address_text = kCaseAddress,
       .icmp_refused = true,
       .statuses = {"Passed", "Passed", "Passed", "Failed", "Passed"},
       .notices = 1},
      {.name = "NoWhoisMatch",
       .address_text = kCaseAddress,
       .echoes = kRouterThenDestination,
       .whois_page = {true, "No match for \"198.51.100.7\".", 200},
       .statuses = {"Passed", "Passed", "Passed", "Passed", "Failed"}},
      // Left-out stages read "Skipped"; the others still decide as they would.
      {.name = "SkipResolveLeavesItsVerdictUnwritten",
       .address_text = kCaseAddress,
       .has_name = false,
       .echoes = kRouterThenDestination,
       .statuses = {"Passed", "Skipped", "Passed", "Passed", "Passed"},
       .skip = Skipping({Row::kResolvable})},
      {.name = "SkipTraceOpensNoIcmp",
       .address_text = kCaseAddress,
       .icmp_refused = true,
       .ping_page = {true, "Request Timed out.", 200},
       .statuses = {"Passed", "Passed", "Failed", "Skipped", "Passed"},
       .skip = Skipping({Row::kTracert})},
      {.name = "SkipEveryProbe",
       .address_text = kCaseAddress,
       .statuses = {"Passed", "Skipped", "Skipped", "Skipped", "Skipped"},
       .skip = Skipping({Row::kResolvable, Row::kPingable, Row::kTracert, Row::kDnsWhois})},
      {.name = "SkipDoesNotRescueABadFormat",
       .address_text = "198.51.100",
       .statuses = {"Failed", "Idle..", "Idle..", "Idle..", "Idle.."},
       .skip = Skipping({Row::kPingable, Row::kDnsWhois})},
  };
}

// Tools that answer as the case says.
struct CaseTools {
  // The prober is made from the echoes at construction; every other tool is filled in afterwards.
  explicit CaseTools(const VerdictCase& c) : icmp(c.echoes) {
    // Only kCaseAddress gets a name, "dest.test", which the run tests expect as the host name.
    if (c.has_name) resolver.names[kCaseAddress] = "dest.test";
    icmp.refuse = c.icmp_refused;
    fetcher.ping_page = c.ping_page;
    fetcher.whois_page = c.whois_page;
    skip = c.skip;
  }
  // Hands out this object's own members, so the tools answer as long as this CaseTools lives;
  // Follow keeps it alive for the whole run.
  CheckTools Tools() {
    return {resolver, sockets, icmp, fetcher, kPingService, kWhoisService, skip};
  }

  FakeResolver resolver;
  FakeSockets sockets;
  ScriptedProberSource icmp;
  FakeFetcher fetcher;
  // Copied from the case; all bits clear means every stage runs.
  std::bitset<kRowCount> skip;
};

}  // namespace orvelta::testing
