#include "bench/local_services.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orvelta::bench {
namespace {

constexpr std::size_t kMaxRequestBytes = 8192;
constexpr int kServingThreads = 64;

// Stops at the header's blank line, at 8192 bytes, at EOF or error, or after two seconds without
// data; it returns whatever arrived, and Answer ignores a request that has no blank line.
std::string ReadRequest(int connection) {
  std::string request;
  char chunk[1024];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    pollfd waiting{connection, POLLIN, 0};
    if (poll(&waiting, 1, 2000) <= 0) return request;
    const ssize_t got = read(connection, chunk, sizeof chunk);
    if (got <= 0) return request;
    request.append(chunk, static_cast<std::size_t>(got));
  }
  return request;
}

}  // namespace

LocalServices::LocalServices(std::size_t whois_page_bytes) : whois_page_bytes_(whois_page_bytes) {
  // Not blocking: the serving threads all wake at a connection, and those that lose the
  // race must go back to their poll rather than wait in accept.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zeroed sin_port asks the kernel for a free port, and getsockname reads the chosen one back
  // into address for port_.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 4096) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("local services");
    std::exit(1);
  }
  port_ = ntohs(address.sin_port);
  for (int i = 0; i < kServingThreads; ++i) threads_.emplace_back([this] { Serve(); });
}

LocalServices::~LocalServices() {
  done_ = true;
  for (std::thread& thread : threads_) thread.join();
  // The serving threads are already joined, so stalled_ can no longer grow here; each stalled
  // thread ends after at most kStallSeconds.
  const std::lock_guard lock(stalled_mutex_);
  for (std::thread& stalled : stalled_) stalled.join();
  close(listener_);
}

void LocalServices::Serve() {
  while (!done_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    const std::string request = ReadRequest(connection);
    // Matches the address anywhere in the raw request; the serving thread hands the connection off
    // and goes back to accepting, so a stall holds back only its own connection.
    if (request.find(kStalledAddress) != std::string::npos) {
      const std::lock_guard lock(stalled_mutex_);
      stalled_.emplace_back([this, connection, request] {
        std::this_thread::sleep_for(std::chrono::seconds(kStallSeconds));
        Answer(connection, request);
        close(connection);
      });
      continue;
    }
    Answer(connection, request);
    close(connection);
  }
}

void LocalServices::Answer(int connection, const std::string& request) const {
  if (request.find("\r\n\r\n") == std::string::npos) return;
  const bool ping = request.find("Ping.vbs.asp") != std::string::npos;
  std::string page = ping ? "Reply from 203.0.113.10: bytes=32 time=1ms TTL=62"
                          : "NetRange: 203.0.113.0 - 203.0.113.255";
  // Pads with a newline and '%' up to exactly whois_page_bytes_: for 1 MiB that is 1,048,576 minus
  // the 37-byte record minus 1, which gives 1,048,538 fill characters.
  if (!ping && whois_page_bytes_ > page.size()) {
    page += "\n" + std::string(whois_page_bytes_ - page.size() - 1, '%');
  }
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  std::size_t sent = 0;
  // Loops because write may send only part of a megabyte page; a failed write drops the rest, and
  // the caller still closes.
  while (sent < response.size()) {
    const ssize_t wrote = write(connection, response.data() + sent, response.size() - sent);
    if (wrote <= 0) return;
    sent += static_cast<std::size_t>(wrote);
  }
}

WhoisStandIn::WhoisStandIn() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 1024) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("whois stand-in");
    std::exit(1);
  }
  port_ = ntohs(address.sin_port);
  for (int i = 0; i < 8; ++i) {
    threads_.emplace_back([this] {
      while (!done_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        char query[512];
        pollfd readable{connection, POLLIN, 0};
        // A single read with a two-second wait; the reply is the same whatever the query asked.
        if (poll(&readable, 1, 2000) > 0 && read(connection, query, sizeof query) > 0) {
          static constexpr char kRecord[] = "NetRange: 198.51.100.0 - 198.51.100.255\n";
          [[maybe_unused]] const ssize_t wrote = write(connection, kRecord, sizeof kRecord - 1);
        }
        close(connection);
      }
    });
  }
}

WhoisStandIn::~WhoisStandIn() {
  done_ = true;
  for (std::thread& thread : threads_) thread.join();
  close(listener_);
}

}  // namespace orvelta::bench
