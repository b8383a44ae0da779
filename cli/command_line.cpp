/*
 * Reads orvelta-check's command line with CLI11 into a CommandLine, then checks what CLI11 cannot:
 * the --skip names and the scheme of both service URLs. Those checks throw CLI11 validation errors
 * inside the same try, so every failure takes one path: help and version end with status 0 through
 * app.exit, and anything else is written to `err` with status 2. The format, skip set and name
 * family are copied into the command only after every check has passed.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <utility>

#include "cli/exit_status.h"
#include "cli/terminal_text.h"
#include "format/ascii_case.h"

#ifndef ORVELTA_VERSION
// Used when the build supplies no version string.
#define ORVELTA_VERSION "unknown"
#endif

namespace orvelta::cli {
namespace {

constexpr char kDescription[] =
    "Checks IP addresses and host names five ways (IP Format, Resolvable, Pingable, "
    "Tracert, DNS Whois), as the Orvelta window does for IPv4, many at once.";
constexpr char kFooter[] =
    "TARGET is an IPv4 address (checked exactly as typed), an IPv6 address (2001:db8::7), "
    "a host name (every address the system resolver gives for it, at most 8, each with a "
    "report of its own), a CIDR block from /16 to /32 (198.51.100.0/28) or from /112 to "
    "/128 (2001:db8::/120), or - for one target a line from standard input (blank lines "
    "and # comments are skipped). Reports come in the order of the targets.\n\n"
    "Exit status: 0 every check that ran passed, 1 a check failed, 2 usage error, 3 no "
    "ICMP socket could be opened, 130 interrupted.";

struct SkipName {
  const char* name;
  Row row;
};
// The IP Format row has no name here, so it can never be skipped.
constexpr SkipName kSkipNames[] = {{"resolve", Row::kResolvable},
                                   {"ping", Row::kPingable},
                                   {"trace", Row::kTracert},
                                   {"whois", Row::kDnsWhois}};

// Only HTTP and HTTPS services are asked; any other scheme would fail every row of a
// batch the same way, so it is refused before the first check.
bool IsWebUrl(const std::string& url) {
  const std::string scheme = url.substr(0, url.find("://"));
  if (scheme.size() == url.size()) return false;
  return EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https");
}

}  // namespace

// A repeated name only sets its bit again, and an empty list gives an empty set; an empty name, as
// from "ping,,trace", matches nothing and fails the whole list.
std::optional<std::bitset<kRowCount>> SkipSet(const std::vector<std::string>& names) {
  std::bitset<kRowCount> skip;
  for (const std::string& name : names) {
    const auto* found = std::find_if(std::begin(kSkipNames), std::end(kSkipNames),
                                     [&](const SkipName& s) { return name == s.name; });
    if (found == std::end(kSkipNames)) return std::nullopt;
    skip.set(static_cast<std::size_t>(found->row));
  }
  return skip;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv,
                                   const ServiceDefaults& defaults, std::ostream& out,
                                   std::ostream& err) {
  CLI::App app(kDescription, "orvelta-check");
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("orvelta-check ") + ORVELTA_VERSION);
  CommandLine command;
  // Preset so --help shows them as defaults and they stand when the flags are absent.
  command.ping_service = defaults.ping_service;
  command.whois_service = defaults.whois_service;
  bool json = false;
  bool csv = false;
  std::vector<std::string> skip_names;

  // No target at all is a parse error, so it exits with the usage status.
  app.add_option("TARGET", command.targets, "Addresses, CIDR blocks, or - for standard input")
      ->required();
  bool ipv4_only = false;
  bool ipv6_only = false;
  auto* ipv4_flag = app.add_flag("-4", ipv4_only, "Check only the IPv4 addresses of a host name");
  app.add_flag("-6", ipv6_only, "Check only the IPv6 addresses of a host name")
      ->excludes(ipv4_flag);
  auto* json_flag = app.add_flag("--json", json, "Write JSON Lines: one report object a line");
  auto* csv_flag =
      app.add_flag("--csv", csv, "Write CSV (RFC 4180) with a header row")->excludes(json_flag);
  // --raw-csv without --csv is a usage error.
  app.add_flag("--raw-csv", command.raw_csv,
               "Write CSV cells as they are: no apostrophe before a cell that begins with =, "
               "+, -, @, tab or carriage return (which a spreadsheet would run as a formula)")
      ->needs(csv_flag);
  // CLI11 writes a validator's description after the type name, and a range names the
  // type again ("INT:INT in [1 - 1024]"): its words are the type name, and it adds none.
  CLI::Range jobs_range(1, kMostJobs);
  app.add_option("-j,--jobs", command.jobs, "Addresses checked at once")
      ->type_name(jobs_range.get_description())
      ->check(jobs_range.description(""))
      ->capture_default_str();
  app.add_option("--held-output-mib", command.held_output_mib,
                 "MiB that finished reports may hold while an earlier address is still being "
                 "checked (reports come in input order); when it is spent, no new address "
                 "starts until output moves on. Only --json reports keep their pages")
      ->type_name("MIB")
      ->check(CLI::Range(1, kMostHeldOutputMib))
      ->capture_default_str();
  app.add_option("--ping-service", command.ping_service,
                 "Scheme, host and optional port of the ping service")
      ->capture_default_str();
  app.add_option("--whois-service", command.whois_service,
                 "Scheme, host and optional port of the whois service")
      ->capture_default_str();
  // One list per --skip (it may be given again), split here: a list option would take
  // the targets after it for more names.
  std::string skip_lists;  // every --skip, joined by line breaks
  app.add_option("--skip", skip_lists,
                 "Checks to leave out, comma-separated: any of resolve,ping,trace,whois")
      ->type_name("LIST")
      ->multi_option_policy(CLI::MultiOptionPolicy::Join);

  try {
    app.parse(argc, argv);
    // "ping,trace" splits at 4 into "ping" and, from 5, "trace"; `from <= size` also keeps the
    // piece after the last separator, so a trailing comma yields "" and is refused below.
    if (app.count("--skip") > 0) {
      for (std::size_t from = 0, end; from <= skip_lists.size(); from = end + 1) {
        end = skip_lists.find_first_of(",\n", from);
        if (end == std::string::npos) end = skip_lists.size();
        skip_names.push_back(skip_lists.substr(from, end - from));
      }
    }
    // With no --skip, skip_names stays empty and passes as an empty set.
    if (!SkipSet(skip_names))
      throw CLI::ValidationError(
          "--skip", "\"" + skip_lists + "\": each name must be resolve, ping, trace or whois");
    // The defaults are checked too when neither flag was given.
    for (const auto& [flag, url] : {std::pair{"--ping-service", command.ping_service},
                                    std::pair{"--whois-service", command.whois_service}}) {
      if (!IsWebUrl(url))
        throw CLI::ValidationError(flag, "\"" + url +
                                             "\": the service must be an http:// or "
                                             "https:// URL");
    }
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as a parse error with exit code 0; app.exit prints them
    // to `out`.
    if (error.get_exit_code() == 0) return {std::nullopt, app.exit(error, out, err)};
    // The parser's own words, with the program's prefix and through the terminal's filter:
    // they may echo what was typed.
    WriteMessage(err, error.what());
    err << "Run with --help for more information.\n";
    return {std::nullopt, kExitUsage};
  }
  // --csv excludes --json, so at most one of these applies; with neither the table format stays.
  if (json) command.format = OutputFormat::kJsonLines;
  if (csv) command.format = OutputFormat::kCsv;
  // SkipSet already passed on these names above, so it holds a value here.
  command.skip = *SkipSet(skip_names);
  if (ipv4_only) command.family = NameFamily::kIpv4Only;
  if (ipv6_only) command.family = NameFamily::kIpv6Only;
  return {std::move(command), kExitAllPassed};
}

}  // namespace orvelta::cli
