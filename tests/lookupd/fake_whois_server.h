// A whois server on 127.0.0.1 for tests: it reads one query line per connection and
// answers with a fixed text, says nothing at all, or floods. Each connection is served
// on the server's one thread; everything closes when the object dies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvelta::testing {

class FakeWhoisServer {
 public:
  enum class Manner { kAnswer, kSilent, kFlood };

  // kFlood sends `reply` over and over until `flood_bytes` have gone or the peer closes.
  explicit FakeWhoisServer(std::string reply, Manner manner = Manner::kAnswer,
                           std::size_t flood_bytes = 0);
  ~FakeWhoisServer();
  FakeWhoisServer(const FakeWhoisServer&) = delete;
  FakeWhoisServer& operator=(const FakeWhoisServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:port", or "NAME=127.0.0.1:port" for a server list entry.
  std::string Entry(const std::string& name = "") const;
  // The query lines received so far, CRLF included.
  std::vector<std::string> Queries();

 private:
  void Run();
  void ServeOne(int connection);

  std::string reply_;
  Manner manner_;
  std::size_t flood_bytes_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe whose write end ends Run()
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> queries_;
  std::thread thread_;
};

}  // namespace orvelta::testing
