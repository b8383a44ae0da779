// The real orvelta-check installed as its package installs it (file capability
// cap_net_raw) and run by an ordinary user: once its ICMP sockets are open, before it
// has read a single target, its permitted and effective sets are empty; and its traces
// still run, on the raw sockets it opened while it could.
//
// The copy runs in a network namespace of its own, whose net.ipv4.ping_group_range is the
// kernel's default ("1 0", no datagram ICMP for anyone), so the sockets it keeps are raw
// ones; its only target is that namespace's loopback. Root only: setcap, the namespace
// and the change of user need it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/ctest_outcome.h"

namespace orvelta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

std::string Field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return {};
}

int Sockets(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

std::string SkipReason() {
  if (geteuid() != 0) return "needs root (setcap, a network namespace, a change of user)";
  if (std::system("command -v setcap >/dev/null") != 0) return "needs setcap (libcap2-bin)";
  return {};
}

TEST(CheckCapabilityDrop, SetsAreEmptyOnceSocketsAreOpenAndTracesStillRun) {
  if (const std::string reason = SkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  char folder_template[] = "/tmp/orvelta-capdrop-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const fs::path folder(folder_template);
  const fs::path program = folder / "orvelta-check";
  fs::copy_file(ORVELTA_CHECK_PATH, program);
  chmod(folder.c_str(), 0755);
  chmod(program.c_str(), 0755);
  ASSERT_EQ(std::system(("setcap cap_net_raw+ep " + program.string()).c_str()), 0);
  const fs::path output = folder / "output";

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A namespace of its own with its loopback up, then nobody, then the program.
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) _exit(120);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(input[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(out, STDERR_FILENO) < 0)
      _exit(121);
    close(input[1]);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(122);
    execl(program.c_str(), "orvelta-check", "--skip", "resolve,ping,whois", "-",
          static_cast<char*>(nullptr));
    _exit(123);
  }
  close(input[0]);

  // It opens one socket per job and family before it reads standard input, where it
  // then waits: 64 with the default 32 jobs. 5 s is far more than opening them takes.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (Sockets(child) < 64 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(Sockets(child), 64);
  EXPECT_EQ(Field(child, "Uid").substr(0, 5), "65534");
  EXPECT_EQ(Field(child, "CapPrm"), "0000000000000000");
  EXPECT_EQ(Field(child, "CapEff"), "0000000000000000");

  // Its trace of loopback passes on the raw sockets it kept.
  const std::string target = "127.0.0.1\n";
  EXPECT_EQ(write(input[1], target.data(), target.size()), static_cast<ssize_t>(target.size()));
  close(input[1]);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "still running after 30 s";
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::ifstream printed(output);
  std::stringstream text;
  text << printed.rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ":\n"
                                                             << text.str();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvelta
