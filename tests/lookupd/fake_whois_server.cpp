/*
 * Runs a loopback TCP listener on a port the kernel chooses, with one thread that waits on the
 * listener and on a pipe and serves each accepted connection to its end before accepting the next.
 * A byte that the destructor writes to the pipe wakes that wait and ends the thread, which is
 * joined before any descriptor closes. Each connection's query line is stored under the mutex for
 * Queries() and then answered in the chosen manner.
 */
#include "fake_whois_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvelta::testing {

FakeWhoisServer::FakeWhoisServer(std::string reply, Manner manner, std::size_t flood_bytes)
    : reply_(std::move(reply)), manner_(manner), flood_bytes_(flood_bytes) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so bind takes any free one and getsockname reads back which one it
  // was.
  socklen_t size = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe(wake_) != 0) {
    throw std::runtime_error("fake whois server cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

FakeWhoisServer::~FakeWhoisServer() {
  char stop = 0;
  (void)!write(wake_[1], &stop, 1);
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  close(listener_);
}

std::string FakeWhoisServer::Entry(const std::string& name) const {
  std::string address = "127.0.0.1:" + std::to_string(port_);
  return name.empty() ? address : name + "=" + address;
}

std::vector<std::string> FakeWhoisServer::Queries() {
  std::lock_guard lock(mutex_);
  return queries_;
}

void FakeWhoisServer::Run() {
  while (true) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents) return;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ServeOne(connection);
    close(connection);
  }
}

void FakeWhoisServer::ServeOne(int connection) {
  std::string query;
  // Reading one byte at a time consumes nothing past the CRLF; a peer that closes early leaves a
  // partial query, which is stored as it is.
  char byte = 0;
  while (!query.ends_with("\r\n") && recv(connection, &byte, 1, 0) == 1) query += byte;
  {
    std::lock_guard lock(mutex_);
    queries_.push_back(query);
  }
  switch (manner_) {
    case Manner::kAnswer:
      send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      break;
    case Manner::kSilent: {
      // Hold the connection open without a word until the client leaves or we stop.
      pollfd waits[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The pipe byte is never drained, so after a stop the next poll in Run sees it too and
      // returns.
      poll(waits, 2, -1);
      break;
    }
    case Manner::kFlood:
      for (std::size_t sent = 0; sent < flood_bytes_;) {
        ssize_t wrote = send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      break;
  }
}

}  // namespace orvelta::testing
