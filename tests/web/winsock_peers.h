// Peers on 127.0.0.1 for the WinHTTP fetcher's tests, in plain Winsock: an HTTP peer
// that answers each path with bytes the test writes, a port that refuses, and a listener
// that takes connections but never answers. Each binds a free port of its own and lets
// it go when destroyed, also when a test fails.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvelta::testing {

inline std::string LoopbackBase(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Winsock started for as long as this lives.
class WinsockLibrary {
 public:
  WinsockLibrary() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockLibrary() {
    if (started_) WSACleanup();
  }
  WinsockLibrary(const WinsockLibrary&) = delete;
  WinsockLibrary& operator=(const WinsockLibrary&) = delete;

 private:
  bool started_ = false;
};

// A TCP socket bound to 127.0.0.1 on a port the system picks.
class BoundSocket {
 public:
  BoundSocket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (socket_ == INVALID_SOCKET ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~BoundSocket() { Close(); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  SOCKET handle() const { return socket_; }
  int port() const { return port_; }  // 0 when binding failed
  void Close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(std::exchange(socket_, INVALID_SOCKET));
  }

 private:
  WinsockLibrary library_;
  SOCKET socket_;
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

// One accepted connection, as a handler sees it.
class PeerConnection {
 public:
  PeerConnection(SOCKET socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}
  // False once the client has gone or the peer is stopping.
  bool Send(const std::string& bytes) {
    if (stopping_) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const int chunk = ::send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (chunk <= 0) return false;
      sent += static_cast<std::size_t>(chunk);
    }
    return true;
  }
  bool stopping() const { return stopping_; }

 private:
  SOCKET socket_;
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

  // The port served, or 0 when the peer could not start.
  int Start() {
    if (socket_.port() == 0 || ::listen(socket_.handle(), 8) != 0) return 0;
    thread_ = std::thread([this] { Serve(); });
    return socket_.port();
  }

  void Stop() {
    stopping_ = true;
    socket_.Close();  // wakes the accept
    // And a send blocked on a client that has stopped reading.
    const SOCKET client = client_.load();
    if (client != INVALID_SOCKET) ::shutdown(client, SD_BOTH);
    if (thread_.joinable()) thread_.join();
  }

  // Every request target received, in order.
  std::vector<std::string> Targets() {
    const std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      const SOCKET client = ::accept(socket_.handle(), nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      client_ = client;
      if (!stopping_) Answer(client);
      client_ = INVALID_SOCKET;
      ::shutdown(client, SD_SEND);
      ::closesocket(client);
    }
  }

  void Answer(SOCKET client) {
    constexpr std::size_t kMaxRequestBytes = 64 * 1024;
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
      const int got = ::recv(client, chunk, sizeof chunk, 0);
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
    if (handler == handlers_.end()) {
      connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    handler->second(target, connection);
  }

  BoundSocket socket_;
  std::map<std::string, Handler> handlers_;
  std::atomic<bool> stopping_{false};
  std::atomic<SOCKET> client_{INVALID_SOCKET};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

// A whole answer with a length: status line, headers and body.
inline std::string Answer(int status, const std::string& body, const std::string& extra_headers = "") {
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
