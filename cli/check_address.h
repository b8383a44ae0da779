// One target checked for the terminal: the window's run, over an in-memory board,
// recorded as a report; a host name checked at each of its addresses.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/host_name_addresses.h"
#include "report/check_report.h"
#include "report/report_recorder.h"
#include "run/check_run.h"

namespace orvelta::cli {

// Where a run's notices go ("Sockets failed to initialize.", ...); called from the
// check's own thread.
using NoticeSink = std::function<void(const Notice& notice)>;

// The reports of one target: one for an address, one for each address of a host name.
using TargetReports = std::vector<CheckReport>;

// How host names are asked about: the resolver (the system's, or a test's) and the
// family -4 or -6 keeps.
struct NameLookup {
  NameQuery query;
  NameFamily family = NameFamily::kAny;
};

// Runs the checks on `address_text` exactly as the window would, every row starting from
// "Idle..". nullopt when `stop` was requested before the run ended: its verdicts would
// be cut short.
std::optional<CheckReport> CheckAddress(const std::string& address_text, CheckTools tools,
                                        std::stop_token stop, const NoticeSink& notices = {});

// Whether a target is to be resolved as a host name rather than checked as an address:
// written like a name, and neither a dotted quad nor anything with a colon (IPv6).
bool IsHostNameTarget(const std::string& text);

// Checks one target as typed. An address (or a text that is neither address nor name)
// gets one report, as CheckAddress gives. A host name gets one report for each of its
// addresses, in the resolver's order, each with the name as its target; a name with no
// address gets one report whose IP Format fails with the resolver's reason. nullopt when
// `stop` cut a check short. `pages` says whether the reports keep the pages themselves
// (see PageKeeping).
std::optional<TargetReports> CheckTargetText(const std::string& target, const CheckTools& tools,
                                             const NameLookup& names, std::stop_token stop,
                                             const NoticeSink& notices = {},
                                             PageKeeping pages = PageKeeping::kWholePages);

}  // namespace orvelta::cli
