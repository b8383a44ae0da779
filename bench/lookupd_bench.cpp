// lookupd_bench: the real orvelta-lookupd on loopback, asked by many clients at once,
// with a local fake whois root behind it. Prints:
//   - whois requests/s answered 200 at 200 concurrent clients, and their p50 and p99;
//   - the service's peak resident memory;
//   - the p99 of normal requests while 200 slow clients (100 trickling a byte a second,
//     100 silent) hold connections open;
//   - the whois rate from the service's answer cache over 10 distinct addresses, and the
//     questions that reach the root per 1,000 requests;
//   - the whois rate with every request asking the fake root, beside nginx serving a
//     fixed body to the same clients, with the CPU each spends per request; and the same
//     for the whois rate from the cache with keep-alive on both sides;
//   - a normal client's latency while 64 attacker addresses attack: 32 trickling
//     connections at the connection cap, 32 holding long pings to a silent address.
// As root the bench runs in a network namespace of its own, where 198.51.100.0/24 lies
// behind a link that is down: a silent address, and no echo leaves the namespace.
// Everything stays on 127.0.0.0/8 and ends by itself: each phase runs a few seconds and
// at most kMostRequests requests. Each client connects from its own 127.0.x.y address,
// as separate machines would, so the per-address caps do not merge them.
//
//   - pings answered per second by loopback (IPv4 and IPv6) at N concurrent clients;
//   - pings held at once by one instance to silent loopback, with the service's RSS.
// The ping phases need root: the bench runs in a network namespace of its own, where it
// can make loopback ignore echoes.
//
// Usage: lookupd_bench [--seconds S] [--clients N] [--max-clients M] [--held-pings P]
//                      [PATH-TO-orvelta-lookupd]
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lookupd/testing/fake_whois_root.h"

extern char** environ;

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long kMostRequests = 200'000;
constexpr char kWhoisTarget[] =
    "/whois/whois.php?InputQuery=198.51.100.7&InputServer=--automatic--";
constexpr char kRecord[] = "inetnum: 198.51.100.0 - 198.51.100.255\nnetname: BENCH\n";

// The service as a child process; its log is read and dropped on a thread of its own so
// that a full pipe never slows it down.
class Service {
 public:
  Service(const std::string& path, std::vector<std::string> args) {
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (pid_ <= 0) {
      close(out[0]);
      return;
    }
    std::string text;
    char buffer[4096];
    const auto deadline = Clock::now() + 10s;
    const std::string needle = "listening on 127.0.0.1:";
    while (port_ == 0 && Clock::now() < deadline) {
      pollfd ready{out[0], POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      if (auto at = text.find(needle); at != std::string::npos) {
        if (text.find('\n', at) != std::string::npos) {
          port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + needle.size())));
        }
      }
    }
    drain_ = std::thread([fd = out[0], this] {
      char sink[65536];
      while (true) {
        const ssize_t got = read(fd, sink, sizeof sink);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) lines_ += sink[i] == '\n';
      }
      close(fd);
    });
  }
  ~Service() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
  }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::thread drain_;
  std::atomic<long> lines_{0};
};

long PeakRssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The silent address of the bench's own network (see the top of the file).
constexpr char kSilentAddress[] = "198.51.100.7";

// As root, before any thread starts: moves this process into a new network namespace
// with the loopback up and 198.51.100.0/24 on one end of a veth pair whose other end is
// down, so that whatever is sent there is dropped without an error. False when that
// cannot be had; the bench then stays on the host's loopback, where no address may be
// pinged in silence.
bool EnterSilentNetwork() {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  return std::system(
             "ip link set lo up && ip link add silent0 type veth peer name silent1 && "
             "ip address add 198.51.100.1/24 dev silent0 && ip link set silent0 up") == 0;
}

// CPU seconds (user and system) spent so far by `pid` and its running child processes.
double CpuSeconds(pid_t pid) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    // After the name: state, ppid, then utime and stime as the 12th and 13th fields.
    std::istringstream fields(text.substr(close_paren + 2));
    std::string state;
    long parent = 0, skip = 0, user = 0, system = 0;
    fields >> state >> parent;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> user >> system;
    if (std::stol(name) == pid || parent == pid)
      total += static_cast<double>(user + system) / ticks;
  }
  return total;
}

// The n-th client's own source address: 127.<group>.x.y, never 127.0.0.1.
net::ip::address_v4 SourceAddress(int group, int n) {
  const auto high = static_cast<std::uint32_t>(group);
  const auto low = static_cast<std::uint32_t>(n);
  return net::ip::address_v4((127u << 24) | (high << 16) | ((low / 250) << 8) | (low % 250 + 2));
}

struct Tally {
  std::vector<double> latencies_ms;  // of 200 answers
  long ok = 0;
  long refused = 0;  // 429 and 503
  long failed = 0;   // no answer, or another status
};

// One client asking the whois endpoint again and again until the phase ends: one
// connection a request, or with `keep_alive` one connection for as many requests as the
// server takes on it.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(net::io_context& io, std::uint16_t port, net::ip::address_v4 source, Tally& tally,
         Clock::time_point end, std::atomic<long>& budget, const std::string& target = kWhoisTarget,
         bool keep_alive = false)
      : io_(io),
        port_(port),
        source_(source),
        tally_(tally),
        end_(end),
        budget_(budget),
        keep_alive_(keep_alive),
        request_("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                 (keep_alive ? "" : "Connection: close\r\n") + "\r\n") {}

  void Next() {
    if (Clock::now() >= end_ || budget_.fetch_sub(1) <= 0) return;
    if (socket_) return Send();
    socket_.emplace(io_);
    boost::system::error_code error;
    socket_->open(tcp::v4(), error);
    if (!error) socket_->bind(tcp::endpoint(source_, 0), error);
    if (error) {
      ++tally_.failed;
      return;
    }
    start_ = Clock::now();
    socket_->async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port_),
                           [self = shared_from_this()](boost::system::error_code connect_error) {
                             if (connect_error) return self->Done(false);
                             self->Send();
                           });
  }

 private:
  void Send() {
    if (reply_.empty()) start_ = Clock::now();
    reply_.clear();
    net::async_write(*socket_, net::buffer(request_),
                     [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                       if (error) return self->Done(false);
                       self->Read();
                     });
  }

  // True once `reply_` holds a whole answer by its Content-Length.
  bool Whole() const {
    const auto head_end = reply_.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const auto length = reply_.find("Content-Length: ");
    if (length == std::string::npos || length > head_end) return false;
    return reply_.size() >= head_end + 4 + std::stoul(reply_.substr(length + 16, 12));
  }

  void Read() {
    socket_->async_read_some(
        net::buffer(chunk_),
        [self = shared_from_this()](boost::system::error_code error, std::size_t got) {
          self->reply_.append(self->chunk_.data(), got);
          if (self->keep_alive_ && self->Whole()) return self->Done(true);
          if (error) return self->Done(error == net::error::eof);
          self->Read();
        });
  }

  void Done(bool answered) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    if (answered && reply_.starts_with("HTTP/1.1 200 ")) {
      ++tally_.ok;
      tally_.latencies_ms.push_back(ms);
    } else if (answered &&
               (reply_.starts_with("HTTP/1.1 429 ") || reply_.starts_with("HTTP/1.1 503 "))) {
      ++tally_.refused;
    } else {
      ++tally_.failed;
    }
    // A kept-alive connection is used again until the server says it closes.
    const bool reuse =
        keep_alive_ && answered && reply_.find("Connection: close") == std::string::npos;
    if (!reuse) socket_.reset();
    reply_.clear();
    Next();
  }

  net::io_context& io_;
  const std::uint16_t port_;
  const net::ip::address_v4 source_;
  Tally& tally_;
  const Clock::time_point end_;
  std::atomic<long>& budget_;
  const bool keep_alive_;
  const std::string request_;
  std::optional<tcp::socket> socket_;
  std::array<char, 4096> chunk_{};
  std::string reply_;
  Clock::time_point start_;
};

// Runs `clients` clients from address group `group` for `duration`; one I/O thread.
Tally Load(std::uint16_t port, int clients, int group, std::chrono::seconds duration,
           const std::string& target = kWhoisTarget, bool keep_alive = false) {
  net::io_context io(1);
  Tally tally;
  std::atomic<long> budget{kMostRequests};
  const auto end = Clock::now() + duration;
  for (int i = 0; i < clients; ++i) {
    std::make_shared<Client>(io, port, SourceAddress(group, i), tally, end, budget, target,
                             keep_alive)
        ->Next();
  }
  io.run();
  return tally;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[at];
}

// 100 connections that trickle one byte of a request a second and 100 that say nothing,
// held until the object dies; raw blocking sockets, fed by one thread.
class SlowClients {
 public:
  SlowClients(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      auto socket = std::make_unique<tcp::socket>(io_);
      boost::system::error_code error;
      socket->open(tcp::v4(), error);
      if (!error) socket->bind(tcp::endpoint(SourceAddress(9, i), 0), error);
      if (!error) socket->connect(tcp::endpoint(net::ip::address_v4::loopback(), port), error);
      if (error) continue;
      sockets_.push_back(std::move(socket));
    }
    feeder_ = std::thread([this] {
      const std::string request = std::string("GET ") + kWhoisTarget + " HTTP/1.1\r\n";
      for (std::size_t at = 0; !stop_; at = (at + 1) % request.size()) {
        for (std::size_t i = 0; i < sockets_.size(); i += 2) {
          boost::system::error_code ignored;
          sockets_[i]->send(net::buffer(request.data() + at, 1), 0, ignored);
        }
        for (int wait = 0; wait < 20 && !stop_; ++wait) std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~SlowClients() {
    stop_ = true;
    feeder_.join();
  }
  std::size_t connected() const { return sockets_.size(); }

 private:
  net::io_context io_;
  std::vector<std::unique_ptr<tcp::socket>> sockets_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

void Print(const char* name, const Tally& tally, std::chrono::seconds duration) {
  std::printf(
      "%s: %ld answered 200 in %lld s = %.0f requests/s; p50 %.2f ms, p99 %.2f ms; "
      "%ld refused (429/503), %ld failed\n",
      name, tally.ok, static_cast<long long>(duration.count()),
      static_cast<double>(tally.ok) / static_cast<double>(duration.count()),
      Percentile(tally.latencies_ms, 0.50), Percentile(tally.latencies_ms, 0.99), tally.refused,
      tally.failed);
}

// One blocking GET of `target` from `source`; the reply as read until the service closes.
std::string BlockingGet(std::uint16_t port, net::ip::address_v4 source, const std::string& target) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.open(tcp::v4(), error);
  if (!error) socket.bind(tcp::endpoint(source, 0), error);
  if (!error) socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), error);
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (!error) net::write(socket, net::buffer(request), error);
  std::string reply;
  std::array<char, 4096> chunk{};
  while (!error) {
    const std::size_t got = socket.read_some(net::buffer(chunk), error);
    reply.append(chunk.data(), got);
  }
  return reply;
}

// A GET given up at `deadline`, for attackers whose requests are held far longer than
// the phase; its answer is not read.
void GetUntil(std::uint16_t port, net::ip::address_v4 source, const std::string& target,
              Clock::time_point deadline) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source.to_uint());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char sink[4096];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ready{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      if (recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
  }
  close(fd);
}

// nginx serving `body` for every path on a free 127.0.0.1 port, with a configuration
// written to a temporary folder of its own: two worker processes, as the service has two
// I/O threads, one request per connection, as the service serves, and a buffered access
// log. Stopped, and its folder removed, when the object dies.
class Nginx {
 public:
  static constexpr char kPath[] = "/usr/sbin/nginx";

  // With `keep_alive`, a connection carries up to 100 requests, as the service's does.
  explicit Nginx(const std::string& body, bool keep_alive = false) {
    if (access(kPath, X_OK) != 0) return;
    char folder[] = "/tmp/lookupd-bench-nginx-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    const std::uint16_t port = FreePort();
    std::string escaped;
    for (char c : body)
      escaped += c == '\n' ? std::string("\\n") : c == '"' ? "\\\"" : std::string(1, c);
    std::ofstream(folder_ / "nginx.conf")
        << "worker_processes 2;\ndaemon off;\npid " << (folder_ / "nginx.pid").string()
        << ";\nerror_log " << (folder_ / "error.log").string()
        << ";\nevents { worker_connections 4096; }\nhttp {\n  access_log "
        << (folder_ / "access.log").string() << " combined buffer=64k;\n"
        << "  client_body_temp_path " << (folder_ / "body").string() << ";\n"
        << "  proxy_temp_path " << (folder_ / "proxy").string() << ";\n"
        << "  fastcgi_temp_path " << (folder_ / "fastcgi").string() << ";\n"
        << (keep_alive ? "  keepalive_timeout 5s;\n  keepalive_requests 100;\n"
                       : "  keepalive_timeout 0;\n")
        << "  server {\n    listen 127.0.0.1:" << port
        << ";\n    location / { default_type text/plain; return 200 \"" << escaped
        << "\"; }\n  }\n}\n";
    const std::string prefix = folder_.string() + "/", config = (folder_ / "nginx.conf").string(),
                      errors = (folder_ / "error.log").string();
    std::vector<std::string> args = {kPath, "-p", prefix, "-c", config, "-e", errors};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kPath, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    // Up within 5 s, or not at all.
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
      if (BlockingGet(port, net::ip::address_v4::loopback(), "/").starts_with("HTTP/1.1 200 ")) {
        port_ = port;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  // A port the kernel has just handed out, closed again for nginx to take.
  static std::uint16_t FreePort() {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The whois endpoint beside nginx serving the same record as a fixed body, each asked by
// `clients` concurrent clients for `duration` three times in turn. With `cached`, the
// service keeps its answers (every request after the first is answered from its cache)
// and both serve kept-alive connections (goal: 0.6 of nginx's rate or more, at most 2.5 x
// its CPU per request); otherwise every request asks the fake root on a connection of
// its own (goal: 0.5 of its rate). Prints both rates, their ratio, the p99 of each and the
// CPU each spends per request.
void BesideNginxPhase(const std::string& path, int clients, int max_clients,
                      std::chrono::seconds duration, bool cached = false) {
  orvelta::testing::FakeWhoisRoot root(kRecord);
  std::vector<std::string> flags = {"--listen",
                                    "127.0.0.1:0",
                                    "--whois-root",
                                    root.Entry(),
                                    "--rate-limit",
                                    "0",
                                    "--max-clients",
                                    std::to_string(max_clients),
                                    "--max-connections-per-client",
                                    "1000"};
  if (!cached) flags.insert(flags.end(), {"--whois-cache-entries", "0"});
  Service service(path, flags);
  Nginx nginx(kRecord, cached);
  const char* what = cached ? "cached whois, kept alive," : "whois";
  if (service.port() == 0 || nginx.port() == 0) {
    std::printf("%s beside nginx: not measured (%s did not start)\n", what,
                service.port() == 0 ? "the service" : Nginx::kPath);
    return;
  }
  const auto load = [&](std::uint16_t port, int count, int group, std::chrono::seconds time) {
    return Load(port, count, group, time, kWhoisTarget, cached);
  };
  load(service.port(), 20, 30, 1s);  // warm-up, not counted
  load(nginx.port(), 20, 30, 1s);
  // Taken in turns, so that a load the shared machine carries now and then falls on both.
  constexpr int kRounds = 3;
  Tally whois, fixed;
  double whois_cpu = 0, nginx_cpu = 0;
  const auto add = [](Tally& sum, const Tally& part) {
    sum.latencies_ms.insert(sum.latencies_ms.end(), part.latencies_ms.begin(),
                            part.latencies_ms.end());
    sum.ok += part.ok;
    sum.refused += part.refused;
    sum.failed += part.failed;
  };
  for (int round = 0; round < kRounds; ++round) {
    double before = CpuSeconds(service.pid());
    add(whois, load(service.port(), clients, 31, duration));
    whois_cpu += CpuSeconds(service.pid()) - before;
    before = CpuSeconds(nginx.pid());
    add(fixed, load(nginx.port(), clients, 32, duration));
    nginx_cpu += CpuSeconds(nginx.pid()) - before;
  }
  duration *= kRounds;
  char name[96];
  std::snprintf(name, sizeof name, "%s, %d concurrent clients",
                cached ? "whois from the cache, kept alive" : "whois asking the root each time",
                clients);
  Print(name, whois, duration);
  std::snprintf(name, sizeof name, "nginx fixed body%s, %d concurrent clients",
                cached ? ", kept alive" : "", clients);
  Print(name, fixed, duration);
  const auto per_request_ms = [](double cpu, long ok) {
    return ok > 0 ? cpu * 1000.0 / static_cast<double>(ok) : 0.0;
  };
  const double nginx_p99 = Percentile(fixed.latencies_ms, 0.99);
  std::printf(
      "%s / nginx: %.2f of its requests/s (goal: %s or more), p99 %.1f x its p99, CPU per "
      "request %.3f ms vs %.3f ms (%.1f x%s)\n",
      what, fixed.ok > 0 ? static_cast<double>(whois.ok) / static_cast<double>(fixed.ok) : 0.0,
      cached ? "0.6" : "0.5",
      nginx_p99 > 0 ? Percentile(whois.latencies_ms, 0.99) / nginx_p99 : 0.0,
      per_request_ms(whois_cpu, whois.ok), per_request_ms(nginx_cpu, fixed.ok),
      per_request_ms(nginx_cpu, fixed.ok) > 0
          ? per_request_ms(whois_cpu, whois.ok) / per_request_ms(nginx_cpu, fixed.ok)
          : 0.0,
      cached ? "; goal: at most 2.5 x" : "");
}

// Whois answers kept by the service: `clients` blocking clients make 1,000 requests in
// turn for 10 distinct addresses, each on its own connection, against a service of its
// own with its cache at the defaults. Prints the rate answered and how many questions
// reached the whois root (the goal: 10, one for each address, since every later
// request is answered from the cache or shares a question under way).
void CachedWhoisPhase(const std::string& path, int clients) {
  constexpr int kAddresses = 10;
  constexpr long kRequests = 1000;
  orvelta::testing::FakeWhoisRoot root(kRecord);
  Service service(path, {"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--rate-limit",
                         "0", "--max-clients", "64"});
  if (service.port() == 0) return;
  std::atomic<long> answered{0}, other{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      for (long n = i; n < kRequests; n += clients) {
        const std::string reply =
            BlockingGet(service.port(), SourceAddress(5, i),
                        "/whois/whois.php?InputQuery=198.51.100." +
                            std::to_string(10 + n % kAddresses) + "&InputServer=--automatic--");
        ++(reply.starts_with("HTTP/1.1 200 ") ? answered : other);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "whois from the cache, %d clients, %ld requests over %d distinct addresses: %ld answered "
      "200 in %.2f s = %.0f requests/s, %ld not; questions to the whois root per %ld "
      "requests: %ld (goal: %d)\n",
      clients, kRequests, kAddresses, answered.load(), seconds,
      static_cast<double>(answered) / seconds, other.load(), kRequests, root.answered(),
      kAddresses);
}

// A normal client's latency while 64 attacker addresses attack a service with the
// default caps: 32 keep 64 connections each trickling a header and reconnect whatever
// is closed (the connection cap, 2048, is full), and 32 each keep their share of
// requests (4) asking for the longest ping (4 x 5000 ms) of the silent address. Without
// a silent network (not root) whois questions that the root never answers stand in for
// the pings: each holds its worker until the 10 s read time-out.
void AttackPhase(const std::string& path, std::chrono::seconds duration, int holders_count,
                 bool silent_pings) {
  constexpr int kTricklers = 32, kEachTrickles = 64, kEachHolds = 4;
  const int kHolders = holders_count;
  const std::string held =
      silent_pings ? std::string("/co/Ping.vbs.asp?addr=") + kSilentAddress +
                         "&count=4&timeout=5000&size=32&ttl=255"
                   : "/whois/whois.php?InputQuery=198.51.100.66&InputServer=--automatic--";
  orvelta::testing::FakeWhoisRoot root(kRecord, {"198.51.100.66"});
  Service service(path, {"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--rate-limit",
                         "0", "--whois-cache-entries", "0"});
  if (service.port() == 0) return;
  const auto end = Clock::now() + duration + 2s;
  std::atomic<long> reconnects{0};
  std::thread trickle([&] {
    net::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> sockets(kTricklers * kEachTrickles);
    const std::string start = std::string("GET ") + kWhoisTarget + " HTTP/1.1\r\n";
    auto join = [&](std::size_t i) {
      auto socket = std::make_unique<tcp::socket>(io);
      boost::system::error_code error;
      socket->open(tcp::v4(), error);
      if (!error)
        socket->bind(tcp::endpoint(SourceAddress(20, static_cast<int>(i) / kEachTrickles), 0),
                     error);
      if (!error) socket->non_blocking(true, error);
      if (!error) {
        socket->connect(tcp::endpoint(net::ip::address_v4::loopback(), service.port()), error);
      }
      sockets[i] = std::move(socket);
    };
    for (std::size_t i = 0; i < sockets.size(); ++i) join(i);
    for (std::size_t at = 0; Clock::now() < end; at = (at + 1) % (start.size() - 1)) {
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        boost::system::error_code error;
        std::array<char, 256> sink{};
        const std::size_t got = sockets[i]->read_some(net::buffer(sink), error);
        if (got > 0 || (error && error != net::error::would_block)) {
          join(i);
          ++reconnects;
          continue;
        }
        sockets[i]->send(net::buffer(start.data() + at, 1), 0, error);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  std::vector<std::thread> holders;
  for (int i = 0; i < kHolders * kEachHolds; ++i) {
    holders.emplace_back([&, i] {
      while (Clock::now() < end)
        GetUntil(service.port(), SourceAddress(21, i / kEachHolds), held, end);
    });
  }
  std::this_thread::sleep_for(2s);  // the attack is in full swing
  std::vector<double> latencies;
  long ok = 0, other = 0;
  for (int n = 0; Clock::now() < end; ++n) {
    const auto start = Clock::now();
    const std::string reply = BlockingGet(service.port(), SourceAddress(22, 0), kWhoisTarget);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++(reply.starts_with("HTTP/1.1 200 ") ? ok : other);
    std::this_thread::sleep_for(100ms);
  }
  trickle.join();
  for (auto& thread : holders) thread.join();
  std::printf(
      "normal client while %d attacker addresses attack (32 x 64 trickling connections, %d "
      "holding their share with %s): %ld answered 200, %ld not; latency p50 %.0f ms, p99 "
      "%.0f ms (goal: under 1000 ms); %ld trickling connections closed for newcomers\n",
      kTricklers + kHolders, kHolders,
      silent_pings ? "4 x 5000 ms pings of a silent address" : "whois questions never answered", ok,
      other, Percentile(latencies, 0.5), Percentile(latencies, 0.99), reconnects.load());
}

// Loopback stops answering echoes (both families) while this lives. Only ever set in the
// network namespace the bench made for itself (EnterSilentNetwork).
class SilentLoopback {
 public:
  SilentLoopback() { Set("1"); }
  ~SilentLoopback() { Set("0"); }

 private:
  static void Set(const char* value) {
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << value;
    std::ofstream("/proc/sys/net/ipv6/icmp/echo_ignore_all") << value;
  }
};

long RssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// `pings` pings of two 5 s echoes each to silent loopback (IPv4 and IPv6 in turn), all
// sent at once from pings/4 client addresses (4 each, the per-client share), and held by
// one instance. Prints how many were held at once with the service's RSS then, and how
// they ended.
void HeldPingsPhase(const std::string& path, int pings) {
  SilentLoopback silent;
  const std::string most = std::to_string(pings + 1000);
  Service service(path, {"--listen", "127.0.0.1:0", "--whois-root", "127.0.0.1:9", "--rate-limit",
                         "0", "--max-pings", most, "--max-connections", most});
  if (service.port() == 0) return;
  const long rss_before = RssKib(service.pid());
  net::io_context io(1);
  struct Held {
    explicit Held(net::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string request;
    std::array<char, 1024> chunk{};
    std::string reply;
  };
  std::atomic<long> written{0}, answered_timed_out{0}, answered_other{0}, failed{0};
  std::vector<std::unique_ptr<Held>> held;
  const auto start = Clock::now();
  for (int i = 0; i < pings; ++i) {
    auto& one = held.emplace_back(std::make_unique<Held>(io));
    const char* address = i % 2 == 0 ? "127.0.0.1" : "::1";
    one->request = std::string("GET /co/Ping.vbs.asp?addr=") + address +
                   "&count=2&timeout=5000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    boost::system::error_code error;
    one->socket.open(tcp::v4(), error);
    if (!error) one->socket.bind(tcp::endpoint(SourceAddress(30, i / 4), 0), error);
    if (error) {
      ++failed;
      continue;
    }
    Held* self = one.get();
    self->socket.async_connect(
        tcp::endpoint(net::ip::address_v4::loopback(), service.port()),
        [&, self](boost::system::error_code connect_error) {
          if (connect_error) return void(++failed);
          net::async_write(
              self->socket, net::buffer(self->request),
              [&, self](boost::system::error_code write_error, std::size_t) {
                if (write_error) return void(++failed);
                ++written;
                auto reader = std::make_shared<std::function<void()>>();
                *reader = [&, self, reader] {
                  self->socket.async_read_some(
                      net::buffer(self->chunk),
                      [&, self, reader](boost::system::error_code read_error, std::size_t got) {
                        self->reply.append(self->chunk.data(), got);
                        if (!read_error) return (*reader)();
                        const bool timed_out =
                            self->reply.starts_with("HTTP/1.1 200 ") &&
                            self->reply.find("Timed out.\nTimed out.\n") != std::string::npos;
                        ++(timed_out ? answered_timed_out : answered_other);
                        self->socket.close(read_error);
                        self->reply.clear();
                        self->reply.shrink_to_fit();
                        *reader = nullptr;  // lets the handler go
                      });
                };
                (*reader)();
              });
        });
  }
  std::thread runner([&] { io.run(); });
  // Every request is out; the pings wait for their first echo's 5 s time-out.
  while (written + failed < pings && Clock::now() - start < 4s) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  const long waiting = written - answered_timed_out - answered_other;
  const long rss_held = RssKib(service.pid());
  const double sent_in = std::chrono::duration<double>(Clock::now() - start).count();
  runner.join();
  const double all_in = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "pings held at once by one instance, two 5 s echoes each to silent loopback (IPv4 and "
      "IPv6 in turn) from %d client addresses: %ld of %d waiting %.1f s after the first was "
      "sent; service RSS then %.1f MiB (%.1f MiB idle) (goal: 10,000 under 64 MiB); after "
      "%.1f s %ld answered \"Timed out.\" twice, %ld otherwise, %ld not sent\n",
      (pings + 3) / 4, waiting, pings, sent_in, static_cast<double>(rss_held) / 1024.0,
      static_cast<double>(rss_before) / 1024.0, all_in, answered_timed_out.load(),
      answered_other.load(), failed.load());
}

// Pings answered per second: `clients` clients from addresses of their own, each asking
// one ping of one echo after another, to 127.0.0.1 and ::1 in turn.
void PingRatePhase(const std::string& path, int clients, std::chrono::seconds duration) {
  Service service(path,
                  {"--listen", "127.0.0.1:0", "--whois-root", "127.0.0.1:9", "--rate-limit", "0"});
  if (service.port() == 0) return;
  net::io_context io(1);
  Tally tally;
  std::atomic<long> budget{kMostRequests};
  const auto end = Clock::now() + duration;
  for (int i = 0; i < clients; ++i) {
    const std::string target = std::string("/co/Ping.vbs.asp?addr=") +
                               (i % 2 == 0 ? "127.0.0.1" : "::1") + "&count=1&timeout=1000";
    std::make_shared<Client>(io, service.port(), SourceAddress(31, i), tally, end, budget, target)
        ->Next();
  }
  io.run();
  char name[96];
  std::snprintf(name, sizeof name, "pings to answering loopback (IPv4 and IPv6), %d clients",
                clients);
  Print(name, tally, duration);
  std::printf("peak RSS of the pinging service: %.1f MiB\n",
              static_cast<double>(PeakRssKib(service.pid())) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = ORVELTA_LOOKUPD_PATH;
  int seconds = 5;
  int clients = 200;
  int max_clients = 200;
  int held_pings = 10'000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::clamp(std::atoi(argv[++i]), 1, 60);
    } else if (arg == "--clients" && i + 1 < argc) {
      clients = std::clamp(std::atoi(argv[++i]), 1, 1000);
    } else if (arg == "--held-pings" && i + 1 < argc) {
      held_pings = std::clamp(std::atoi(argv[++i]), 1, 16'000);
    } else if (arg == "--max-clients" && i + 1 < argc) {
      max_clients = std::clamp(std::atoi(argv[++i]), 1, 1024);
    } else {
      path = arg;
    }
  }
  // First, while this is the only thread: the namespace is taken per thread.
  const bool silent_network = EnterSilentNetwork();
  signal(SIGPIPE, SIG_IGN);
  // The attack phase holds about 2,200 sockets; the held pings, 10,000.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const std::chrono::seconds duration(seconds);

  orvelta::testing::FakeWhoisRoot root(kRecord);
  Service service(path, {"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--rate-limit",
                         "0", "--max-clients", std::to_string(max_clients)});
  if (service.port() == 0) {
    std::fprintf(stderr, "lookupd_bench: the service did not start (%s)\n", path.c_str());
    return 1;
  }
  std::printf(
      "orvelta-lookupd on 127.0.0.1:%u, --rate-limit 0 --max-clients %d, fake whois "
      "root on %s\n",
      service.port(), max_clients, root.Entry().c_str());

  Load(service.port(), 20, 8, 1s);  // warm-up, not counted
  const Tally busy = Load(service.port(), clients, 1, duration);
  char name[64];
  std::snprintf(name, sizeof name, "whois, %d concurrent clients", clients);
  Print(name, busy, duration);
  std::printf("peak RSS of the service: %.1f MiB\n",
              static_cast<double>(PeakRssKib(service.pid())) / 1024.0);

  const Tally quiet = Load(service.port(), 20, 2, duration);
  Print("whois, 20 concurrent clients, no slow ones", quiet, duration);
  {
    SlowClients slow(service.port(), 200);
    std::this_thread::sleep_for(500ms);
    std::printf("slow clients connected: %zu (half trickling a byte a second, half silent)\n",
                slow.connected());
    const Tally beside_slow = Load(service.port(), 20, 3, duration);
    Print("whois, 20 concurrent clients beside the slow ones", beside_slow, duration);
  }
  std::printf("peak RSS of the service after all phases: %.1f MiB\n",
              static_cast<double>(PeakRssKib(service.pid())) / 1024.0);
  CachedWhoisPhase(path, 20);
  BesideNginxPhase(path, clients, max_clients, duration);
  BesideNginxPhase(path, clients, max_clients, duration, /*cached=*/true);
  if (!silent_network) {
    std::printf(
        "no network namespace of its own (needs root): attackers hold whois questions "
        "in place of pings of a silent address\n");
  }
  AttackPhase(path, duration, 0, silent_network);
  AttackPhase(path, duration, 32, silent_network);
  if (silent_network) {
    PingRatePhase(path, clients, duration);
    HeldPingsPhase(path, held_pings);
  } else {
    std::printf("ping phases skipped: they need root, for a network namespace of their own\n");
  }
  return 0;
}
