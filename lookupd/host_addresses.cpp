/*
 * Keeps a cached list of this host's interface addresses, read with getifaddrs, and answers
 * whether an address is among them. A netlink route socket subscribed to IPv4 and IPv6 address
 * changes tells Holds when to read the list again. Without that socket, every call reads it again.
 * Holds takes the mutex before refreshing, so the list and the socket are used by one thread at a
 * time.
 */
#include "lookupd/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>

namespace orvelta {
namespace {

std::vector<IpAddress> ReadAddresses() {
  std::vector<IpAddress> addresses;
  ifaddrs* list = nullptr;
  // On failure the list is empty, so Holds answers false for every address until the list is read
  // again.
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An entry's ifa_addr can be null; such entries are skipped.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto& ipv4 = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      // Kept in host order, the form Holds(uint32_t) converts its network-order argument to before
      // comparing.
      addresses.push_back(IpAddress::Ipv4(ntohl(ipv4.sin_addr.s_addr)));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto& ipv6 = *reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      Ipv6Bytes bytes{};
      std::copy(std::begin(ipv6.sin6_addr.s6_addr), std::end(ipv6.sin6_addr.s6_addr),
                bytes.begin());
      addresses.push_back(IpAddress::Ipv6(bytes));
    }
  }
  freeifaddrs(list);
  return addresses;
}

int OpenChangeReports() {
  // Nonblocking, so that draining it in RefreshIfChanged never waits.
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HostAddresses::HostAddresses() : changes_(OpenChangeReports()), addresses_(ReadAddresses()) {}

HostAddresses::~HostAddresses() {
  if (changes_ >= 0) close(changes_);
}

void HostAddresses::RefreshIfChanged() {
  // With no change socket there is no way to tell whether anything changed, so the list is read on
  // every call.
  bool changed = changes_ < 0;
  if (changes_ >= 0) {
    // Any message, or a lost one (ENOBUFS), means the list may differ; the content
    // does not matter since the whole list is read again.
    std::array<char, 4096> message;
    while (true) {
      const ssize_t got = recv(changes_, message.data(), message.size(), MSG_DONTWAIT);
      if (got > 0 || (got < 0 && errno == ENOBUFS)) {
        changed = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
  }
  if (changed) addresses_ = ReadAddresses();
}

bool HostAddresses::Holds(std::uint32_t address) { return Holds(IpAddress::Ipv4(ntohl(address))); }

bool HostAddresses::Holds(const IpAddress& address) {
  // A zone names the interface, not the address: fe80::1%eth0 is fe80::1.
  const IpAddress bare = address.IsIpv4() ? address : IpAddress::Ipv6(address.Ipv6Value());
  std::lock_guard lock(mutex_);
  RefreshIfChanged();
  return std::find(addresses_.begin(), addresses_.end(), bare) != addresses_.end();
}

}  // namespace orvelta
