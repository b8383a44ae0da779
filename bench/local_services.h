// Stand-ins for the ping and whois services on 127.0.0.1, for the benches that run the
// real orvelta-check against them.
//
// Every HTTP request is answered with a fixed page: a ping reply for the ping service's
// path, a whois record (padded to a chosen size) for anything else. A request about
// kStalledAddress is answered kStallSeconds late, on a thread of its own, so that the
// others go on meanwhile. Several threads answer, each one connection at a time: a 1 MiB
// page goes no faster than its client reads, and a batch of 1,024 clients must not queue
// behind one slow reader until their fetches time out.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvelta::bench {

inline constexpr char kStalledAddress[] = "203.0.113.99";
inline constexpr int kStallSeconds = 20;

class LocalServices {
 public:
  // `whois_page_bytes`: the size the whois record is padded to; 0 leaves it as it is.
  explicit LocalServices(std::size_t whois_page_bytes = 0);
  ~LocalServices();
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

  // The scheme, host and port to give orvelta-check for both services.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve();
  void Answer(int connection, const std::string& request) const;

  std::size_t whois_page_bytes_;
  std::mutex stalled_mutex_;
  std::vector<std::thread> stalled_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// A whois stand-in on 127.0.0.1 for the peers' pipeline: every query, one line over
// TCP, is answered with one fixed record and the connection closed.
class WhoisStandIn {
 public:
  WhoisStandIn();
  ~WhoisStandIn();
  WhoisStandIn(const WhoisStandIn&) = delete;
  WhoisStandIn& operator=(const WhoisStandIn&) = delete;
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

}  // namespace orvelta::bench
