// orvelta-check from its parsed command line to its exit status: the targets streamed
// through the ordered batch, each report written as it comes, progress on a terminal.
#pragma once

#include <ostream>
#include <stop_token>

#include "cli/command_line.h"
#include "probes/echo_prober.h"
#include "probes/resolver.h"
#include "probes/sockets.h"
#include "web/page_fetcher.h"

namespace orvelta::cli {

// The real tools, or a test's fakes; shared by every worker, so each must allow calls
// from many threads at once.
struct SharedTools {
  Resolver& resolver;
  SocketsPlatform& sockets;
  EchoProberSource& icmp;
  PageFetcher& fetcher;
};

struct CommandStreams {
  int input_fd = 0;  // read for a "-" target
  std::ostream& out;
  std::ostream& err;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  bool no_colour = false;  // NO_COLOR is set
};

// The hint shown when no ICMP socket can be had.
extern const char kNoIcmpHint[];

// Runs the command; `stop` (a signal) ends it early with status 130 after the finished
// reports are written.
int RunCheckCommand(const CommandLine& command, SharedTools tools, CommandStreams streams,
                    std::stop_source stop);

}  // namespace orvelta::cli
