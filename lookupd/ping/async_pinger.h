// The ping endpoint's echoes, sent and awaited on the service's I/O threads, so that a
// ping waiting for its answer holds no thread: many pings share one ICMP socket per
// family (IPv4 and ICMPv6), datagram where the system allows it, raw otherwise.
//
// Answers must not be forgeable by whoever owns or watches a pinged address. Each echo
// carries a random 16-byte cookie at the start of its payload (as much of it as the
// size asked for holds) and a sequence drawn at random among those free on its socket
// (and on a raw socket an identifier drawn from the process's own few, which the kernel
// filter passes). A reply counts only when it comes from where the echo went and gives
// the cookie back; an error only when its quote names the echo and agrees with the
// cookie as far as it goes (icmp_answer_match.h). An error is held until the echo's
// deadline: a genuine reply within the time-out wins over it.
//
// Deadlines share one timer, woken per 10 ms tick, and end a bounded number of echoes a
// turn, so that thousands timing out together do not hold the I/O threads. At most
// `max_outstanding` echoes wait at once; the service's admission keeps below that.
// Everything runs on one strand of the given I/O context; its system calls go through
// `calls`.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "format/ip_address.h"
#include "lookupd/lookup_answer.h"
#include "lookupd/ping/ping_service.h"
#include "probes/icmp_packet.h"
#include "probes/icmp_socket.h"
#include "probes/icmp_system_calls.h"

namespace orvelta {

// What answered one echo.
struct EchoOutcome {
  IcmpAnswerKind kind = IcmpAnswerKind::kEchoReply;
  IpAddress sender;
  int round_trip_ms = 0;
};

class AsyncPinger {
 public:
  // Called once, on the pinger's strand: the answer, or nullopt when the echo timed out
  // or could not be sent.
  using EchoDone = std::function<void(std::optional<EchoOutcome>)>;
  using PingDone = std::function<void(LookupAnswer)>;

  AsyncPinger(boost::asio::io_context& io, int max_outstanding,
              std::chrono::milliseconds interval = kEchoInterval,
              IcmpSystemCalls& calls = RealIcmpSystemCalls());
  ~AsyncPinger();
  AsyncPinger(const AsyncPinger&) = delete;
  AsyncPinger& operator=(const AsyncPinger&) = delete;

  // Opens a socket for each family that can have one; false when neither can. Before the
  // I/O context runs.
  bool Open(IcmpSocketPreference preference = IcmpSocketPreference::kDatagramFirst);
  // What Open() has to say about a raw socket's receive buffer that the kernel granted
  // less of than asked (receive_buffer.h); empty when all was granted.
  const std::string& ReceiveBufferNotice() const;
  bool Serves(AddressFamily family) const;
  std::optional<IcmpSocketKind> Kind(AddressFamily family) const;

  // One echo of `payload_size` bytes with hop limit `ttl`, waited for up to `timeout`.
  void SendEcho(const IpAddress& destination, std::size_t payload_size, int ttl,
                std::chrono::milliseconds timeout, EchoDone done);

  // A whole ping as planned: its echoes one after another, at most one an interval, then
  // `done` with the page, on the pinger's strand. The plan must hold no answer yet.
  void Ping(PingPlan plan, PingDone done);

  // Echoes awaiting an answer now.
  std::size_t Outstanding() const;

  // Ends every wait at once without calling back; for a server that stops.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelta
