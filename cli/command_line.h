// orvelta-check's flags and targets, read with CLI11.
#pragma once

#include <bitset>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/host_name_addresses.h"
#include "cli/report_writers.h"
#include "run/status_board.h"

namespace orvelta::cli {

inline constexpr int kDefaultJobs = 32;
inline constexpr int kMostJobs = 1024;
// MiB of finished reports held back, while an earlier address is still being checked.
inline constexpr int kDefaultHeldOutputMib = 256;
inline constexpr int kMostHeldOutputMib = 65536;

struct CommandLine {
  std::vector<std::string> targets;  // as given; see ParseTargetArgument
  OutputFormat format = OutputFormat::kTable;
  bool raw_csv = false;  // CSV cells without the apostrophe that keeps formulas inert
  int jobs = kDefaultJobs;
  int held_output_mib = kDefaultHeldOutputMib;
  std::string ping_service;
  std::string whois_service;
  std::bitset<kRowCount> skip;
  NameFamily family = NameFamily::kAny;  // -4 or -6: the addresses of a host name kept
};

struct ServiceDefaults {
  std::string ping_service;
  std::string whois_service;
};

struct ParsedCommandLine {
  std::optional<CommandLine> command;  // empty: exit at once with `exit_status`
  int exit_status = 0;                 // 0 after --help or --version, 2 on a usage error
};

// Help and version go to `out`, usage errors to `err`.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv,
                                   const ServiceDefaults& defaults, std::ostream& out,
                                   std::ostream& err);

// The rows of a --skip list ("resolve,ping,trace,whois"), or nullopt when a name is
// none of those.
std::optional<std::bitset<kRowCount>> SkipSet(const std::vector<std::string>& names);

}  // namespace orvelta::cli
