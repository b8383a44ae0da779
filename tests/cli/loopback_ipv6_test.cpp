// orvelta-check end to end on this machine's IPv6 loopback, with the system's own tools:
// ::1 typed as an address, and a host name that a test-owned resolver gives as ::1; and
// ::ffff:127.0.0.1, which no ICMPv6 reaches, traced as 127.0.0.1 is. The reverse lookup
// is left out (the system resolver may ask a name server about loopback) and so are the
// two services; the traces are real ICMP.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/check_command.h"
#include "cli/exit_status.h"
#include "run/system_tools.h"

namespace orvelta::cli {
namespace {

ResolverReply LoopbackName(const std::string& name, NameFamily) {
  if (name != "loop6.test")
    return {.addresses = {}, .failure = ResolverReply::Failure::kNoSuchName};
  return {.addresses = {*ParseIpAddress("::1"), *ParseIpAddress("127.0.0.1")}};
}

// Traces `targets` with the system's tools, the other rows left out; the reports come
// back as JSON Lines, with the exit status and what went to stderr.
struct TraceOnlyRun {
  std::vector<nlohmann::json> reports;
  int status = -1;
  std::string err;
};

TraceOnlyRun TraceOnly(CheckTools& tools, std::vector<std::string> targets, NameFamily family) {
  CommandLine command{.targets = std::move(targets),
                      .format = OutputFormat::kJsonLines,
                      .ping_service = "http://127.0.0.1:9",
                      .whois_service = "http://127.0.0.1:9",
                      .family = family};
  command.skip.set(static_cast<std::size_t>(Row::kResolvable));
  command.skip.set(static_cast<std::size_t>(Row::kPingable));
  command.skip.set(static_cast<std::size_t>(Row::kDnsWhois));
  std::ostringstream out, err;
  TraceOnlyRun run;
  run.status =
      RunCheckCommand(command, tools, LoopbackName, {.input_fd = -1, .out = out, .err = err}, {});
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);)
    run.reports.push_back(nlohmann::json::parse(line));
  run.err = out.str() + err.str();
  return run;
}

TEST(LoopbackIpv6Test, AnAddressAndANameReachLoopback) {
  const std::unique_ptr<SystemTools> system = MakeSystemTools();
  CheckTools tools = system->Tools({}, {});
  if (tools.icmp.OpenProberFor(AddressFamily::kIpv6) == nullptr)
    GTEST_SKIP() << "no ICMPv6 socket can be opened here";

  const TraceOnlyRun run = TraceOnly(tools, {"::1", "loop6.test"}, NameFamily::kIpv6Only);
  const std::vector<nlohmann::json>& reports = run.reports;
  ASSERT_EQ(reports.size(), 2u) << run.err;
  const char* targets[] = {"::1", "loop6.test"};
  const char* format_reasons[] = {"an IPv6 address", "loop6.test resolved to ::1 (AAAA)"};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    const nlohmann::json& report = reports[i];
    EXPECT_EQ(report["report_version"], 2);
    EXPECT_EQ(report["target"], targets[i]);
    EXPECT_EQ(report["address"], "::1");
    EXPECT_EQ(report["family"], 6);
    EXPECT_EQ(report["rows"][0]["status"], "Passed");
    EXPECT_EQ(report["rows"][0]["reason"], format_reasons[i]);
    EXPECT_EQ(report["rows"][3]["status"], "Passed");
  }
  EXPECT_EQ(run.status, kExitAllPassed) << run.err;
}

TEST(LoopbackIpv6Test, AMappedAddressIsTracedAs127001Is) {
  const std::unique_ptr<SystemTools> system = MakeSystemTools();
  CheckTools tools = system->Tools({}, {});
  if (tools.icmp.OpenProberFor(AddressFamily::kIpv4) == nullptr)
    GTEST_SKIP() << "no ICMP socket can be opened here";

  const TraceOnlyRun run = TraceOnly(tools, {"127.0.0.1", "::ffff:127.0.0.1"}, NameFamily::kAny);
  const std::vector<nlohmann::json>& reports = run.reports;
  ASSERT_EQ(reports.size(), 2u) << run.err;
  EXPECT_EQ(reports[1]["target"], "::ffff:127.0.0.1");  // as typed
  for (std::size_t row = 0; row < static_cast<std::size_t>(kRowCount); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(reports[1]["rows"][row]["status"], reports[0]["rows"][row]["status"]);
  }
  EXPECT_EQ(reports[1]["rows"][3]["status"], "Passed");
  // The same trace too: sent over ICMPv6, it passes as well, on unreachable reports from
  // the host's own IPv6 address that the early rule counts as answers.
  const nlohmann::json& trace = reports[1]["evidence"]["tracert"];
  EXPECT_EQ(trace["end"], "destination reached");
  ASSERT_EQ(trace["hops"].size(), reports[0]["evidence"]["tracert"]["hops"].size());
  for (const nlohmann::json& hop : trace["hops"]) EXPECT_EQ(hop["host"], "127.0.0.1");
  EXPECT_EQ(run.status, kExitAllPassed) << run.err;
}

}  // namespace
}  // namespace orvelta::cli
