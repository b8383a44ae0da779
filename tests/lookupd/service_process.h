// The orvelta-lookupd program as a child process for tests, with its stdout and stderr
// on a pipe that the test reads; killed and reaped when the object dies.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvelta::testing {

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

  // Reads output until none has come for `quiet`, or 30 s pass; all of it so far.
  const std::string& Drain(std::chrono::milliseconds quiet) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline;) {
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) break;
      char buffer[4096];
      const ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(got));
    }
    return text_;
  }

  // Sends `signal` and answers the exit status, or -1 when it did not end in 10 s or
  // never started.
  int Stop(int signal = SIGTERM) {
    // Without a child, kill(-1, ...) would signal every process we may signal: as root,
    // nearly all of them.
    if (pid_ <= 0) return -1;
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
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string text_;
};

}  // namespace orvelta::testing
