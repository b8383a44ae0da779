// The memory orvelta-check needs while a stalled address holds its output back: the real
// program at --jobs 1024 over 4,096 addresses whose whois pages are 1 MiB each, while the
// first address's ping stalls for 20 s, so that every later report waits behind it.
//
// Prints, for --json (which keeps the pages of a held report) and for --csv (which keeps
// only what it prints), the peak resident memory (goals: under 512 MiB for --json, under
// 200 MiB for --csv), the wall time, how many reports came out, and for the CSV how many
// rows took the 1 MiB page as a whois answer: a run that refused the pages would hold
// nothing and say nothing about what a page costs. The bytes the JSON run wrote are
// counted, not kept (about 4 GiB).
//
// Loopback only and no privilege: the trace and the reverse lookup are skipped, and the
// ping and whois services are local stand-ins on 127.0.0.1. `held_output_bench --json` or
// `--csv` runs one of the two; any other argument is passed on to orvelta-check (for
// example `--held-output-mib 64`).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/local_services.h"

extern char** environ;

namespace {

using orvelta::bench::kStalledAddress;
using orvelta::bench::kStallSeconds;
using orvelta::bench::LocalServices;

constexpr int kJobs = 1024;
constexpr int kAddresses = 4 * kJobs;
constexpr std::size_t kWhoisPageBytes = 1024 * 1024;  // the fetchers' own limit
constexpr char kOtherAddress[] = "203.0.113.10";
constexpr double kKiBPerMiB = 1024;

struct ProgramRun {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = -1;
  std::uint64_t output_bytes = 0;
  std::uint64_t output_lines = 0;
  std::string output;  // kept only when asked for
};

// Runs orvelta-check with `options` over the batch and reads its standard output through
// a pipe, counting it (and keeping it when `keep_output`); its own peak RSS comes from
// wait4.
ProgramRun RunCheck(const LocalServices& services, const std::vector<std::string>& options,
                    bool keep_output) {
  std::vector<std::string> arguments = {ORVELTA_CHECK_PATH, "--jobs",        std::to_string(kJobs),
                                        "--ping-service",   services.Base(), "--whois-service",
                                        services.Base(),    "--skip",        "resolve,trace"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(kStalledAddress);
  for (int i = 1; i < kAddresses; ++i) arguments.push_back(kOtherAddress);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  ProgramRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    std::perror("orvelta-check");
    close(out[0]);
    return run;
  }
  std::vector<char> chunk(1 << 16);
  for (ssize_t got; (got = read(out[0], chunk.data(), chunk.size())) > 0;) {
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
    run.output_bytes += bytes.size();
    for (char c : bytes) run.output_lines += c == '\n' ? 1 : 0;
    if (keep_output) run.output.append(bytes);
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.peak_rss_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The CSV's rows whose DNS Whois status (the sixth field: target, address, then the five
// statuses, none of which holds a comma) is "Passed".
int WhoisPagesAccepted(const std::string& csv) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the header
  int accepted = 0;
  while (std::getline(in, line)) {
    std::istringstream split(line);
    std::string field;
    for (int f = 0; f <= 6 && std::getline(split, field, ','); ++f) {
    }
    accepted += field == "Passed" ? 1 : 0;
  }
  return accepted;
}

// `reports` are the lines written less any header.
void Print(const char* format_flag, const ProgramRun& run, std::uint64_t reports,
           const char* goal) {
  std::printf(
      "%s --jobs %d, %d addresses, 1 MiB whois pages, the first stalled %d s: peak RSS %.1f MiB "
      "(goal: under %s), %.1f s wall, %llu reports, %.1f MiB written (exit %d)\n",
      format_flag, kJobs, kAddresses, kStallSeconds,
      static_cast<double>(run.peak_rss_kib) / kKiBPerMiB, goal, run.seconds,
      static_cast<unsigned long long>(reports),
      static_cast<double>(run.output_bytes) / kKiBPerMiB / kKiBPerMiB, run.status);
}

}  // namespace

int main(int argc, char** argv) {
  // A client that gave up on a page closes its end: that is no reason for the bench to die.
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool json = true;
  bool csv = true;
  std::vector<std::string> passed_on;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--json") {
      csv = false;
    } else if (argument == "--csv") {
      json = false;
    } else {
      passed_on.push_back(argument);
    }
  }
  LocalServices services(kWhoisPageBytes);
  if (json) {
    std::vector<std::string> options = {"--json"};
    options.insert(options.end(), passed_on.begin(), passed_on.end());
    const ProgramRun run = RunCheck(services, options, false);
    Print("--json", run, run.output_lines, "512 MiB");
  }
  if (csv) {
    std::vector<std::string> options = {"--csv"};
    options.insert(options.end(), passed_on.begin(), passed_on.end());
    const ProgramRun run = RunCheck(services, options, true);
    Print("--csv ", run, run.output_lines > 0 ? run.output_lines - 1 : 0, "200 MiB");
    std::printf(
        "--csv  rows that took the 1 MiB page as a whois answer (DNS Whois \"Passed\"): %d\n",
        WhoisPagesAccepted(run.output));
  }
  return 0;
}
