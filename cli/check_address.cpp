/*
 * Runs one typed target's checks as the window would and hands back the recorded reports, or
 * nothing when a stop cut them short. A host name is resolved first, and each of its addresses
 * becomes its own run; anything else is one run of the text as typed. Every run goes through
 * Check, which records it over an in-memory board that only forwards notices, starting each row
 * from idle.
 */
#include "cli/check_address.h"

#include "format/address_format.h"
#include "format/host_name_syntax.h"
#include "report/recorded_check.h"

namespace orvelta::cli {
namespace {

std::optional<CheckReport> Check(RunTarget target, CheckTools tools, std::stop_token stop,
                                 const NoticeSink& notices,
                                 PageKeeping pages = PageKeeping::kWholePages) {
  // Notices reach the sink only when one was given; with an empty sink the board drops them.
  NoticeFunctionBoard board([&](const Notice& notice) {
    if (notices) notices(notice);
  });
  // The starting status of every row, passed to RecordCheck.
  std::array<std::string, kRowCount> idle;
  idle.fill(kStatusIdle);
  CheckReport report = RecordCheck(std::move(target), board, tools, idle, {}, stop, pages);
  // A report recorded after a stop is dropped even though it exists, since its rows may be cut
  // short.
  if (stop.stop_requested()) return std::nullopt;
  return report;
}

}  // namespace

std::optional<CheckReport> CheckAddress(const std::string& address_text, CheckTools tools,
                                        std::stop_token stop, const NoticeSink& notices) {
  return Check(RunTarget{.text = address_text}, tools, std::move(stop), notices);
}

bool IsHostNameTarget(const std::string& text) {
  return !CheckAddressFormat(text) && text.find(':') == std::string::npos &&
         LooksLikeHostName(text);
}

std::optional<TargetReports> CheckTargetText(const std::string& target, const CheckTools& tools,
                                             const NameLookup& names, std::stop_token stop,
                                             const NoticeSink& notices, PageKeeping pages) {
  std::vector<RunTarget> runs;
  // Without a resolver query a name is not resolved and is checked once as plain text, like an
  // address.
  if (IsHostNameTarget(target) && names.query) {
    HostNameAddresses found = ResolveHostName(target, names.family, names.query);
    if (stop.stop_requested()) return std::nullopt;
    // A name with no address still yields one run, carrying the resolver's failure as its reason.
    if (found.addresses.empty()) {
      runs.push_back({.text = target, .unresolved = std::move(found.failure)});
    }
    for (IpAddress& address : found.addresses) {
      runs.push_back({.text = target, .resolved = std::move(address)});
    }
  } else {
    runs.push_back({.text = target});
  }
  // One after another: the addresses of one name share a worker, as one target.
  TargetReports reports;
  for (RunTarget& run : runs) {
    std::optional<CheckReport> report = Check(std::move(run), tools, stop, notices, pages);
    // A stop during any one address discards the reports already made for the earlier addresses of
    // this target.
    if (!report) return std::nullopt;
    reports.push_back(std::move(*report));
  }
  return reports;
}

}  // namespace orvelta::cli
