#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "cli/console_platform.h"

namespace orvelta::cli {

void PrepareStandardOutput() {}  // POSIX streams never translate

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int StandardInputDescriptor() { return STDIN_FILENO; }

// 1,024 jobs need more descriptors than the usual soft limit of 1,024 (an ICMP socket
// and a connection each), and the hard limit is ours to take.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

InputChunk ReadInputChunk(int fd, char* buffer, std::size_t capacity, int wait_ms) {
  using Kind = InputChunk::Kind;
  pollfd waiting{fd, POLLIN, 0};
  const int ready = poll(&waiting, 1, wait_ms);
  if (ready < 0 && errno != EINTR) return {Kind::kFailed};
  if (ready <= 0) return {Kind::kNothingYet};
  const ssize_t got = read(fd, buffer, capacity);
  if (got < 0) return {errno == EINTR || errno == EAGAIN ? Kind::kNothingYet : Kind::kFailed};
  if (got == 0) return {Kind::kEnd};
  return {Kind::kData, static_cast<std::size_t>(got)};
}

}  // namespace orvelta::cli
