// One check run, from "Begin" to the last verdict: the format gate, then the four
// probe stages in their fixed order.
//
// The run is plain C++ over the board and the tools, so it runs on a worker thread in
// the app while the board marshals each write to the UI thread.
#pragma once

#include <bitset>
#include <stop_token>
#include <string>

#include "probes/echo_prober.h"
#include "probes/resolver.h"
#include "probes/sockets.h"
#include "run/status_board.h"
#include "web/page_fetcher.h"

namespace orvelta {

struct CheckTools {
  Resolver& resolver;
  SocketsPlatform& sockets;
  EchoProberSource& icmp;
  PageFetcher& fetcher;
  std::string ping_service;   // scheme, host and optional port
  std::string whois_service;
  // Stages to leave out (by Row); empty for the window. A skipped stage's row reads
  // "Skipped" and the others keep their order.
  std::bitset<kRowCount> skip = {};

  bool Skips(Row row) const { return skip.test(static_cast<std::size_t>(row)); }
};

// Reads the address field, refuses an empty one, decides IP Format and, when it
// passes, runs the probe stages. `stop` cuts a fetch short once the window has closed.
void RunCheck(StatusBoard& board, CheckTools& tools, std::stop_token stop = {});

// The stages after the format gate passed, in their fixed order.
void RunProbeStages(StatusBoard& board, CheckTools& tools, std::stop_token stop = {});

}  // namespace orvelta
