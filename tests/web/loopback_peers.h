// Peers on 127.0.0.1 for the fetcher's tests: an HTTP server, a port that refuses, and
// listeners that take connections but never answer. Each binds a free port of its own
// and lets it go when destroyed, also when a test fails.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace orvelta::testing {

inline std::string LoopbackBase(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// A TCP socket bound to 127.0.0.1 on a port the system picks.
class BoundSocket {
 public:
  BoundSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }  // 0 when binding failed

 private:
  int fd_;
  int port_ = 0;
};

// Bound but not listening: a connection to it is refused at once.
class RefusingPort {
 public:
  int port() const { return socket_.port(); }

 private:
  BoundSocket socket_;
};

// Listens but never accepts nor reads: the kernel completes the handshake, the request
// sits unread, and no answer ever comes.
class SilentListener {
 public:
  SilentListener() {
    if (::listen(socket_.fd(), 8) != 0) listening_ = false;
  }
  int port() const { return listening_ ? socket_.port() : 0; }

 private:
  BoundSocket socket_;
  bool listening_ = true;
};

// Listens with room for one unaccepted connection and fills that room itself, so the
// kernel drops every further handshake: a connection attempt hangs as toward a dead host.
class FullBacklogListener {
 public:
  FullBacklogListener() {
    if (::listen(listener_.fd(), 0) != 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener_.port()));
    for (int& fd : fillers_) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd >= 0) ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Let the fillers' handshakes land in the queue before anyone else knocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = true;
  }
  ~FullBacklogListener() {
    for (int fd : fillers_) {
      if (fd >= 0) ::close(fd);
    }
  }
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  int port() const { return ready_ ? listener_.port() : 0; }

 private:
  BoundSocket listener_;
  int fillers_[2] = {-1, -1};
  bool ready_ = false;
};

// An HTTP server on its own thread. Register handlers on server() before Start().
class HttpTestServer {
 public:
  ~HttpTestServer() { Stop(); }

  httplib::Server& server() { return server_; }

  // The port served on `host` (a loopback address), or 0 when the server could not start.
  int Start(const char* host = "127.0.0.1") {
    port_ = server_.bind_to_any_port(host);
    if (port_ <= 0) return port_ = 0;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int tries = 0; tries < 500 && !server_.is_running(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return server_.is_running() ? port_ : 0;
  }

  void Stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace orvelta::testing
