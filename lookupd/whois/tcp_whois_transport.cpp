#include "lookupd/whois/tcp_whois_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace orvelta {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one socket descriptor.
class SocketHandle {
 public:
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd waiter{fd, events, 0};
    int ready = poll(&waiter, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A connected non-blocking socket to one of the server's addresses, trying them in
// turn within one connect deadline; -1 when none answered in time.
int Connect(const std::vector<ResolvedAddress>& addresses, Clock::time_point deadline,
            std::string& reason) {
  for (const ResolvedAddress& entry : addresses) {
    int fd = socket(entry.family, entry.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry.protocol);
    if (fd < 0) {
      reason = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    SocketHandle socket_handle(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&entry.address), entry.length) != 0) {
      if (errno != EINPROGRESS) {
        reason = std::string("connect: ") + std::strerror(errno);
        continue;
      }
      if (!WaitFor(fd, POLLOUT, deadline)) {
        reason = "connect timed out";
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        reason = std::string("connect: ") + std::strerror(error);
        continue;
      }
    }
    return socket_handle.release();
  }
  return -1;
}

}  // namespace

WhoisExchange TcpWhoisTransport::Ask(const WhoisServer& server, std::string_view query_line) {
  WhoisExchange exchange;
  const std::string where = DescribeWhoisServer(server);

  const Resolution resolution = addresses_.Resolve(server.host, std::to_string(server.port));
  if (resolution.addresses.empty()) {
    exchange.reason = where + " has no address: " + resolution.error;
    return exchange;
  }

  std::string connect_reason = "no address";
  SocketHandle connection(
      Connect(resolution.addresses, Clock::now() + timeouts_.connect, connect_reason));
  if (connection.get() < 0) {
    exchange.reason = where + " unreachable: " + connect_reason;
    return exchange;
  }

  const auto read_deadline = Clock::now() + timeouts_.read;
  std::string request = std::string(query_line) + "\r\n";
  std::string_view unsent = request;
  while (!unsent.empty()) {
    if (!WaitFor(connection.get(), POLLOUT, read_deadline)) {
      exchange.status = WhoisExchange::Status::kTimedOut;
      exchange.reason = where + " timed out";
      return exchange;
    }
    ssize_t sent = send(connection.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      exchange.reason = where + " send: " + std::strerror(errno);
      return exchange;
    }
    unsent.remove_prefix(static_cast<std::size_t>(sent));
  }

  char buffer[16 * 1024];
  while (true) {
    if (!WaitFor(connection.get(), POLLIN, read_deadline)) {
      exchange.status = WhoisExchange::Status::kTimedOut;
      exchange.reason = where + " timed out";
      exchange.text.clear();
      return exchange;
    }
    ssize_t got = recv(connection.get(), buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      exchange.reason = where + " read: " + std::strerror(errno);
      exchange.text.clear();
      return exchange;
    }
    if (got == 0) break;  // the server ends its reply by closing
    std::size_t room = kWhoisReplyCap - exchange.text.size();
    if (static_cast<std::size_t>(got) > room) {
      // Stop reading: closing the connection tells the server we have heard enough.
      exchange.text.append(buffer, room);
      exchange.capped = true;
      break;
    }
    exchange.text.append(buffer, static_cast<std::size_t>(got));
  }
  exchange.status = WhoisExchange::Status::kAnswered;
  return exchange;
}

}  // namespace orvelta
