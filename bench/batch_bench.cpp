// How well orvelta-check overlaps its addresses: the real program, the real ICMP prober
// and resolver, over the routed namespaces of tests/netns, with local stand-ins for the
// ping and whois services.
//
// Prints:
//   - the wall time of 64 addresses behind the first router, which keeps Linux's default
//     ICMP limit (about one Time Exceeded a second toward us after a burst of six), checked
//     at --jobs 64, beside the floor that limit sets: every address needs one answer from
//     that router, so the last can start its trace no sooner than (64 - 6) / 1 s in, and
//     then needs as long as one alone (goal: within 1.5 x the floor, every verdict the one
//     an address gets alone); first over IPv4, then the same layout over IPv6, where the
//     router's interval is the kernel's ICMPv6 one: 100 ms on current kernels, so the
//     floor is (64 - 6) / 10 s plus one alone;
// (The memory a stalled address costs a large batch is held_output_bench's, which needs
// no namespaces.)
//
// `batch_bench --ipv6` runs the IPv6 batch alone.
//
// Needs root: it re-runs itself through tests/netns/with_topology.sh, which builds the
// network and removes it afterwards.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "bench/local_services.h"

extern char** environ;

namespace {

using orvelta::bench::LocalServices;

constexpr int kBatchSize = 64;
// The first router's budget toward one destination, as Linux keeps it by default.
constexpr double kRouterBurst = 6;
constexpr double kRouterAnswersPerSecond = 1;

// The i-th address answered by the host behind the silent router (tests/netns).
std::string BatchAddress(int i) { return "203.0.113." + std::to_string(128 + i); }
// The same over IPv6: the destinations of 2001:db8:8::/64, behind the same silent router.
std::string BatchAddress6(int i) { return "2001:db8:8::" + std::to_string(100 + i); }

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
  if (interval_ms <= 0) return std::numeric_limits<double>::infinity();
  if (interval_ms == 1000) interval_ms = 250;
  return 1000.0 / interval_ms;
}

struct ProgramRun {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = -1;
};

// Runs orvelta-check with its output in `output` (a file, or /dev/null); its own peak
// RSS comes from wait4.
ProgramRun RunCheck(const LocalServices& services, int jobs,
                    const std::vector<std::string>& targets,
                    const std::vector<std::string>& options, const char* output) {
  std::vector<std::string> arguments = {ORVELTA_CHECK_PATH, "--jobs",        std::to_string(jobs),
                                        "--ping-service",   services.Base(), "--whois-service",
                                        services.Base()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), targets.begin(), targets.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  ProgramRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("orvelta-check");
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.peak_rss_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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

// A file of this run's own: two benches run at once must not read each other's rows.
std::string ScratchPath(const char* name) {
  return "/tmp/orvelta-batch-bench-" + std::to_string(getpid()) + "-" + name;
}

// Checks the first address behind the limiting router alone, then kBatchSize of them at
// once, and prints both times beside the floor the router's limit sets for the batch.
void CompareBatchToOne(LocalServices& services, const char* family, std::string (*address)(int),
                       double router_answers_per_second) {
  const std::string alone_csv = ScratchPath("alone.csv");
  const std::string batch_csv = ScratchPath("batch.csv");
  const ProgramRun alone = RunCheck(services, 1, {address(0)}, {"--csv"}, alone_csv.c_str());
  std::vector<std::string> targets;
  for (int i = 0; i < kBatchSize; ++i) targets.push_back(address(i));
  const ProgramRun batch = RunCheck(services, kBatchSize, targets, {"--csv"}, batch_csv.c_str());
  const std::vector<std::string> one = RowStatuses(alone_csv.c_str());
  const std::vector<std::string> all = RowStatuses(batch_csv.c_str());
  int same = 0;
  for (const std::string& row : all) same += !one.empty() && row == one.front() ? 1 : 0;
  const double floor_s = (kBatchSize - kRouterBurst) / router_answers_per_second + alone.seconds;
  // The exit status is 1 here: every address fails Resolvable (no PTR record).
  std::printf("%s, one address behind the limiting router: %.2f s wall (exit %d)\n", family,
              alone.seconds, alone.status);
  std::printf("%s, %d addresses at --jobs %d:             %.2f s wall (exit %d)\n", family,
              kBatchSize, kBatchSize, batch.seconds, batch.status);
  std::printf(
      "%s, floor the router's limit sets:          %.2f s ((%d - %.0f) answers / %.3g"
      " per s + one alone)\n",
      family, floor_s, kBatchSize, kRouterBurst, router_answers_per_second);
  std::printf("%s, batch / floor:                          %.2f (goal: 1.5 or less)\n", family,
              batch.seconds / floor_s);
  std::printf("%s, verdicts as one alone gets them:        %d of %d (statuses: %s)\n", family, same,
              kBatchSize, one.empty() ? "none" : one.front().c_str());
  std::remove(alone_csv.c_str());
  std::remove(batch_csv.c_str());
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
  const std::string only = argc > 1 ? argv[argc - 1] : "";
  LocalServices services;
  if (only != "--ipv6") CompareBatchToOne(services, "IPv4", BatchAddress, kRouterAnswersPerSecond);
  CompareBatchToOne(services, "IPv6", BatchAddress6, RouterAnswersPerSecond6());
  return 0;
}
