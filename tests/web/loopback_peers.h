// Peers on 127.0.0.1 for the page fetchers' tests, in plain sockets (BSD sockets on
// Linux, Winsock under Wine): an HTTP peer that answers each path with bytes the test
// writes, a port that refuses, a listener that takes connections but never answers,
// and, on Linux, one whose handshakes never complete and a whole cpp-httplib server. Each binds a
// free port of its own and lets it go when destroyed, also when a test fails.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvelta::testing {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket socket) { ::closesocket(socket); }
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kShutSend = SD_SEND;
inline constexpr int kSendFlags = 0;
using AddressLength = int;

// Winsock started for as long as this lives.
class SocketLibrary {
 public:
  SocketLibrary() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketLibrary() {
    if (started_) WSACleanup();
  }
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

 private:
  bool started_ = false;
};
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline void CloseSocket(Socket socket) { ::close(socket); }
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kShutSend = SHUT_WR;
// A client that has gone must fail the send, not raise SIGPIPE.
inline constexpr int kSendFlags = MSG_NOSIGNAL;
using AddressLength = socklen_t;
struct SocketLibrary {};
#endif

inline std::string LoopbackBase(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// A TCP socket bound to 127.0.0.1 on a port the system picks.
class BoundSocket {
 public:
  BoundSocket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressLength length = sizeof address;
    if (socket_ == kNoSocket ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~BoundSocket() { Close(); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  Socket handle() const { return socket_; }
  int port() const { return port_; }  // 0 when binding failed
  void Close() {
    if (socket_ != kNoSocket) CloseSocket(std::exchange(socket_, kNoSocket));
  }

 private:
  SocketLibrary library_;
  Socket socket_;
  int port_ = 0;
};

// Bound but not listening: a connection to it is refused at once.
class RefusingPort {
 public:
  int port() const { return socket_.port(); }

 private:
  BoundSocket socket_;
};

// Listens but never accepts nor reads: the handshake completes, the request sits
// unread, and no answer ever comes.
class SilentListener {
 public:
  SilentListener() { listening_ = ::listen(socket_.handle(), 8) == 0; }
  int port() const { return listening_ ? socket_.port() : 0; }

 private:
  BoundSocket socket_;
  bool listening_ = false;
};

#ifndef _WIN32
// An HTTP server (cpp-httplib) on its own thread, for tests that want a whole server
// rather than written bytes. Register handlers on server() before Start().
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

// Listens with room for one unaccepted connection and fills that room itself, so the
// kernel drops every further handshake: a connection attempt hangs as toward a dead host.
class FullBacklogListener {
 public:
  FullBacklogListener() {
    if (::listen(listener_.handle(), 0) != 0) return;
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
#endif

// One accepted connection, as a handler sees it.
class PeerConnection {
 public:
  PeerConnection(Socket socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}
  // False once the client has gone or the peer is stopping.
  bool Send(const std::string& bytes) {
    if (stopping_) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto chunk =
          ::send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags);
      if (chunk <= 0) return false;
      sent += static_cast<std::size_t>(chunk);
    }
    return true;
  }

 private:
  Socket socket_;
  const std::atomic<bool>& stopping_;
};

// An HTTP peer on its own thread, one connection at a time. Each request's path picks
// the handler that writes the whole answer; the peer closes the connection after it.
class HttpPeer {
 public:
  using Handler = std::function<void(const std::string& target, PeerConnection&)>;

  ~HttpPeer() { Stop(); }

  // Register before Start(). The path is the request target up to any '?'.
  void Handle(const std::string& path, Handler handler) { handlers_[path] = std::move(handler); }
  // For any path that has no handler of its own (a proxy's absolute targets among them).
  void HandleAny(Handler handler) { any_ = std::move(handler); }

  // The port served, or 0 when the peer could not start.
  int Start() {
    if (socket_.port() == 0 || ::listen(socket_.handle(), 8) != 0) return 0;
    thread_ = std::thread([this] { Serve(); });
    return socket_.port();
  }

  void Stop() {
    stopping_ = true;
    // Wakes the accept: closing does on Winsock, a shutdown does on Linux.
#ifdef _WIN32
    socket_.Close();
#else
    ::shutdown(socket_.handle(), kShutBoth);
#endif
    // And a send blocked on a client that has stopped reading.
    const Socket client = client_.load();
    if (client != kNoSocket) ::shutdown(client, kShutBoth);
    if (thread_.joinable()) thread_.join();
    socket_.Close();
  }

  // Every request target received, in order.
  std::vector<std::string> Targets() {
    const std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      const Socket client = ::accept(socket_.handle(), nullptr, nullptr);
      if (client == kNoSocket) return;
      client_ = client;
      if (!stopping_) Answer(client);
      client_ = kNoSocket;
      ::shutdown(client, kShutSend);
      CloseSocket(client);
    }
  }

  void Answer(Socket client) {
    constexpr std::size_t kMaxRequestBytes = 64 * 1024;
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
      const auto got = ::recv(client, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      request.append(chunk, static_cast<std::size_t>(got));
    }
    // "GET <target> HTTP/1.1"
    const std::size_t first = request.find(' ');
    const std::size_t second = request.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return;
    const std::string target = request.substr(first + 1, second - first - 1);
    {
      const std::lock_guard lock(mutex_);
      targets_.push_back(target);
    }
    const auto handler = handlers_.find(target.substr(0, target.find('?')));
    PeerConnection connection(client, stopping_);
    if (handler != handlers_.end()) {
      handler->second(target, connection);
    } else if (any_) {
      any_(target, connection);
    } else {
      connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  }

  BoundSocket socket_;
  std::map<std::string, Handler> handlers_;
  Handler any_;
  std::atomic<bool> stopping_{false};
  std::atomic<Socket> client_{kNoSocket};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

// A whole answer with a length: status line, headers and body.
inline std::string Answer(int status, const std::string& body,
                          const std::string& extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: text/plain\r\n" +
         extra_headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The same body sent in chunks without a length, so only the bytes received can tell.
inline std::string ChunkedAnswer(const std::string& body, std::size_t chunk_bytes = 64 * 1024) {
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n";
  for (std::size_t offset = 0; offset < body.size(); offset += chunk_bytes) {
    const std::string part = body.substr(offset, chunk_bytes);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    answer += size + part + "\r\n";
  }
  return answer + "0\r\n\r\n";
}

}  // namespace orvelta::testing
