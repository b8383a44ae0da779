// The service host's own IPv4 and IPv6 addresses, which a public service refuses to ping: they
// can reach services bound to the host that the internet cannot. The interfaces' list is
// read at start, and read again after the kernel reports that an address came or went (a
// netlink route socket, drained on each question), so a lease renewed or an interface
// added is seen without a restart. An address no interface carries may still be the
// host's through a local route (a whole range routed to lo): for those the kernel is
// asked the route to the address, as `ip route get` does. Linux only; thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "format/ip_address.h"

namespace orvelta {

class HostAddresses {
 public:
  HostAddresses();
  ~HostAddresses();
  HostAddresses(const HostAddresses&) = delete;
  HostAddresses& operator=(const HostAddresses&) = delete;

  // True when `address` (network byte order) is one of this host's.
  bool Holds(std::uint32_t address);
  // Either family; a zone is not part of the address.
  bool Holds(const IpAddress& address);

 private:
  // Reads the list again when the kernel has reported a change since the last read, or
  // every time when no report socket could be opened.
  void RefreshIfChanged();

  std::mutex mutex_;
  int changes_ = -1;  // netlink socket told of address changes; -1 if none
  int queries_ = -1;  // netlink socket that asks the kernel for routes; -1 if none
  std::uint32_t sequence_ = 0;
  std::vector<IpAddress> addresses_;
};

}  // namespace orvelta
