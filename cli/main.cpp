// orvelta-check: the five checks of the Orvelta window, from a terminal, for one address
// or thousands. See --help.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/check_command.h"
#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/interrupt_watch.h"
#include "probes/linux_echo_prober.h"
#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "web/curl_page_fetcher.h"

namespace {

// Each address in flight holds an ICMP socket and a connection: 1,024 jobs need more
// descriptors than the usual soft limit of 1,024, and the hard limit is ours to take.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::stop_source stop;
  orvelta::cli::InterruptWatch interrupts(stop);
  std::ios::sync_with_stdio(false);

  const orvelta::cli::ParsedCommandLine parsed = orvelta::cli::ParseCommandLine(
      argc, argv, {ORVELTA_PING_SERVICE, ORVELTA_WHOIS_SERVICE}, std::cout, std::cerr);
  if (!parsed.command) return parsed.exit_status;
  RaiseDescriptorLimit();

  orvelta::SystemResolver resolver;
  orvelta::LinuxEchoProberSource icmp;
  orvelta::CurlPageFetcher fetcher;
  const char* no_color = std::getenv("NO_COLOR");
  const int status = orvelta::cli::RunCheckCommand(
      *parsed.command, {resolver, orvelta::SystemSockets(), icmp, fetcher},
      {.input_fd = STDIN_FILENO,
       .out = std::cout,
       .err = std::cerr,
       .out_is_terminal = isatty(STDOUT_FILENO) == 1,
       .err_is_terminal = isatty(STDERR_FILENO) == 1,
       .no_colour = no_color != nullptr && *no_color != '\0'},
      stop);
  std::cout.flush();
  if (interrupts.Signal() != 0) return 128 + interrupts.Signal();
  return status;
}
