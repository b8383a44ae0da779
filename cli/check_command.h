// orvelta-check from its parsed command line to its exit status: the targets streamed
// through the ordered batch, each report written as it comes, progress on a terminal.
#pragma once

#include <ostream>
#include <stop_token>

#include "cli/command_line.h"
#include "cli/host_name_addresses.h"
#include "run/check_run.h"

namespace orvelta::cli {

struct CommandStreams {
  int input_fd = 0;  // read for a "-" target
  std::ostream& out;
  std::ostream& err;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  bool no_colour = false;  // NO_COLOR is set
};

// Runs the command with `tools` (the system's, or a test's fakes), which every worker
// shares, so each must allow calls from many threads at once; the services and the
// stages to leave out come from `command`. Host names are asked of `names` (the system's
// SystemNameQuery, or a test's), from many threads at once too. `stop` (a signal) ends it
// early with status 130 after the finished reports are written.
int RunCheckCommand(const CommandLine& command, CheckTools tools, const NameQuery& names,
                    CommandStreams streams, std::stop_source stop);

}  // namespace orvelta::cli
