// How well orvelta-check overlaps its addresses: the real program, the real ICMP prober
// and resolver, over the routed namespaces of tests/netns, with local stand-ins for the
// ping and whois services.
//
// Prints the wall time of 64 addresses behind a silent hop checked at --jobs 64,
// divided by the wall time of one such address checked alone (goal: 1.5 or less), and
// the peak resident memory per address in flight.
//
// Needs root: it re-runs itself through tests/netns/with_topology.sh, which builds the
// network and removes it afterwards.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Behind the silent router (hop 2 never answers); its trace takes about 10 s alone.
constexpr char kBehindSilentHop[] = "203.0.113.10";
constexpr int kBatchSize = 64;
constexpr std::size_t kMaxRequestBytes = 8192;

// Answers every HTTP request on 127.0.0.1 with a fixed page: a ping reply for the ping
// service's path, a whois record for anything else. One connection at a time, which is
// plenty: every answer is immediate.
class LocalServices {
 public:
  LocalServices() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 256) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::perror("local services");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LocalServices() {
    done_ = true;
    thread_.join();
    close(listener_);
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!done_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      Answer(connection);
      close(connection);
    }
  }

  static void Answer(int connection) {
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
      pollfd waiting{connection, POLLIN, 0};
      if (poll(&waiting, 1, 2000) <= 0) return;
      const ssize_t got = read(connection, chunk, sizeof chunk);
      if (got <= 0) return;
      request.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string page = request.find("Ping.vbs.asp") != std::string::npos
                                 ? "Reply from 203.0.113.10: bytes=32 time=1ms TTL=62"
                                 : "NetRange: 203.0.113.0 - 203.0.113.255";
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" +
                                 page;
    std::size_t sent = 0;
    while (sent < response.size()) {
      const ssize_t wrote = write(connection, response.data() + sent, response.size() - sent);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct ProgramRun {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = -1;
};

// Runs orvelta-check with its output thrown away; its own peak RSS comes from wait4.
ProgramRun RunCheck(const LocalServices& services, int jobs, int addresses) {
  std::vector<std::string> arguments = {ORVELTA_CHECK_PATH,  "--json",
                                        "--jobs",            std::to_string(jobs),
                                        "--ping-service",    services.Base(),
                                        "--whois-service",   services.Base()};
  for (int i = 0; i < addresses; ++i) arguments.push_back(kBehindSilentHop);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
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

}  // namespace

int main(int argc, char** argv) {
  const char* inside = std::getenv("ORVELTA_NETNS_INSIDE");
  if (inside == nullptr || std::string(inside) != "1") {
    if (geteuid() != 0) {
      std::puts("batch_bench: needs root to build its network of namespaces; nothing measured");
      return 0;
    }
    std::vector<char*> again = {const_cast<char*>(ORVELTA_WITH_TOPOLOGY)};
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    again.push_back(nullptr);
    execv(again[0], again.data());
    std::perror("with_topology.sh");
    return 1;
  }

  LocalServices services;
  const ProgramRun alone = RunCheck(services, 1, 1);
  const ProgramRun batch = RunCheck(services, kBatchSize, kBatchSize);
  // The program's exit status is 1 here: every address fails Resolvable (no PTR record).
  std::printf("one address behind a silent hop:     %.2f s wall, peak RSS %ld KiB (exit %d)\n",
              alone.seconds, alone.peak_rss_kib, alone.status);
  std::printf("%d addresses at --jobs %d:           %.2f s wall, peak RSS %ld KiB (exit %d)\n",
              kBatchSize, kBatchSize, batch.seconds, batch.peak_rss_kib, batch.status);
  std::printf("batch / alone wall time:             %.2f (goal: 1.5 or less)\n",
              batch.seconds / alone.seconds);
  std::printf("peak RSS per address in flight:      %.1f KiB ((batch - alone) / %d)\n",
              static_cast<double>(batch.peak_rss_kib - alone.peak_rss_kib) / (kBatchSize - 1),
              kBatchSize - 1);
  return 0;
}
