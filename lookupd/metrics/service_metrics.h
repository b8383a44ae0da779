// The service's own counts for Prometheus: requests by endpoint and status and how long
// they took, pings outstanding and how they ended, whois queries by server and outcome,
// answers shared from the cache, admission refusals by reason, the client table's size
// and the log lines left out. Kept in a prometheus-cpp registry, whose counters are
// atomics; every series an event can touch is made once, at construction, so that
// counting on the request path builds no label strings and takes no lock but the
// histogram's. Exposition() writes the text a scraper reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lookupd/whois/whois_transport.h"

namespace orvelta {

inline constexpr char kMetricsPath[] = "/metrics";
// What the exposition is served as: the text format, version 0.0.4.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The outcomes the request log writes for a request refused at admission (429 and 503).
inline constexpr std::string_view kRefusalReasons[] = {"rate-limited", "client-busy", "busy",
                                                       "client-connections", "connections"};

class ServiceMetrics {
 public:
  // `whois_servers`: the names of every server the service may ask (the root and the
  // allow-list); only these are counted, so a registry's answer cannot add series.
  explicit ServiceMetrics(const std::vector<std::string>& whois_servers);
  ~ServiceMetrics();
  ServiceMetrics(const ServiceMetrics&) = delete;
  ServiceMetrics& operator=(const ServiceMetrics&) = delete;

  // A request answered or refused, as the request log has it: its path (any text a
  // client sent; counted as "other" unless it is one of ours), status, outcome and time.
  // Counts the refusals and the ping outcomes among them too.
  void RequestFinished(std::string_view path, int status, std::string_view outcome,
                       std::chrono::steady_clock::duration elapsed);

  // A ping admitted to be sent, and the same ping answered.
  void PingStarted();
  void PingEnded();

  // One exchange with a whois server, by its name.
  void WhoisQuery(const std::string& server, WhoisExchange::Status status);
  // A whois answer taken from the cache, or shared with a request already asking.
  void WhoisCacheHit();
  void WhoisMerged();

  // Log lines counted into a summary line, and those left out for the log's cap or for
  // a reader too slow.
  void LogLinesLeftOut(std::size_t summarised, std::size_t dropped);

  // Clients in the rate limiter's table; set when scraped.
  void SetClientTableSize(std::size_t clients);

  // Everything in the Prometheus text format.
  std::string Exposition() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelta
