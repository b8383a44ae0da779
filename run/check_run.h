// One check run, from "Begin" to the last verdict: the format gate, then the four
// probe stages in their fixed order.
//
// The run owns its state (RunState) and decides every verdict from it: IP Format from
// the text, Resolvable from the host name, Pingable and DNS Whois from their pages, and
// Tracert through the trace's own rule. It tells each observer (a window's run model, a
// report) what changed, and shows its notices on the board. Plain C++, so it runs on a
// worker thread while a window draws the snapshots its model posts.
#pragma once

#include <bitset>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "format/ip_address.h"
#include "probes/echo_prober.h"
#include "probes/resolver.h"
#include "probes/sockets.h"
#include "run/run_observer.h"
#include "run/run_state.h"
#include "run/status_board.h"
#include "web/page_fetcher.h"

namespace orvelta {

struct CheckTools {
  Resolver& resolver;
  SocketsPlatform& sockets;
  EchoProberSource& icmp;
  PageFetcher& fetcher;
  std::string ping_service;  // scheme, host and optional port
  std::string whois_service;
  // Stages to leave out (by Row); empty for the window. A skipped stage's row reads
  // "Skipped" and the others keep their order.
  std::bitset<kRowCount> skip = {};
  // What the user can do when no ICMP endpoint can be had (run/system_tools.h); shown
  // under the trace's message.
  std::string icmp_hint = {};
  // Whether an IPv6 address passes IP Format. The windows keep the IPv4 rule alone;
  // orvelta-check checks both families.
  bool checks_ipv6 = false;

  bool Skips(Row row) const { return skip.test(static_cast<std::size_t>(row)); }
};

// What one run checks: the text as typed and, for a host name a front end has already
// asked the resolver about, the address it stands for or why it stands for none.
struct RunTarget {
  std::string text;
  std::optional<IpAddress> resolved;
  std::string unresolved;  // the resolver's reason; "" unless the name has no address
};

// Checks `address_text`, the address field as it stood when the run began: refuses an
// empty one, decides IP Format and, when it passes, runs the probe stages. `stop` ends
// the run at its next step and cuts a fetch short. Returns what the run produced.
RunState RunCheck(std::string address_text, StatusBoard& board, CheckTools& tools,
                  std::stop_token stop = {}, const std::vector<RunObserver*>& observers = {});

// The same for a target whose name a front end has resolved: IP Format passes on the
// resolved address (or fails with the resolver's reason) and the probes go to it.
RunState RunCheck(RunTarget target, StatusBoard& board, CheckTools& tools,
                  std::stop_token stop = {}, const std::vector<RunObserver*>& observers = {});

}  // namespace orvelta
