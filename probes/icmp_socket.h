// An open ICMP socket and the way it was opened.
//
// The unprivileged datagram socket comes first; a raw socket is the fallback when the
// system refuses it. The kind travels with the descriptor because it decides three
// things: whether received packets start with an IP header, where routers' errors
// arrive (the error queue, or the normal queue as ICMP messages) and who picks the
// echo identifier (the kernel, or us). A socket serves one family, IPv4 or IPv6; both
// kinds exist for each, and the same net.ipv4.ping_group_range governs both datagram
// sockets.
#pragma once

#include <cstdint>
#include <optional>

#include "format/ip_address.h"
#include "probes/icmp_system_calls.h"

namespace orvelta {

enum class IcmpSocketKind { kDatagram, kRaw };

// Which sockets OpenIcmpSocket may try.
enum class IcmpSocketPreference { kDatagramFirst, kRawOnly };

// Owns one descriptor; move-only, closes it on destruction.
class IcmpSocket {
 public:
  IcmpSocket(int fd, IcmpSocketKind kind, std::uint16_t identifier, IcmpSystemCalls& calls,
             AddressFamily family = AddressFamily::kIpv4)
      : fd_(fd), kind_(kind), family_(family), identifier_(identifier), calls_(&calls) {}
  IcmpSocket(IcmpSocket&& other) noexcept;
  IcmpSocket& operator=(IcmpSocket&& other) noexcept;
  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;
  ~IcmpSocket() noexcept;

  int fd() const { return fd_; }
  IcmpSocketKind kind() const { return kind_; }
  AddressFamily family() const { return family_; }
  // The echo identifier every probe on this socket carries, host byte order.
  std::uint16_t identifier() const { return identifier_; }
  IcmpSystemCalls& calls() const { return *calls_; }
  // Gives the descriptor up without closing it.
  int Release() && noexcept;

 private:
  void Reset() noexcept;

  int fd_ = -1;
  IcmpSocketKind kind_ = IcmpSocketKind::kDatagram;
  AddressFamily family_ = AddressFamily::kIpv4;
  std::uint16_t identifier_ = 0;
  IcmpSystemCalls* calls_ = nullptr;
};

// A ready socket, or nullopt when neither kind can be had.
std::optional<IcmpSocket> OpenIcmpSocket(IcmpSystemCalls& calls, IcmpSocketPreference preference,
                                         AddressFamily family = AddressFamily::kIpv4);

}  // namespace orvelta
