// The orvelta-lookupd program itself, started as the app's end-to-end run starts it:
// on 127.0.0.1 with a free port, whois servers on loopback, stopped by SIGTERM.
// Pinging needs an ICMP socket, which only root has on a default system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "fake_whois_server.h"
#include "probes/linux_echo_prober.h"

extern char** environ;

namespace orvelta {
namespace {

using testing::FakeWhoisServer;
using namespace std::chrono_literals;

// The program with its stderr on a pipe; killed and reaped when the object dies.
class ServiceProcess {
 public:
  // `args` follow the program's path; with `run_directly` they are the whole command.
  explicit ServiceProcess(std::vector<std::string> args, bool run_directly = false) {
    if (!run_directly) args.insert(args.begin(), ORVELTA_LOOKUPD_PATH);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    output_ = err[0];
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  // Reads output until a whole line holds `needle` or 10 s pass; what follows the
  // needle on that line, or nullopt.
  std::optional<std::string> WaitFor(const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
      if (auto at = text_.find(needle); at != std::string::npos) {
        auto start = at + needle.size();
        if (auto end = text_.find('\n', start); end != std::string::npos) {
          return text_.substr(start, end - start);
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[4096];
      ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      text_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Sends `signal` and answers the exit status, or -1 when it did not end in 10 s.
  int Stop(int signal = SIGTERM) {
    kill(pid_, signal);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

  int ExitStatus() { return Stop(0); }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string text_;
};

TEST(LookupdBinary, HelpExplainsTheFlags) {
  ServiceProcess help({"--help"});
  EXPECT_TRUE(help.WaitFor("--max-clients"));
  EXPECT_EQ(help.ExitStatus(), 0);
  ServiceProcess wrong({"--max-clients=0"});
  EXPECT_TRUE(wrong.WaitFor("bad value for --max-clients"));
  EXPECT_EQ(wrong.ExitStatus(), 2);
}

TEST(LookupdBinary, AnswersBothRequestFormsAndStopsOnSigterm) {
  if (!LinuxEchoProberSource().OpenProber()) {
    GTEST_SKIP() << "needs root: pinging 127.0.0.1 needs an ICMP socket (or a "
                    "net.ipv4.ping_group_range that includes this group)";
  }
  FakeWhoisServer root("refer: whois.arin.net\n");
  FakeWhoisServer arin("NetRange: 127.0.0.0 - 127.255.255.255\n");
  ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--whois-allow",
                          arin.Entry("whois.arin.net")});
  const auto port = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port) << service.text();

  httplib::Client client("127.0.0.1", std::stoi(*port));
  client.set_read_timeout(10s);
  auto ping = client.Get(
      "/co/Ping.vbs.asp?addr=127.0.0.1&count=1&timeout=1000&size=32&ttl=255"
      "&go.x=0&go.y=0");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_NE(ping->body.find("Reply from 127.0.0.1: bytes=32 time"), std::string::npos)
      << ping->body;
  auto whois = client.Get("/whois/whois.php?InputQuery=127.0.0.1&InputServer=--automatic--");
  ASSERT_TRUE(whois);
  EXPECT_EQ(whois->body, "NetRange: 127.0.0.0 - 127.255.255.255\n");
  EXPECT_EQ(arin.Queries(), std::vector<std::string>{"n + 127.0.0.1\r\n"});

  EXPECT_TRUE(service.WaitFor("/whois/whois.php addr=\"127.0.0.1\" 200 record"));
  EXPECT_EQ(service.Stop(), 0);
}

TEST(LookupdBinary, SaysAtStartWhenNoIcmpSocketCanBeOpened) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the service is started in a network namespace of its own, "
                    "as an unprivileged user without CAP_NET_RAW";
  }
  // A new namespace lets no group open ICMP datagram sockets (ping_group_range "1 0"),
  // and the user "nobody" with every capability dropped cannot open a raw one.
  ServiceProcess service({"/usr/bin/unshare", "--net", "/usr/bin/setpriv", "--reuid=65534",
                          "--regid=65534", "--clear-groups", "--inh-caps=-all",
                          "--bounding-set=-all", ORVELTA_LOOKUPD_PATH, "--listen", "127.0.0.1:0"},
                         /*run_directly=*/true);
  EXPECT_TRUE(service.WaitFor("no ICMP socket can be opened")) << service.text();
  EXPECT_TRUE(service.WaitFor("ping_group_range")) << service.text();
  // It still serves: whois needs no ICMP, and ping requests are answered 503.
  EXPECT_TRUE(service.WaitFor("listening on 127.0.0.1:")) << service.text();
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace orvelta
