// The orvelta-check program itself, run inside the client namespace of
// tests/netns/topology.sh, where the system resolver's only name server is the lab's
// dnsmasq: a host name's addresses each get a report of their own, in the resolver's
// order, and each report checks its address as the address typed directly does; -4 and
// -6 keep one family; a name with no address fails IP Format with the resolver's reason;
// and the reverse lookup reads the lab's PTR records for IPv6 as for IPv4. Run as root,
// the program builds the network and runs itself inside it; otherwise every case skips.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/netns/netns_fixture.h"
#include "tests/support/ctest_outcome.h"

extern char** environ;

namespace {

using nlohmann::json;

// A whole run of orvelta-check: its exit status and its JSON Lines, one report a line.
struct CheckRun {
  int exit_status = -1;
  std::vector<json> reports;
  std::string output;
};

// Runs orvelta-check --json with `arguments`; its standard error goes to the test's.
// A run that outlives 60 s (every case here takes milliseconds) is killed and fails.
CheckRun RunCheck(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {ORVELTA_CHECK_PATH, "--json"});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  CheckRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    ADD_FAILURE() << "could not start " << ORVELTA_CHECK_PATH;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "orvelta-check did not end within 60 s";
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    json report = json::parse(line, nullptr, false);
    if (report.is_discarded()) ADD_FAILURE() << "not JSON: " << line;
    run.reports.push_back(std::move(report));
  }
  return run;
}

// The addresses of `name` in the order this process's resolver gives them, which is
// the order the program must keep (the same resolv.conf, nsswitch and gai.conf).
std::vector<std::string> ResolverOrder(const std::string& name, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        entry->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    if (inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr) addresses.push_back(text);
  }
  freeaddrinfo(list);
  return addresses;
}

bool IsIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

class HostNamesNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = orvelta::testing::TopologySkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    // Inside the namespace this is the lab's file, bound over the host's by ip netns
    // exec; without it every name below would be asked of the host's own server.
    std::ifstream file("/etc/resolv.conf");
    const std::string resolv_conf{std::istreambuf_iterator<char>(file), {}};
    ASSERT_NE(resolv_conf.find("nameserver 198.51.100.1\n"), std::string::npos)
        << "the client namespace does not use the lab's name server:\n"
        << resolv_conf;
  }
};

// A name as typed, and what the lab's records make of it.
struct NameCase {
  const char* label;
  const char* name;
  const char* family_flag;             // "-4", "-6" or "" for both families
  std::vector<std::string> addresses;  // any order; empty when none resolves
  const char* failure;                 // IP Format's reason when none resolves
  bool trace;                          // also run Tracert (each trace costs the routers
                                       // ICMP errors from their rate-limited budget)
};

TEST_F(HostNamesNetnsTest, EachAddressOfANameIsCheckedAsIfTypedDirectly) {
  const NameCase cases[] = {
      {"both families", "destination.orvelta.test", "", {"203.0.113.2", "2001:db8:3::2"}, "", true},
      {"IPv4 only", "destination.orvelta.test", "-4", {"203.0.113.2"}, "", false},
      {"IPv6 only", "destination.orvelta.test", "-6", {"2001:db8:3::2"}, "", false},
      {"AAAA record alone", "v6only.orvelta.test", "", {"2001:db8:3::3"}, "", false},
      {"AAAA record alone, IPv4 asked",
       "v6only.orvelta.test",
       "-4",
       {},
       "no IPv4 address for this name",
       false},
      {"no such name", "nosuch.orvelta.test", "", {}, "no such name", false},
      {"no such name, IPv6 asked", "nosuch.orvelta.test", "-6", {}, "no such name", false},
  };
  for (const NameCase& test : cases) {
    SCOPED_TRACE(test.label);
    std::vector<std::string> options{test.trace ? "--skip=ping,whois" : "--skip=ping,trace,whois"};
    std::vector<std::string> by_name = options;
    if (*test.family_flag != '\0') by_name.push_back(test.family_flag);
    by_name.push_back(test.name);
    const CheckRun run = RunCheck(by_name);

    if (test.addresses.empty()) {
      ASSERT_EQ(run.reports.size(), 1u) << run.output;
      const json& report = run.reports[0];
      EXPECT_EQ(report["target"], test.name);
      EXPECT_TRUE(report["address"].is_null());
      EXPECT_TRUE(report["family"].is_null());
      EXPECT_EQ(report["rows"][0]["status"], "Failed");
      EXPECT_EQ(report["rows"][0]["reason"], test.failure);
      EXPECT_EQ(report["evidence"]["ip_format"]["problem"], test.failure);
      EXPECT_EQ(run.exit_status, 1);
      continue;
    }

    const int family = std::string(test.family_flag) == "-4"   ? AF_INET
                       : std::string(test.family_flag) == "-6" ? AF_INET6
                                                               : AF_UNSPEC;
    const std::vector<std::string> order = ResolverOrder(test.name, family);
    std::vector<std::string> sorted = order, expected = test.addresses;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(sorted, expected) << "the lab's records are not what this test expects";

    // The same addresses typed directly, with the same checks.
    std::vector<std::string> direct_arguments = options;
    direct_arguments.insert(direct_arguments.end(), order.begin(), order.end());
    const CheckRun direct = RunCheck(direct_arguments);
    ASSERT_EQ(run.reports.size(), order.size()) << run.output;
    ASSERT_EQ(direct.reports.size(), order.size()) << direct.output;
    EXPECT_EQ(run.exit_status, direct.exit_status);
    EXPECT_EQ(run.exit_status, 0);

    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(order[i]);
      const json& report = run.reports[i];
      const json& alone = direct.reports[i];
      const bool ipv6 = IsIpv6(order[i]);
      EXPECT_EQ(report["target"], test.name);
      EXPECT_EQ(report["address"], order[i]);
      EXPECT_EQ(report["family"], ipv6 ? 6 : 4);
      EXPECT_EQ(report["rows"][0]["status"], "Passed");
      EXPECT_EQ(report["rows"][0]["reason"],
                std::string(test.name) + " resolved to " + order[i] + (ipv6 ? " (AAAA)" : " (A)"));
      EXPECT_TRUE(report["evidence"]["ip_format"]["problem"].is_null());
      ASSERT_EQ(alone["address"], order[i]);
      for (std::size_t row = 1; row < 5; ++row) {
        SCOPED_TRACE(alone["rows"][row]["name"].get<std::string>());
        EXPECT_EQ(report["rows"][row]["status"], alone["rows"][row]["status"]);
        EXPECT_EQ(report["rows"][row]["reason"], alone["rows"][row]["reason"]);
      }
      EXPECT_EQ(report["evidence"]["resolvable"], alone["evidence"]["resolvable"]);
      EXPECT_EQ(report["evidence"]["tracert"]["end"], alone["evidence"]["tracert"]["end"]);
      // Each address's records in the lab name it back, and a traced one answers.
      EXPECT_EQ(report["rows"][1]["status"], "Passed");
      EXPECT_EQ(report["rows"][3]["status"], test.trace ? "Passed" : "Skipped");
    }
  }
}

// One address of each family per layout: the reverse lookup must read the lab's PTR
// records alike in both.
struct ReverseCase {
  const char* ipv4;
  const char* ipv6;
  const char* host_name;  // nullptr: no PTR record for either
};

TEST_F(HostNamesNetnsTest, ResolvableReadsThePtrRecordsOfBothFamilies) {
  const ReverseCase cases[] = {
      {"198.51.100.1", "2001:db8:1::1", "router1.orvelta.test"},
      {"203.0.113.2", "2001:db8:3::2", "destination.orvelta.test"},
      {"203.0.113.10", "2001:db8:5::2", nullptr},
  };
  std::vector<std::string> arguments{"--skip=ping,trace,whois"};
  for (const ReverseCase& test : cases) {
    arguments.push_back(test.ipv4);
    arguments.push_back(test.ipv6);
  }
  const CheckRun run = RunCheck(arguments);
  ASSERT_EQ(run.reports.size(), 2 * std::size(cases)) << run.output;
  EXPECT_EQ(run.exit_status, 1);  // the addresses without a PTR record fail

  for (std::size_t i = 0; i < run.reports.size(); ++i) {
    const ReverseCase& test = cases[i / 2];
    const std::string address = i % 2 == 0 ? test.ipv4 : test.ipv6;
    SCOPED_TRACE(address);
    const json& report = run.reports[i];
    const json& row = report["rows"][1];
    const json& evidence = report["evidence"]["resolvable"];
    EXPECT_EQ(report["address"], address);
    EXPECT_EQ(evidence["looked_up"], true);
    if (test.host_name != nullptr) {
      EXPECT_EQ(row["status"], "Passed");
      EXPECT_EQ(row["reason"], test.host_name);
      EXPECT_EQ(evidence["host_name"], test.host_name);
      EXPECT_EQ(report["raw"]["host_name"], test.host_name);
      EXPECT_TRUE(evidence["failure"].is_null());
    } else {
      EXPECT_EQ(row["status"], "Failed");
      EXPECT_EQ(row["reason"], "no reverse record for " + address);
      EXPECT_EQ(evidence["failure"], "no reverse record for " + address);
      EXPECT_TRUE(evidence["host_name"].is_null());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvelta::testing::EnterTopologyOrContinue(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
