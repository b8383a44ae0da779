// orvelta-check: the five checks of the Orvelta window, from a terminal, for one address
// or thousands. See --help.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "cli/busy_retry_fetcher.h"
#include "cli/check_command.h"
#include "cli/command_line.h"
#include "cli/console_platform.h"
#include "cli/exit_status.h"
#include "cli/interrupt_watch.h"
#include "run/raw_socket_privilege.h"
#include "run/system_tools.h"

int main(int argc, char* argv[]) {
  std::stop_source stop;
  orvelta::cli::InterruptWatch interrupts(stop);
  std::ios::sync_with_stdio(false);
  orvelta::cli::PrepareStandardOutput();

  const orvelta::cli::ParsedCommandLine parsed = orvelta::cli::ParseCommandLine(
      argc, argv, {ORVELTA_PING_SERVICE, ORVELTA_WHOIS_SERVICE}, std::cout, std::cerr);
  if (!parsed.command) return parsed.exit_status;
  orvelta::cli::RaiseDescriptorLimit();

  const std::unique_ptr<orvelta::SystemTools> tools = orvelta::MakeSystemTools();
  // Installed with cap_net_raw, the program opens a socket per job and family now and
  // gives the capability up before it reads a target, a name or a page.
  if (orvelta::HoldsRawSocketPrivilege()) {
    tools->KeepIcmpSockets(parsed.command->jobs);
    if (const std::string failed = orvelta::DropRawSocketPrivilege(); !failed.empty()) {
      std::cerr << "orvelta-check: cannot give up cap_net_raw (" << failed << ")\n";
      return orvelta::cli::kExitNoIcmp;
    }
  }
  orvelta::CheckTools system = tools->Tools({}, {});
  // A batch meets the service's caps: its busy answers are waited out.
  orvelta::cli::BusyRetryFetcher patient_fetcher(system.fetcher);
  orvelta::CheckTools check_tools{.resolver = system.resolver,
                                  .sockets = system.sockets,
                                  .icmp = system.icmp,
                                  .fetcher = patient_fetcher,
                                  .icmp_hint = system.icmp_hint};
  const char* no_color = std::getenv("NO_COLOR");
  const int status =
      orvelta::cli::RunCheckCommand(*parsed.command, check_tools, orvelta::cli::SystemNameQuery,
                                    {.input_fd = orvelta::cli::StandardInputDescriptor(),
                                     .out = std::cout,
                                     .err = std::cerr,
                                     .out_is_terminal = orvelta::cli::IsTerminal(stdout),
                                     .err_is_terminal = orvelta::cli::IsTerminal(stderr),
                                     .no_colour = no_color != nullptr && *no_color != '\0'},
                                    stop);
  std::cout.flush();
  if (interrupts.Signal() != 0) return 128 + interrupts.Signal();
  return status;
}
