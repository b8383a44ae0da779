#include "probes/icmp_socket.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

#include "probes/icmp_answer_filter.h"
#include "probes/icmp_packet.h"

namespace orvelta {
namespace {

// The raw socket's receive buffer, in bytes: some hundreds of queued ICMP answers.
constexpr int kRawReceiveBufferBytes = 256 * 1024;

// Each raw socket picks its own identifier: raw sockets see every ICMP message on the
// host, so probes of concurrent traces (and other programs' pings) must not look alike.
std::uint16_t NextRawIdentifier() {
  static std::atomic<std::uint16_t> next{[] {
    std::random_device random;
    return static_cast<std::uint16_t>(random());
  }()};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// On failure `error` keeps the errno of the call that failed (closing the half-made
// socket must not overwrite it).
std::optional<IcmpSocket> OpenDatagram(IcmpSystemCalls& calls, int& error) {
  const int fd = calls.Socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  IcmpSocket socket(fd, IcmpSocketKind::kDatagram, 0, calls);
  // Without IP_RECVERR a router's Time Exceeded only sets a pending socket error; with
  // it, the error and the router's address wait in the error queue for us to read.
  const int on = 1;
  if (calls.SetSockOpt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) {
    error = errno;
    return std::nullopt;
  }
  // Binding to port 0 makes the kernel choose the echo identifier now, so every probe
  // and every decoded answer uses the one the kernel will put on the wire.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  socklen_t size = sizeof local;
  if (calls.Bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      calls.GetSockName(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    error = errno;
    return std::nullopt;
  }
  return IcmpSocket(std::move(socket).Release(), IcmpSocketKind::kDatagram, ntohs(local.sin_port),
                    calls);
}

// As OpenDatagram, for ICMPv6: the identifier is again the port the kernel binds.
std::optional<IcmpSocket> OpenDatagram6(IcmpSystemCalls& calls, int& error) {
  const int fd = calls.Socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  IcmpSocket socket(fd, IcmpSocketKind::kDatagram, 0, calls, AddressFamily::kIpv6);
  const int on = 1;
  if (calls.SetSockOpt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on) != 0) {
    error = errno;
    return std::nullopt;
  }
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  socklen_t size = sizeof local;
  if (calls.Bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      calls.GetSockName(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    error = errno;
    return std::nullopt;
  }
  return IcmpSocket(std::move(socket).Release(), IcmpSocketKind::kDatagram, ntohs(local.sin6_port),
                    calls, AddressFamily::kIpv6);
}

// Room for a burst of answers (and, where a filter was refused, of other traffic) on a
// raw socket while the trace is between reads. Beyond net.core.rmem_max only a process
// with CAP_NET_ADMIN may go; the plain request is clamped to that maximum.
void GrowReceiveBuffer(IcmpSystemCalls& calls, int fd) {
  const int receive_buffer = kRawReceiveBufferBytes;
  if (calls.SetSockOpt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer, sizeof receive_buffer) != 0)
    calls.SetSockOpt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
}

// The kernel computes the ICMPv6 checksum on every raw ICMPv6 socket (it covers a
// pseudo-header with our source address, which only the kernel picks), so nothing
// here asks for it.
std::optional<IcmpSocket> OpenRaw6(IcmpSystemCalls& calls) {
  const int fd = calls.Socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (fd < 0) return std::nullopt;
  IcmpSocket socket(fd, IcmpSocketKind::kRaw, NextRawIdentifier(), calls, AddressFamily::kIpv6);
  // Only the three answer types; neighbour discovery and everyone's echo requests
  // would otherwise queue up for nothing. Best effort, as on IPv4: the decoder checks
  // every message either way.
  icmp6_filter filter{};
  ICMP6_FILTER_SETBLOCKALL(&filter);
  ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
  ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
  ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
  calls.SetSockOpt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  GrowReceiveBuffer(calls, fd);
  return socket;
}

std::optional<IcmpSocket> OpenRaw(IcmpSystemCalls& calls) {
  const int fd = calls.Socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return std::nullopt;
  IcmpSocket socket(fd, IcmpSocketKind::kRaw, NextRawIdentifier(), calls);
  // Let only the three answer types through; everyone's echo requests (ours included,
  // on loopback) would otherwise queue up for nothing. A failure only costs filtering.
  icmp_filter filter{};
  filter.data =
      ~((1u << kIcmpEchoReply) | (1u << kIcmpDestinationUnreachable) | (1u << kIcmpTimeExceeded));
  calls.SetSockOpt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  // Narrower still: only answers to this socket's own probes get queued, so another
  // program's ping flood cannot push ours out. Also best effort; the decoder checks
  // every packet either way.
  AttachEchoAnswerFilter(calls, fd, socket.identifier());
  GrowReceiveBuffer(calls, fd);
  return socket;
}

}  // namespace

IcmpSocket::IcmpSocket(IcmpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      kind_(other.kind_),
      family_(other.family_),
      identifier_(other.identifier_),
      calls_(other.calls_) {}

IcmpSocket& IcmpSocket::operator=(IcmpSocket&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    kind_ = other.kind_;
    family_ = other.family_;
    identifier_ = other.identifier_;
    calls_ = other.calls_;
  }
  return *this;
}

IcmpSocket::~IcmpSocket() noexcept { Reset(); }

int IcmpSocket::Release() && noexcept { return std::exchange(fd_, -1); }

void IcmpSocket::Reset() noexcept {
  if (fd_ >= 0 && calls_ != nullptr) calls_->Close(fd_);
  fd_ = -1;
}

std::optional<IcmpSocket> OpenIcmpSocket(IcmpSystemCalls& calls, IcmpSocketPreference preference,
                                         AddressFamily family) {
  const bool ipv6 = family == AddressFamily::kIpv6;
  if (preference == IcmpSocketPreference::kDatagramFirst) {
    int reason = 0;
    std::optional<IcmpSocket> datagram =
        ipv6 ? OpenDatagram6(calls, reason) : OpenDatagram(calls, reason);
    if (datagram) return datagram;
    // EACCES: our group is outside net.ipv4.ping_group_range (the default "1 0" lets
    //   no one in). EPERM: a security module or seccomp filter forbids the socket.
    // EPROTONOSUPPORT: the kernel was built without ICMP datagram sockets.
    // A raw socket may still be allowed (root or CAP_NET_RAW); any other error is a
    // real failure that a raw socket would share.
    if (reason != EACCES && reason != EPERM && reason != EPROTONOSUPPORT) return std::nullopt;
  }
  return ipv6 ? OpenRaw6(calls) : OpenRaw(calls);
}

}  // namespace orvelta
