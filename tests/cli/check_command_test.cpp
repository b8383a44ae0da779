// The command end to end over fakes: the shared run table read back from its output,
// its exit statuses, and its flags.
#include "cli/check_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/check_address.h"
#include "cli/exit_status.h"
#include "tests/cli/csv_reader.h"
#include "tests/cli/test_pipe.h"
#include "tests/run/verdict_cases.h"

namespace orvelta::cli {
namespace {

using orvelta::testing::CaseTools;
using orvelta::testing::VerdictCase;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The test's name server: a host name resolves only as this table says.
const std::map<std::string, std::vector<std::string>> kNames = {
    {"both.test", {"198.51.100.7", "2001:db8::7", "198.51.100.8"}},
    {"six.test", {"2001:db8::7"}},
};

ResolverReply TableNameQuery(const std::string& name, NameFamily) {
  const auto found = kNames.find(name);
  if (found == kNames.end())
    return {.addresses = {}, .failure = ResolverReply::Failure::kNoSuchName};
  ResolverReply reply;
  for (const std::string& text : found->second) reply.addresses.push_back(*ParseIpAddress(text));
  return reply;
}

Outcome RunCommand(CommandLine command, CaseTools& tools, const std::string& input = {},
                   std::stop_source stop = {}, const NameQuery& names = TableNameQuery) {
  int fds[2];
  EXPECT_TRUE(orvelta::testing::OpenPipe(fds));
  EXPECT_TRUE(orvelta::testing::WriteAll(fds[1], input));
  orvelta::testing::CloseDescriptor(fds[1]);
  std::ostringstream out, err;
  Outcome outcome;
  outcome.status =
      RunCheckCommand(command, {tools.resolver, tools.sockets, tools.icmp, tools.fetcher}, names,
                      {.input_fd = fds[0], .out = out, .err = err}, stop);
  orvelta::testing::CloseDescriptor(fds[0]);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

CommandLine CsvCommand(std::vector<std::string> targets, const VerdictCase& c) {
  return {.targets = std::move(targets),
          .format = OutputFormat::kCsv,
          .ping_service = orvelta::testing::kPingService,
          .whois_service = orvelta::testing::kWhoisService,
          .skip = c.skip};
}

// The same table of runs as the window's and the in-memory board's: the command line
// shows the same five statuses. Two cases cannot reach a row: an empty target is a usage
// error, and a refused ICMP socket ends the command with its hint before any check.
TEST(CheckCommandTest, TheSharedCasesGiveTheSameVerdicts) {
  for (const VerdictCase& c : orvelta::testing::VerdictCases()) {
    SCOPED_TRACE(c.name);
    {
      CaseTools tools(c);
      int notices = 0;
      const auto report =
          CheckAddress(c.address_text, tools.Tools(), {}, [&](const Notice&) { ++notices; });
      ASSERT_TRUE(report);
      for (int i = 0; i < kRowCount; ++i) EXPECT_EQ(report->rows[i].status, c.statuses[i]);
      EXPECT_EQ(notices, c.notices);
    }
    CaseTools tools(c);
    const Outcome outcome = RunCommand(CsvCommand({c.address_text}, c), tools);
    if (c.address_text.empty()) {
      EXPECT_EQ(outcome.status, kExitUsage);
      continue;
    }
    if (c.icmp_refused && !c.skip.test(static_cast<std::size_t>(Row::kTracert))) {
      EXPECT_EQ(outcome.status, kExitNoIcmp);
      EXPECT_NE(outcome.err.find("Unable to Open an Icmp File Handle"), std::string::npos);
      EXPECT_EQ(outcome.out, "");
      continue;
    }
    bool ok = false;
    const auto records = testing::ReadCsv(outcome.out, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][0], c.address_text);
    bool any_failed = false;
    for (int i = 0; i < kRowCount; ++i) {
      // A row the run never reached reads "-", not the status it started with.
      const std::string status = c.statuses[i];
      EXPECT_EQ(records[1][2 + i], status == "Idle.." ? "-" : status);
      any_failed |= std::string(c.statuses[i]) == kStatusFailed;
    }
    EXPECT_EQ(outcome.status, any_failed ? kExitSomeFailed : kExitAllPassed);
  }
}

TEST(CheckCommandTest, ExitStatuses) {
  const std::vector<VerdictCase> cases = orvelta::testing::VerdictCases();
  const VerdictCase& passing = cases[0];
  struct Case {
    const char* name;
    std::vector<std::string> targets;
    std::string input;
    int status;
    const char* error;  // a part of what standard error says
  };
  const Case table[] = {
      {"AllPassed", {orvelta::testing::kCaseAddress}, "", kExitAllPassed, ""},
      {"ABadFormatFails",
       {orvelta::testing::kCaseAddress, "198.51.100.1.2"},
       "",
       kExitSomeFailed,
       ""},
      {"BadBlock",
       {orvelta::testing::kCaseAddress, "198.51.100.0/8"},
       "",
       kExitUsage,
       "prefix must be"},
      {"EmptyTarget", {""}, "", kExitUsage, "empty address"},
      {"InputTwice", {"-", "-"}, "", kExitUsage, "only once"},
      {"BadInputLine", {"-"}, "198.51.100.7\n198.51.100.0/33\n", kExitUsage, "line 2"},
      {"InputOnly", {"-"}, "# none\n\n", kExitAllPassed, ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    CaseTools tools(passing);
    const Outcome outcome = RunCommand(CsvCommand(c.targets, passing), tools, c.input);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
  }
  {
    // A bad line in the input ends the batch; what came before it is still written.
    CaseTools tools(passing);
    const Outcome outcome = RunCommand(CsvCommand({"-"}, passing), tools,
                                       "198.51.100.7\n198.51.100.0/33\n198.51.100.8\n");
    bool ok = false;
    const auto records = testing::ReadCsv(outcome.out, ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][0], "198.51.100.7");
  }
  {
    // A batch ends with what it came to, on standard error; one address does not.
    CaseTools tools(passing);
    const std::string summary =
        "orvelta-check: 2 addresses, 1 passed every check that ran; "
        "failed: IP Format 1, Resolvable 0, Pingable 0, Tracert 0, "
        "DNS Whois 0\n";
    EXPECT_TRUE(RunCommand(CsvCommand({"-"}, passing), tools, "198.51.100.7\n198.51.100.07\n")
                    .err.ends_with(summary));
    CaseTools alone(passing);
    EXPECT_EQ(RunCommand(CsvCommand({orvelta::testing::kCaseAddress}, passing), alone).err, "");
  }
  {
    // A stop (Ctrl+C) ends the command with 130.
    CaseTools tools(passing);
    std::stop_source stop;
    stop.request_stop();
    const Outcome outcome = RunCommand(CsvCommand({"198.51.100.0/24"}, passing), tools, "", stop);
    EXPECT_EQ(outcome.status, kExitInterrupted);
    EXPECT_NE(outcome.err.find("interrupted"), std::string::npos);
  }
  {
    // With the trace left out, no ICMP socket is needed.
    VerdictCase refused = passing;
    refused.icmp_refused = true;
    refused.skip = orvelta::testing::Skipping({Row::kTracert});
    CaseTools tools(refused);
    EXPECT_EQ(RunCommand(CsvCommand({orvelta::testing::kCaseAddress}, refused), tools).status,
              kExitAllPassed);
  }
}

// Where nobody listens for the services, every row asks whether the lookup service runs,
// and how to keep it running is said once for the whole batch, not once an address.
TEST(CheckCommandTest, AServiceNobodyListensForIsExplainedOnceABatch) {
  VerdictCase silent = orvelta::testing::VerdictCases()[0];
  silent.ping_page = FailedFetch(FetchFailureKind::kRefused, "Couldn't connect to server");
  silent.whois_page = silent.ping_page;
  silent.skip = orvelta::testing::Skipping({Row::kTracert});
  CaseTools tools(silent);
  const Outcome outcome = RunCommand(CsvCommand({"198.51.100.0/28"}, silent), tools);
  EXPECT_EQ(outcome.status, kExitSomeFailed);

  const std::string advice(StartServiceAdvice());
  const std::size_t first = outcome.err.find(advice);
  ASSERT_NE(first, std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find(advice, first + 1), std::string::npos) << outcome.err;
  EXPECT_NE(advice.find("orvelta-lookupd"), std::string::npos);
  EXPECT_EQ(advice.find("run.sh"), std::string::npos) << "run.sh stops the service it starts";

  bool ok = false;
  const auto records = testing::ReadCsv(outcome.out, ok);
  ASSERT_EQ(records.size(), 17u);  // the header and 16 addresses
  const auto column = std::find(records[0].begin(), records[0].end(), "Pingable reason");
  ASSERT_NE(column, records[0].end());
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].at(static_cast<std::size_t>(column - records[0].begin())),
              "Couldn't connect to server; is the lookup service running?");
  }
}

// The trace's sockets are tried up front for the families the targets are traced over
// (a mapped address over IPv4; a name by -4 or -6, else either; standard input either),
// and the message names the family that cannot be had. IPv4's is the trace's own text.
TEST(CheckCommandTest, TheIcmpCheckOpensTheFamiliesTheTargetsNeed) {
  enum class Down { kIpv4, kIpv6, kBoth };
  constexpr char kIpv4Text[] = "Unable to Open an Icmp File Handle. --skip trace";
  constexpr char kIpv6Text[] = "Unable to Open an Icmp File Handle for IPv6. --skip trace";
  constexpr char kBothText[] = "Unable to Open an Icmp File Handle for IPv4 or IPv6. --skip trace";
  struct Case {
    std::vector<std::string> targets;
    Down down;
    const char* message;  // nullptr: the batch runs
    NameFamily family = NameFamily::kAny;
    std::string input = {};
  };
  const std::vector<std::string> v4 = {"198.51.100.7"};
  const std::vector<std::string> v6 = {"2001:db8::7"};
  const std::vector<std::string> mixed = {"198.51.100.7", "2001:db8::7"};
  const Case cases[] = {
      {v4, Down::kIpv4, kIpv4Text},
      {v4, Down::kIpv6, nullptr},
      {v4, Down::kBoth, kIpv4Text},
      {v6, Down::kIpv4, nullptr},
      {v6, Down::kIpv6, kIpv6Text},
      {v6, Down::kBoth, kIpv6Text},
      {mixed, Down::kIpv4, kIpv4Text},
      {mixed, Down::kIpv6, kIpv6Text},
      {mixed, Down::kBoth, kBothText},
      {{"2001:db8::/127"}, Down::kIpv6, kIpv6Text},
      {{"::ffff:198.51.100.7"}, Down::kIpv6, nullptr},
      {{"::ffff:198.51.100.7"}, Down::kIpv4, kIpv4Text},
      {{"six.test"}, Down::kIpv4, nullptr, NameFamily::kIpv6Only},
      {{"six.test"}, Down::kIpv6, kIpv6Text, NameFamily::kIpv6Only},
      {{"both.test"}, Down::kIpv6, nullptr},
      {{"-"}, Down::kIpv4, nullptr, NameFamily::kAny, "2001:db8::7\n"},
      {{"-"}, Down::kBoth, kBothText, NameFamily::kAny, "2001:db8::7\n"},
      {{"2001:db8::7::1"}, Down::kBoth, nullptr},  // fails IP Format, never traced
  };
  const VerdictCase passing = orvelta::testing::VerdictCases().front();
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& target : c.targets) name += target + " ";
    SCOPED_TRACE(name + "without " +
                 (c.down == Down::kIpv4   ? "IPv4"
                  : c.down == Down::kIpv6 ? "IPv6"
                                          : "either"));
    CaseTools tools(passing);
    if (c.down == Down::kBoth) {
      tools.icmp.refuse = true;
    } else {
      tools.icmp.refuse_family =
          c.down == Down::kIpv4 ? AddressFamily::kIpv4 : AddressFamily::kIpv6;
    }
    CommandLine command = CsvCommand(c.targets, passing);
    command.family = c.family;
    const Outcome outcome = RunCommand(command, tools, c.input);
    if (c.message != nullptr) {
      EXPECT_EQ(outcome.status, kExitNoIcmp);
      EXPECT_TRUE(outcome.err.starts_with(std::string("orvelta-check: ") + c.message))
          << outcome.err;
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_NE(outcome.status, kExitNoIcmp) << outcome.err;
      bool ok = false;
      EXPECT_GE(testing::ReadCsv(outcome.out, ok).size(), 2u) << outcome.out;
    }
  }
}

// Host names and IPv6 addresses from the command line: each address of a name gets a row
// with the name and the address, -4 and -6 keep one family, and a name with none gets
// one failed row with the resolver's reason and exit status 1.
TEST(CheckCommandTest, NamesAndIpv6Addresses) {
  const VerdictCase passing = orvelta::testing::VerdictCases().front();
  struct Case {
    const char* name;
    std::vector<std::string> targets;
    NameFamily family;
    std::vector<std::vector<std::string>> rows;  // target, address, IP Format, its reason
  };
  const Case cases[] = {
      {"EveryAddressInOrder",
       {"both.test", "2001:DB8::0:7"},
       NameFamily::kAny,
       {{"both.test", "198.51.100.7", "Passed", ""},
        {"both.test", "2001:db8::7", "Passed", ""},
        {"both.test", "198.51.100.8", "Passed", ""},
        {"2001:DB8::0:7", "2001:db8::7", "Passed", ""}}},
      {"OnlyIpv6",
       {"both.test"},
       NameFamily::kIpv6Only,
       {{"both.test", "2001:db8::7", "Passed", ""}}},
      {"NoneOfTheFamily",
       {"six.test", "198.51.100.7"},
       NameFamily::kIpv4Only,
       {{"six.test", "", "Failed", "no IPv4 address for this name"},
        {"198.51.100.7", "198.51.100.7", "Passed", ""}}},
      {"NoSuchName",
       {"nowhere.test"},
       NameFamily::kAny,
       {{"nowhere.test", "", "Failed", "no such name"}}},
      {"BrokenIpv6",
       {"2001:db8::7::1"},
       NameFamily::kAny,
       {{"2001:db8::7::1", "", "Failed", "\"::\" appears more than once"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseTools tools(passing);
    CommandLine command = CsvCommand(c.targets, passing);
    command.family = c.family;
    // Only IP Format decides here: the fake resolver knows one address.
    command.skip = orvelta::testing::Skipping({Row::kResolvable, Row::kTracert});
    const Outcome outcome = RunCommand(command, tools);
    bool ok = false;
    const auto records = testing::ReadCsv(outcome.out, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(records.size(), c.rows.size() + 1) << outcome.out;
    bool any_failed = false;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const auto& record = records[i + 1];
      EXPECT_EQ(record[0], c.rows[i][0]);
      EXPECT_EQ(record[1], c.rows[i][1]);
      EXPECT_EQ(record[2], c.rows[i][2]);
      EXPECT_EQ(record[2 + kRowCount], c.rows[i][3]);  // the IP Format reason, when it failed
      any_failed |= record[2] == kStatusFailed;
    }
    EXPECT_EQ(outcome.status, any_failed ? kExitSomeFailed : kExitAllPassed);
  }
  // The table shows a name's address beside it; JSON keeps them apart, with the family.
  CaseTools tools(passing);
  CommandLine command = CsvCommand({"six.test"}, passing);
  command.format = OutputFormat::kTable;
  command.skip = orvelta::testing::Skipping({Row::kTracert});
  EXPECT_NE(RunCommand(command, tools).out.find("\nsix.test (2001:db8::7)  Passed"),
            std::string::npos);
  command.format = OutputFormat::kJsonLines;
  const auto json = nlohmann::json::parse(RunCommand(command, tools).out);
  EXPECT_EQ(json["target"], "six.test");
  EXPECT_EQ(json["address"], "2001:db8::7");
  EXPECT_EQ(json["family"], 6);
  EXPECT_EQ(json["rows"][0]["reason"], "six.test resolved to 2001:db8::7 (AAAA)");
  // JSON alone prints the pages, so its reports keep them whole.
  EXPECT_EQ(json["raw"]["whois_page"], passing.whois_page.text);
  EXPECT_EQ(json["raw"]["ping_page"], passing.ping_page.text);
}

ParsedCommandLine Parse(std::vector<const char*> arguments, std::string* out = nullptr) {
  arguments.insert(arguments.begin(), "orvelta-check");
  std::ostringstream out_stream, err_stream;
  ParsedCommandLine parsed =
      ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(),
                       {"http://ping.default", "http://whois.default"}, out_stream, err_stream);
  if (out != nullptr) *out = out_stream.str();
  return parsed;
}

TEST(CheckCommandTest, Flags) {
  const ParsedCommandLine defaults = Parse({"198.51.100.7"});
  ASSERT_TRUE(defaults.command);
  EXPECT_EQ(defaults.command->jobs, 32);
  EXPECT_EQ(defaults.command->held_output_mib, 256);
  EXPECT_EQ(defaults.command->format, OutputFormat::kTable);
  EXPECT_EQ(defaults.command->ping_service, "http://ping.default");
  EXPECT_EQ(defaults.command->whois_service, "http://whois.default");
  EXPECT_TRUE(defaults.command->skip.none());

  const ParsedCommandLine full =
      Parse({"-j", "1024", "--json", "--skip", "ping,whois", "198.51.100.7", "--skip", "resolve",
             "--held-output-mib", "64", "--ping-service", "http://127.0.0.1:9", "-", "--",
             "-198.51.100.8"});
  ASSERT_TRUE(full.command);
  EXPECT_EQ(full.command->jobs, 1024);
  EXPECT_EQ(full.command->held_output_mib, 64);
  EXPECT_EQ(full.command->format, OutputFormat::kJsonLines);
  EXPECT_EQ(full.command->ping_service, "http://127.0.0.1:9");
  EXPECT_EQ(full.command->skip,
            orvelta::testing::Skipping({Row::kPingable, Row::kDnsWhois, Row::kResolvable}));
  EXPECT_EQ(full.command->targets,
            (std::vector<std::string>{"198.51.100.7", "-", "-198.51.100.8"}));
  EXPECT_EQ(Parse({"--csv", "198.51.100.7"}).command->format, OutputFormat::kCsv);
  EXPECT_EQ(defaults.command->family, NameFamily::kAny);
  EXPECT_EQ(Parse({"-4", "host.test"}).command->family, NameFamily::kIpv4Only);
  EXPECT_EQ(Parse({"host.test", "-6"}).command->family, NameFamily::kIpv6Only);

  for (const auto& wrong : std::vector<std::vector<const char*>>{
           {},
           {"-j", "0", "198.51.100.7"},
           {"--jobs", "1025", "198.51.100.7"},
           {"--jobs", "many", "198.51.100.7"},
           {"--held-output-mib", "0", "198.51.100.7"},
           {"--held-output-mib", "65537", "198.51.100.7"},
           {"--held-output-mib", "-1", "198.51.100.7"},
           {"--json", "--csv", "198.51.100.7"},
           {"--skip", "ping,dns", "198.51.100.7"},
           {"--ping-service", "ftp://127.0.0.1", "198.51.100.7"},
           {"--whois-service", "file:///etc/passwd", "198.51.100.7"},
           {"--raw-csv", "198.51.100.7"},
           {"-4", "-6", "host.test"},
           {"--frobnicate", "198.51.100.7"}}) {
    const ParsedCommandLine parsed = Parse(wrong);
    EXPECT_FALSE(parsed.command);
    EXPECT_EQ(parsed.exit_status, kExitUsage) << (wrong.empty() ? "" : wrong[0]);
  }
  std::string out;
  EXPECT_EQ(Parse({"--version"}, &out).exit_status, kExitAllPassed);
  EXPECT_TRUE(out.starts_with("orvelta-check ")) << out;
  EXPECT_EQ(Parse({"--help"}, &out).exit_status, kExitAllPassed);
  EXPECT_NE(out.find("--skip"), std::string::npos);
  EXPECT_NE(out.find("--held-output-mib"), std::string::npos);
  // Each option's type is named once.
  EXPECT_NE(out.find("-j,--jobs INT in [1 - 1024]=32\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("INT:"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvelta::cli
