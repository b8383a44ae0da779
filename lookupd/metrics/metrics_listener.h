// The metrics endpoint's own listener: GET /metrics answers the exposition text, on an
// address of its own so that the public listener never serves it. It runs on the
// service's I/O context and is bounded as the public one is, only tighter, since a
// scraper asks a few times a minute: a small header, one deadline for the whole
// exchange, one request per connection, and a few connections at once (more are closed
// at once).
//
// prometheus-cpp's own exposer would do this with an embedded web server and threads of
// its own, whose limits on header size, time and connections are its own; this one
// shares the bounds and the threads the service already has.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvelta {

inline constexpr std::size_t kMetricsHeaderBytes = 8 * 1024;
inline constexpr std::chrono::seconds kMetricsDeadline{5};
inline constexpr int kMaxMetricsConnections = 8;

class MetricsListener {
 public:
  // `exposition` is called on an I/O thread for each GET /metrics.
  MetricsListener(boost::asio::io_context& io, std::function<std::string()> exposition);
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // As LookupServer::Bind: the port bound, or 0.
  std::uint16_t Bind(const std::string& host, std::uint16_t port);
  // Accepts on every bound address until the I/O context stops.
  void Start();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvelta
