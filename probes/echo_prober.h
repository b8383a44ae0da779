// One ICMP echo probe: the options it carries, the reply area it fills, and the
// interface behind which the platform sends it.
//
// SendEcho is the IPv4 probe. SendEchoTo takes either family; a prober serves the one
// family its source opened it for, and answers 0 for a destination of the other.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "format/ip_address.h"

namespace orvelta {

// IP options of one probe, 8 bytes. A trace keeps one and changes only the TTL.
struct EchoOptions {
  std::uint8_t ttl = 0;
  std::uint8_t type_of_service = 0;
  std::uint8_t flags = 0;
  std::uint8_t options_size = 0;
  std::uint32_t options_data = 0;
};
static_assert(sizeof(EchoOptions) == 8);

// The reply area, 288 bytes, reused for every probe of a trace and never cleared.
// Only `address` and `round_trip_ms` are read by the trace. An IPv6 answer leaves
// `address` 0 (the sender goes to SendEchoTo's `sender`) and gives `status` in the
// IPv4 numbering: 0 echo reply, 11 Time Exceeded, 3 Destination Unreachable.
struct EchoReply {
  std::uint32_t address = 0;  // who answered, network byte order
  std::uint32_t status = 0;
  std::int32_t round_trip_ms = 0;
  std::uint16_t data_size = 0;
  std::uint16_t reserved = 0;
  std::uint32_t data_offset = 0;
  EchoOptions options;
  std::array<std::uint8_t, 260> data{};
};
static_assert(sizeof(EchoReply) == 288);

inline constexpr std::chrono::milliseconds kEchoTimeout{2400};

// An open ICMP endpoint; it lives for one trace and closes when destroyed.
class EchoProber {
 public:
  virtual ~EchoProber() = default;
  // Sends one echo request to `destination` (network byte order) with options.ttl and
  // the payload, and waits up to `timeout` for the one reply that belongs to it: the
  // destination's echo reply, or a router's Time Exceeded or Destination Unreachable
  // quoting this very probe. Answers the number of replies stored in `reply` (0 or 1).
  virtual int SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                       const EchoOptions& options, EchoReply& reply,
                       std::chrono::milliseconds timeout) = 0;
  // How many times the last SendEcho sent its probe again because a router was
  // rate-limiting its answers; each resend waited its own full timeout.
  virtual int ResendsOfLastProbe() const { return 0; }
  // What became of the last probe's last silence in a batch, and why: "rate-limited:
  // ..." (sent again) or "silent: ..." (dropped for its own destination); "" when
  // nothing was judged.
  virtual std::string SilenceOfLastProbe() const { return {}; }
  // SendEcho for either family; on an answer `sender` is who answered. The default
  // serves IPv4 through SendEcho and has no IPv6.
  virtual int SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                         const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                         std::chrono::milliseconds timeout);
};

// Opens probers; nullptr when no ICMP endpoint can be had.
class EchoProberSource {
 public:
  virtual ~EchoProberSource() = default;
  virtual std::unique_ptr<EchoProber> OpenProber() = 0;
  // A prober for `family`; the default opens IPv4 ones only.
  virtual std::unique_ptr<EchoProber> OpenProberFor(AddressFamily family);
};

}  // namespace orvelta
