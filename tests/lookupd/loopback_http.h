// Raw HTTP over loopback for tests that play hostile or ordinary clients: a connection
// from a chosen 127.x.y.z source address (the service shares out by client address),
// bytes sent as given, and the whole answer read until the service closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvelta::testing {

// A connected socket from `source` to 127.0.0.1:`port`, or from an IPv6 `source` (such
// as "::1") to [::1]:`port`; -1 when it cannot be had. Closes on destruction.
class LoopbackConnection {
 public:
  LoopbackConnection(std::uint16_t port, const char* source = "127.0.0.1") {
    if (std::string_view(source).find(':') != std::string_view::npos) {
      fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 from{};
      from.sin6_family = AF_INET6;
      inet_pton(AF_INET6, source, &from.sin6_addr);
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(port);
      to.sin6_addr = in6addr_loopback;
      Connect(&from, &to, sizeof from);
      return;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connect(&from, &to, sizeof from);
  }
  ~LoopbackConnection() { Close(); }
  LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LoopbackConnection& operator=(LoopbackConnection&&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Everything until the peer closes, or until `timeout` runs out.
  std::string ReadAll(std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  void Connect(const void* from, const void* to, socklen_t size) {
    if (fd_ < 0 || bind(fd_, static_cast<const sockaddr*>(from), size) != 0 ||
        connect(fd_, static_cast<const sockaddr*>(to), size) != 0) {
      Close();
    }
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

struct HttpAnswer {
  int status = 0;  // 0 when no status line came back
  std::string head;
  std::string body;
};

inline HttpAnswer ParseAnswer(const std::string& text) {
  HttpAnswer answer;
  const std::size_t head_end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return answer;
  answer.status = std::stoi(text.substr(9, 3));
  answer.head = text.substr(0, head_end);
  answer.body = text.substr(head_end + 4);
  return answer;
}

// One GET of `target` from `source`, as a browser would send it.
inline HttpAnswer LoopbackGet(std::uint16_t port, const std::string& target,
                              const char* source = "127.0.0.1",
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  LoopbackConnection connection(port, source);
  if (!connection.ok() ||
      !connection.Send("GET " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    return {};
  }
  return ParseAnswer(connection.ReadAll(timeout));
}

}  // namespace orvelta::testing
