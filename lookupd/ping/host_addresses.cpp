#include "lookupd/ping/host_addresses.h"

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
#include <cstring>
#include <iterator>

namespace orvelta {
namespace {

std::vector<IpAddress> ReadAddresses() {
  std::vector<IpAddress> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto& ipv4 = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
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

int OpenRouteQueries() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  // The kernel answers at once; the bound only keeps a lost answer from holding a ping.
  const timeval patience{.tv_sec = 1, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

// What the kernel answers when asked the route to `address` (as `ip route get` does):
// true when the route is of type local, which is how a host owns an address that no
// interface carries (`ip route add local 198.51.100.0/24 dev lo`) as well as those that
// interfaces do. False on any failure: the interface list still holds.
bool RoutesLocally(int fd, std::uint32_t sequence, const IpAddress& address) {
  if (fd < 0) return false;
  std::array<std::uint8_t, 16> destination{};
  std::size_t destination_size = 4;
  if (address.IsIpv4()) {
    const std::uint32_t network_order = htonl(address.Ipv4Value());
    std::memcpy(destination.data(), &network_order, sizeof network_order);
  } else {
    destination = address.Ipv6Value();
    destination_size = destination.size();
  }
  constexpr std::size_t kRouteAt = NLMSG_HDRLEN;
  constexpr std::size_t kAttributeAt = kRouteAt + NLMSG_ALIGN(sizeof(rtmsg));
  std::array<std::uint8_t, kAttributeAt + RTA_SPACE(16)> request{};
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(kAttributeAt + RTA_LENGTH(destination_size));
  header.nlmsg_type = RTM_GETROUTE;
  header.nlmsg_flags = NLM_F_REQUEST;
  header.nlmsg_seq = sequence;
  rtmsg route{};
  route.rtm_family = address.IsIpv4() ? AF_INET : AF_INET6;
  route.rtm_dst_len = static_cast<unsigned char>(destination_size * 8);
  rtattr attribute{};
  attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(destination_size));
  attribute.rta_type = RTA_DST;
  std::memcpy(request.data(), &header, sizeof header);
  std::memcpy(request.data() + kRouteAt, &route, sizeof route);
  std::memcpy(request.data() + kAttributeAt, &attribute, sizeof attribute);
  std::memcpy(request.data() + kAttributeAt + RTA_LENGTH(0), destination.data(), destination_size);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, request.data(), header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
             sizeof kernel) < 0) {
    return false;
  }
  // An answer to an earlier question that timed out may come first; it is skipped.
  std::array<std::uint8_t, 8192> reply;
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t got = recv(fd, reply.data(), reply.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return false;
    nlmsghdr answer;
    std::memcpy(&answer, reply.data(), sizeof answer);
    if (answer.nlmsg_seq != sequence) continue;
    if (answer.nlmsg_type != RTM_NEWROUTE ||
        static_cast<std::size_t>(got) < kRouteAt + sizeof(rtmsg)) {
      return false;  // NLMSG_ERROR: no route at all, so not ours
    }
    rtmsg found;
    std::memcpy(&found, reply.data() + kRouteAt, sizeof found);
    return found.rtm_type == RTN_LOCAL;
  }
  return false;
}

}  // namespace

HostAddresses::HostAddresses()
    : changes_(OpenChangeReports()), queries_(OpenRouteQueries()), addresses_(ReadAddresses()) {}

HostAddresses::~HostAddresses() {
  if (changes_ >= 0) close(changes_);
  if (queries_ >= 0) close(queries_);
}

void HostAddresses::RefreshIfChanged() {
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
  return std::find(addresses_.begin(), addresses_.end(), bare) != addresses_.end() ||
         RoutesLocally(queries_, ++sequence_, bare);
}

}  // namespace orvelta
