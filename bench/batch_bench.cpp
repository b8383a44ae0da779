// How well orvelta-check overlaps its addresses, beside its peers in the same run: the
// real program, the real ICMP prober and resolver, over the routed namespaces of
// tests/netns, with local stand-ins for the ping and whois services.
//
// Each case sets the routers' ICMP error limit (tests/netns/topology.sh router-limit),
// checks one address of each kind alone, then the batch at once, and prints:
//   - batch / alone (the slowest kind alone), and batch / floor where the routers' limit
//     sets one: every address needs an answer from each limiting router, so the last
//     can start no sooner than (addresses - burst of 6) / rate in, and then needs as
//     long as one alone;
//   - how many rows' five statuses differ from those of their kind alone;
//   - beside the peers: traceroute (ICMP echo, 32 in parallel) and, for the mixed /26, a
//     pipeline of fping, dig -x, traceroute and whois (against a local stand-in), 32 in
//     parallel; a peer not installed is skipped with a note.
// The cases (goals from the issue that asked for them):
//   none     routers with no limit, 32 answering addresses: within 1.5 x the slowest
//            alone or 2 x traceroute's batch, whichever is larger;
//   silent   no limit, 32 addresses behind a silent hop: 1.2 x alone or less;
//   default  the kernel's default limits, 32 answering addresses: no verdict unlike
//            alone, 1.1 x the floor or less;
//   ten      routers at 10 errors a second, the same addresses: 1.5 x the floor or less;
//   mixed    the mixed /26 (16 silent, 16 prohibited, 32 answering), routers with no
//            limit: every verdict as alone, within 1.5 x the slowest alone, and below
//            the pipeline if it can. At the kernel's defaults the first router's floor
//            alone, (64 - 6) / 1 s, is past 1.5 x the slowest alone (39 s), so the goal
//            is measured without limits;
//   ipv6     64 addresses over IPv6 behind the first router at the kernel's default
//            (100 ms on current kernels: floor (64 - 6) / 10 s plus one alone).
// (The memory a stalled address costs a large batch is held_output_bench's, which needs
// no namespaces.)
//
// `batch_bench NAME...` runs only the cases named.
//
// Needs root: it re-runs itself through tests/netns/with_topology.sh, which builds the
// network and removes it afterwards.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_services.h"

extern char** environ;

namespace {

using orvelta::bench::LocalServices;
using orvelta::bench::WhoisStandIn;

// A Linux router's burst of errors toward one destination, whatever its rate.
constexpr double kRouterBurst = 6;

// The first router's interval between ICMPv6 errors toward us, as this kernel keeps it
// by default, in answers a second. The router's namespace is as fresh as ours, so ours
// shows the kernel's default of net.ipv6.icmp.ratelimit. Kernels whose default is
// 100 ms spend it per destination host alone (measured here with ping at TTL 1: six at
// once, then one every 100 ms); older ones kept 1000 ms and shortened it by the length
// of the router's route toward us: 1 s >> ((128 - 64) >> 5) toward our /64, a quarter
// second. 0 turns the limit off, and then only one alone bounds the batch.
double RouterAnswersPerSecond6() {
  std::ifstream sysctl("/proc/sys/net/ipv6/icmp/ratelimit");
  int interval_ms = 0;
  if (!(sysctl >> interval_ms)) {
    std::puts("batch_bench: no ICMPv6 rate limit to read; taking 100 ms");
    interval_ms = 100;
  }
  if (interval_ms <= 0) return 0;
  if (interval_ms == 1000) interval_ms = 250;
  return 1000.0 / interval_ms;
}

struct ProgramRun {
  double seconds = 0;
  int status = -1;
};

// Runs `arguments` (the program looked up in PATH) with its standard output in `output`
// and its standard error dropped.
ProgramRun RunProgram(std::vector<std::string> arguments, const char* output) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  ProgramRun run;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun RunCheck(const LocalServices& services, const std::vector<std::string>& targets,
                    const char* output) {
  std::vector<std::string> arguments = {
      ORVELTA_CHECK_PATH, "--jobs",        std::to_string(targets.size()),
      "--ping-service",   services.Base(), "--whois-service",
      services.Base(),    "--csv"};
  arguments.insert(arguments.end(), targets.begin(), targets.end());
  return RunProgram(arguments, output);
}

bool Installed(const char* program) {
  return RunProgram({"sh", "-c", std::string("command -v ") + program}, "/dev/null").status == 0;
}

// Runs `command` (a shell command, {} standing for the address) for every target, 32 at
// once. The targets are this bench's own addresses: digits and dots or colons.
ProgramRun RunInParallel(const std::string& command, const std::vector<std::string>& targets) {
  std::string list;
  for (const std::string& target : targets) list += target + "\\n";
  return RunProgram(
      {"sh", "-c", "printf '" + list + "' | xargs -P 32 -I{} sh -c '" + command + "'"},
      "/dev/null");
}

void SetRouterLimit(const char* setting) {
  const char* prefix = std::getenv("ORVELTA_NETNS_PREFIX");
  const ProgramRun set = RunProgram(
      {"bash", ORVELTA_TOPOLOGY, "router-limit", prefix == nullptr ? "" : prefix, setting},
      "/dev/null");
  if (set.status != 0)
    std::printf("batch_bench: could not set the routers' limit to %s\n", setting);
}

// The CSV's rows, each split at its commas. The address and the five statuses come
// first and hold no comma, so the quoted fields after them do not matter here.
std::vector<std::vector<std::string>> CsvRows(const char* path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    rows.push_back(std::move(fields));
  }
  return rows;
}

// The CSV's columns: the target as typed, the address, the five statuses, the five
// reasons, then who holds the address.
constexpr std::size_t kFirstStatusColumn = 2;
constexpr std::size_t kRowCount = 5;
constexpr std::size_t kDnsWhoisColumn = kFirstStatusColumn + kRowCount - 1;

// Every row's five statuses as the CSV gives them, the target and address left out.
std::vector<std::string> RowStatuses(const char* path) {
  std::vector<std::string> statuses;
  for (const std::vector<std::string>& fields : CsvRows(path)) {
    std::string row;
    for (std::size_t f = kFirstStatusColumn; f < fields.size() && f <= kDnsWhoisColumn; ++f)
      row += fields[f] + " ";
    statuses.push_back(row);
  }
  return statuses;
}

// A scratch file of this run's own: two benches run at once must not read each other's.
std::string ScratchPath(const char* name) {
  return "/tmp/orvelta-batch-bench-" + std::to_string(getpid()) + "-" + name;
}

struct Case {
  const char* name;
  const char* title;
  const char* router_limit;          // as topology.sh router-limit takes it
  double router_rate = 0;            // errors a second toward us; 0 for no limit
  std::vector<std::string> kinds;    // one address of each kind, checked alone
  std::vector<std::string> targets;  // the batch
  bool pipeline = false;             // beside the peers' whole pipeline, not traceroute alone
};

std::vector<std::string> Range(const std::string& prefix, int first, int count) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) addresses.push_back(prefix + std::to_string(first + i));
  return addresses;
}

// The address checked alone for the kind `address` is of: in the mixed /26
// (tests/netns/topology.sh) by its block of 16, elsewhere the first of the batch.
std::string KindOf(const Case& test, const std::string& address) {
  if (test.kinds.size() == 1) return test.kinds.front();
  const int last = std::stoi(address.substr(address.rfind('.') + 1));
  if (last < 80) return "198.51.100.64";
  if (last < 96) return "198.51.100.80";
  return "198.51.100.96";
}

void RunCase(const Case& test, const LocalServices& services, const WhoisStandIn& whois) {
  std::printf("\n== %s (routers' limit: %s)\n", test.title, test.router_limit);
  SetRouterLimit(test.router_limit);
  // A limiting router's budget back to its burst, as the floor assumes, after the last
  // case spent it.
  if (test.router_rate > 0) std::this_thread::sleep_for(std::chrono::seconds(7));
  std::map<std::string, std::string> alone_rows;
  double slowest_alone = 0;
  const std::string csv = ScratchPath("rows.csv");
  for (const std::string& address : test.kinds) {
    const ProgramRun alone = RunCheck(services, {address}, csv.c_str());
    const std::vector<std::string> rows = RowStatuses(csv.c_str());
    alone_rows[address] = rows.empty() ? "none" : rows.front();
    slowest_alone = std::max(slowest_alone, alone.seconds);
    std::printf("  alone %-24s %7.2f s  %s\n", address.c_str(), alone.seconds,
                alone_rows[address].c_str());
  }
  if (test.router_rate > 0) std::this_thread::sleep_for(std::chrono::seconds(7));
  const ProgramRun batch = RunCheck(services, test.targets, csv.c_str());
  const std::vector<std::string> rows = RowStatuses(csv.c_str());
  int differ = 0;
  for (std::size_t i = 0; i < test.targets.size(); ++i) {
    if (i >= rows.size() || rows[i] != alone_rows[KindOf(test, test.targets[i])]) ++differ;
  }
  std::remove(csv.c_str());
  const double count = static_cast<double>(test.targets.size());
  std::printf("  batch of %-3.0f                  %7.2f s (exit %d)\n", count, batch.seconds,
              batch.status);
  std::printf("  batch / slowest alone          %7.2f\n", batch.seconds / slowest_alone);
  if (test.router_rate > 0) {
    const double floor_s = (count - kRouterBurst) / test.router_rate + slowest_alone;
    std::printf(
        "  floor                          %7.2f s ((%.0f - %.0f) / %.3g a second + alone)\n",
        floor_s, count, kRouterBurst, test.router_rate);
    std::printf("  batch / floor                  %7.2f\n", batch.seconds / floor_s);
  }
  std::printf("  verdicts unlike alone          %d of %.0f\n", differ, count);

  if (!Installed("traceroute")) {
    std::puts("  traceroute is not installed: no peer measured");
    return;
  }
  if (!test.pipeline) {
    const ProgramRun peer = RunInParallel("traceroute -I -n {} >/dev/null 2>&1", test.targets);
    std::printf("  traceroute -I, 32 at once      %7.2f s; Orvelta / traceroute %.2f\n",
                peer.seconds, batch.seconds / peer.seconds);
    return;
  }
  for (const char* peer : {"fping", "dig", "whois"}) {
    if (!Installed(peer)) {
      std::printf("  %s is not installed: the peers' pipeline skipped\n", peer);
      return;
    }
  }
  const ProgramRun pipeline = RunInParallel(
      "(fping {}; dig +time=2 +tries=2 -x {}; traceroute -I -n {}; whois -h 127.0.0.1 -p " +
          std::to_string(whois.Port()) + " {}) >/dev/null 2>&1",
      test.targets);
  std::printf(
      "  fping + dig -x + traceroute -I + whois, 32 at once %7.2f s; "
      "Orvelta / pipeline %.2f\n",
      pipeline.seconds, batch.seconds / pipeline.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const char* inside = std::getenv("ORVELTA_NETNS_INSIDE");
  if (inside == nullptr || std::string(inside) != "1") {
    if (geteuid() != 0) {
      std::puts("batch_bench: needs root to build its network of namespaces; nothing measured");
      return 0;
    }
    // with_topology.sh ran it again outside any network, since none can be built here.
    if (const char* unavailable = std::getenv("ORVELTA_NETNS_UNAVAILABLE")) {
      std::printf("batch_bench: %s; nothing measured\n", unavailable);
      return 0;
    }
    std::vector<char*> again = {const_cast<char*>(ORVELTA_WITH_TOPOLOGY)};
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    again.push_back(nullptr);
    execv(again[0], again.data());
    std::perror("with_topology.sh");
    return 1;
  }

  // A client that gave up on a page closes its end: that is no reason for the bench to die.
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) only.insert(argv[i]);
  const std::vector<std::string> answering = Range("198.51.100.", 96, 32);
  const std::vector<std::string> behind_silent_hop = Range("203.0.113.", 128, 32);
  const double ipv6_rate = RouterAnswersPerSecond6();
  const std::vector<Case> cases = {
      {"none", "32 answering addresses, three hops", "none", 0, {answering.front()}, answering},
      {"silent",
       "32 addresses behind a silent hop",
       "none",
       0,
       {behind_silent_hop.front()},
       behind_silent_hop},
      {"default",
       "32 answering addresses, three hops",
       "default",
       1,
       {answering.front()},
       answering},
      {"ten", "32 answering addresses, three hops", "100", 10, {answering.front()}, answering},
      {"mixed",
       "the mixed /26: 16 silent, 16 prohibited, 32 answering",
       "none",
       0,
       {"198.51.100.64", "198.51.100.80", "198.51.100.96"},
       Range("198.51.100.", 64, 64),
       true},
      {"ipv6",
       "IPv6, 64 addresses behind the first router",
       "default",
       ipv6_rate,
       {"2001:db8:8::100"},
       Range("2001:db8:8::", 100, 64)},
  };
  LocalServices services;
  WhoisStandIn whois;
  for (const Case& test : cases) {
    if (only.empty() || only.contains(test.name)) RunCase(test, services, whois);
  }
  return 0;
}
