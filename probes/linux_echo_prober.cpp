/*
 * Sends ICMP echo requests over an IcmpSocket and waits for the one matching answer, and hands out
 * probers that can draw on a pool of sockets opened in advance. A probe goes from SendEcho or
 * SendEchoTo into Exchange, which sets the TTL, sends through SendRequest and polls until the
 * deadline. It reads the normal queue with ReadAnswer and, on datagram sockets, the error queue
 * with ReadError. Both readers decode into the one reused buffer_, so an answer's echoed data must
 * be copied out before the next read. The source's pool is shared with each prober's give-back and
 * guarded by one mutex.
 */
#include "probes/linux_echo_prober.h"

#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "probes/icmp_error_queue.h"

namespace orvelta {
namespace {

using Clock = std::chrono::steady_clock;

// Large enough for any ICMP error (at most 576 bytes) or echo reply we send for.
constexpr std::size_t kReceiveBufferSize = 4096;
// Room for the IP_RECVERR / IPV6_RECVERR control message and its offender address.
constexpr std::size_t kControlBufferSize = 512;

// Rounds up so that a fraction of a millisecond left still waits: 2.3 ms left gives 3, and only a
// passed deadline gives 0, which the caller takes as a timeout.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The interface index a zone names: a number, or an interface name; 0 (none) for a
// name the system does not know, which then gets no answer.
std::uint32_t ZoneIndex(const std::string& zone) {
  if (zone.empty()) return 0;
  // Nine digits always fit 32 bits, since 999999999 is below 2^32; a longer number goes to
  // if_nametoindex like a name.
  if (zone.find_first_not_of("0123456789") == std::string::npos && zone.size() <= 9)
    return static_cast<std::uint32_t>(std::stoul(zone));
  return if_nametoindex(zone.c_str());
}

}  // namespace

LinuxEchoProber::LinuxEchoProber(IcmpSocket socket, GiveBack give_back,
                                 std::uint16_t first_sequence)
    : socket_(std::move(socket)),
      give_back_(std::move(give_back)),
      sequence_(first_sequence),
      buffer_(kReceiveBufferSize) {}

LinuxEchoProber::~LinuxEchoProber() {
  // A prober opened without a give-back lets socket_ close with it. A pooled one returns the
  // socket with sequence_, the last sequence it sent, which the next prober increments before its
  // first probe: a socket given back after sequence 3 next sends 4.
  if (give_back_) give_back_(std::move(socket_), sequence_);
}

int LinuxEchoProber::SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                              const EchoOptions& options, EchoReply& reply,
                              std::chrono::milliseconds timeout) {
  // A prober answers only for its socket's family; 0 means no answer.
  if (family() != AddressFamily::kIpv4) return 0;
  Answer answer{};
  return Exchange(Target{.ipv4 = destination}, payload, options, reply, answer, timeout);
}

int LinuxEchoProber::SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                                const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                                std::chrono::milliseconds timeout) {
  if (destination.Family() != family()) return 0;
  if (destination.IsIpv4())
    return EchoProber::SendEchoTo(destination, payload, options, reply, sender, timeout);
  Answer answer{};
  const Target target{.ipv6 = destination.Ipv6Value(), .scope = ZoneIndex(destination.Zone())};
  const int replies = Exchange(target, payload, options, reply, answer, timeout);
  // The sender is written only when there is an answer; otherwise it keeps whatever the caller
  // passed in.
  if (replies == 1) sender = IpAddress::Ipv6(answer.sender6);
  return replies;
}

int LinuxEchoProber::Exchange(const Target& target, std::span<const std::uint8_t> payload,
                              const EchoOptions& options, EchoReply& reply, Answer& answer,
                              std::chrono::milliseconds timeout) {
  IcmpSystemCalls& calls = socket_.calls();
  const bool ipv6 = family() == AddressFamily::kIpv6;
  // The pre-increment means the first probe on a fresh socket carries sequence 1.
  const EchoIdentity probe{socket_.identifier(), ++sequence_};

  // Only datagram sockets use the error queue; raw sockets receive router errors as ordinary ICMP
  // messages.
  if (socket_.kind() == IcmpSocketKind::kDatagram) DrainErrors();
  // The TTL, which IPv6 calls the hop limit.
  const int ttl = options.ttl;
  const int set =
      ipv6 ? calls.SetSockOpt(socket_.fd(), SOL_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl)
           : calls.SetSockOpt(socket_.fd(), SOL_IP, IP_TTL, &ttl, sizeof ttl);
  // A TTL the kernel refuses sends nothing and counts as no answer.
  if (set != 0) return 0;

  const std::vector<std::uint8_t> request =
      ipv6 ? BuildEcho6Request(probe, payload) : BuildEchoRequest(probe, payload);
  // The round trip is measured from just before the send, so it includes the send call itself.
  const Clock::time_point sent_at = Clock::now();
  // A probe that cannot leave (no route, a broadcast address) gets no answer.
  if (!SendRequest(target, request)) return 0;

  // The deadline runs from the send, not from each poll, so skipped messages never extend the
  // wait.
  const Clock::time_point deadline = sent_at + timeout;
  while (true) {
    const int wait_ms = RemainingMs(deadline);
    if (wait_ms == 0) return 0;
    pollfd waiting{socket_.fd(), POLLIN, 0};
    const int ready = calls.Poll(&waiting, 1, wait_ms);
    // An interrupted poll retries with the time that is left, recomputed at the top of the loop.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;

    std::optional<Answer> received;
    // On a datagram socket a router's error wakes poll with POLLERR. Errors that quote other
    // probes are read and dropped until one matches or the queue is empty.
    if ((waiting.revents & POLLERR) != 0 && socket_.kind() == IcmpSocketKind::kDatagram) {
      bool queue_empty = false;
      while (!received && !queue_empty) received = ReadError(probe, queue_empty);
    }
    // Only one normal message is read per wake-up; a non-matching one leads back to poll, which
    // reports any further queued data at once.
    if (!received && (waiting.revents & POLLIN) != 0) received = ReadAnswer(probe, target);
    // A hung-up or invalid descriptor would keep waking poll, so it ends the wait.
    if ((waiting.revents & (POLLHUP | POLLNVAL)) != 0 && !received) return 0;
    if (!received) continue;
    answer = *received;

    reply.address = answer.icmp.sender;
    reply.round_trip_ms = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at).count());
    switch (answer.icmp.kind) {
      case IcmpAnswerKind::kEchoReply:
        reply.status = kIcmpEchoReply;
        break;
      case IcmpAnswerKind::kTimeExceeded:
        reply.status = kIcmpTimeExceeded;
        break;
      case IcmpAnswerKind::kDestinationUnreachable:
        reply.status = kIcmpDestinationUnreachable;
        break;
    }
    // echoed_data points into buffer_ and is copied now. It is cut to the size of the caller's
    // reply.data, and it is empty for error-queue answers, which gives data_size 0.
    const std::size_t echoed = std::min(answer.echoed_data.size(), reply.data.size());
    std::copy_n(answer.echoed_data.begin(), echoed, reply.data.begin());
    reply.data_size = static_cast<std::uint16_t>(echoed);
    reply.options = options;
    return 1;
  }
}

bool LinuxEchoProber::SendRequest(const Target& target, const std::vector<std::uint8_t>& request) {
  // Zero-filled so that port, flow info and padding are all zero; the address is already in
  // network order.
  sockaddr_storage address{};
  socklen_t address_size = 0;
  if (family() == AddressFamily::kIpv6) {
    auto* to = reinterpret_cast<sockaddr_in6*>(&address);
    to->sin6_family = AF_INET6;
    std::memcpy(&to->sin6_addr, target.ipv6.data(), target.ipv6.size());
    to->sin6_scope_id = target.scope;
    address_size = sizeof(sockaddr_in6);
  } else {
    auto* to = reinterpret_cast<sockaddr_in*>(&address);
    to->sin_family = AF_INET;
    to->sin_addr.s_addr = target.ipv4;
    address_size = sizeof(sockaddr_in);
  }
  ssize_t sent = -1;
  // A send interrupted by a signal is repeated; any other failure, such as no route, ends the
  // probe.
  do {
    sent = socket_.calls().SendTo(socket_.fd(), request.data(), request.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), address_size);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0;
}

void LinuxEchoProber::DrainErrors() {
  bool queue_empty = false;
  // Bounded: the queue holds at most a socket buffer's worth of errors.
  for (int i = 0; i < 1024 && !queue_empty; ++i) ReadError(EchoIdentity{}, queue_empty);
}

std::optional<LinuxEchoProber::Answer> LinuxEchoProber::ReadAnswer(EchoIdentity probe,
                                                                   const Target& target) {
  sockaddr_storage from{};
  iovec data{buffer_.data(), buffer_.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  // MSG_DONTWAIT keeps this read from blocking when data poll reported is already gone.
  const ssize_t size = socket_.calls().RecvMsg(socket_.fd(), &message, MSG_DONTWAIT);
  if (size <= 0) return std::nullopt;
  const std::span<const std::uint8_t> received(
      buffer_.data(), std::min(static_cast<std::size_t>(size), buffer_.size()));

  if (family() == AddressFamily::kIpv6) {
    // Neither IPv6 kind hands over the IP header: the sender is the socket address.
    if (message.msg_namelen < sizeof(sockaddr_in6) || from.ss_family != AF_INET6)
      return std::nullopt;
    Ipv6Address sender{};
    std::memcpy(sender.data(), &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr,
                sender.size());
    const std::optional<IcmpAnswer> decoded =
        DecodeIcmp6Message(received, probe, sender, target.ipv6);
    if (!decoded) return std::nullopt;
    // The echoed data starts right after the ICMP header.
    return Answer{*decoded, sender, received.subspan(kIcmpHeaderSize)};
  }
  if (socket_.kind() == IcmpSocketKind::kRaw) {
    const std::optional<IcmpAnswer> decoded = DecodeIpPacket(received, probe, target.ipv4);
    if (!decoded) return std::nullopt;
    // The low nibble of the first byte counts 32-bit words: 0x45 gives 5 × 4 = 20 bytes, so the
    // echoed data starts after those 20 bytes plus the ICMP header.
    const std::size_t ip_header_size = static_cast<std::size_t>(received[0] & 0x0F) * 4;
    return Answer{*decoded, {}, received.subspan(ip_header_size + kIcmpHeaderSize)};
  }
  // A datagram IPv4 socket delivers the ICMP message without its IP header, so the sender comes
  // from the socket address instead.
  std::optional<IcmpAnswer> decoded = DecodeIcmpMessage(received, probe);
  if (!decoded || message.msg_namelen < sizeof(sockaddr_in)) return std::nullopt;
  decoded->sender = reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr;
  return Answer{*decoded, {}, received.subspan(kIcmpHeaderSize)};
}

std::optional<LinuxEchoProber::Answer> LinuxEchoProber::ReadError(EchoIdentity probe,
                                                                  bool& queue_empty) {
  sockaddr_storage original_target{};
  iovec data{buffer_.data(), buffer_.size()};
  alignas(cmsghdr) std::array<std::uint8_t, kControlBufferSize> control{};
  msghdr message{};
  message.msg_name = &original_target;
  message.msg_namelen = sizeof original_target;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t size = -1;
  do {
    // MSG_ERRQUEUE reads one queued error: its data is the request it quotes, and its control
    // messages carry the error itself.
    size = socket_.calls().RecvMsg(socket_.fd(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  } while (size < 0 && errno == EINTR);
  if (size < 0) {
    // Any failed read, EAGAIN included, marks the queue empty so that callers stop looping.
    queue_empty = true;
    return std::nullopt;
  }
  const bool ipv6 = family() == AddressFamily::kIpv6;
  // The error carries our own echo request as it was quoted back to us.
  const std::span<const std::uint8_t> quoted(
      buffer_.data(), std::min(static_cast<std::size_t>(size), buffer_.size()));
  // An error quoting another probe's identifier or sequence is consumed here and dropped, while
  // queue_empty stays false so that callers read on.
  if ((ipv6 ? ReadEcho6Request(quoted) : ReadEchoRequest(quoted)) != probe) return std::nullopt;

  const std::optional<QueuedError> error =
      ReadQueuedError(message, ipv6 ? AddressFamily::kIpv6 : AddressFamily::kIpv4);
  if (!error) return std::nullopt;
  // Errors carry no echoed data; the sender is filled in below from the router address.
  Answer answer{IcmpAnswer{error->kind, 0}, {}, {}};
  if (ipv6) {
    std::copy_n(error->router.bytes.begin(), answer.sender6.size(), answer.sender6.begin());
  } else {
    // The first four bytes of the router address become the IPv4 sender, in the byte order they
    // arrive in.
    std::memcpy(&answer.icmp.sender, error->router.bytes.data(), sizeof answer.icmp.sender);
  }
  return answer;
}

std::unique_ptr<LinuxEchoProber> LinuxEchoProberSource::OpenLinuxProber(AddressFamily family) {
  {
    // The lock covers only the pool; a fresh socket is opened after it is released.
    std::lock_guard held(pool_->lock);
    std::vector<Kept>& kept = pool_->For(family);
    if (!kept.empty()) {
      // The socket returned most recently goes out first.
      Kept taken = std::move(kept.back());
      kept.pop_back();
      last_kind_.store(static_cast<int>(taken.socket.kind()));
      // A weak hold: a prober that outlives its source closes its socket instead.
      std::weak_ptr<Pool> home = pool_;
      return std::make_unique<LinuxEchoProber>(
          std::move(taken.socket),
          [home, family](IcmpSocket socket, std::uint16_t next_sequence) {
            // When the pool is gone, the socket is dropped here and IcmpSocket's destructor closes
            // its descriptor.
            if (const std::shared_ptr<Pool> pool = home.lock()) {
              std::lock_guard again(pool->lock);
              pool->For(family).push_back(Kept{std::move(socket), next_sequence});
            }
          },
          taken.next_sequence);
    }
  }
  std::optional<IcmpSocket> socket = OpenIcmpSocket(calls_, preference_, family);
  if (!socket) {
    last_kind_.store(kNoneOpened);
    return nullptr;
  }
  last_kind_.store(static_cast<int>(socket->kind()));
  // A socket opened on demand has no give-back, so it closes with its prober, and it starts from
  // sequence 0.
  return std::make_unique<LinuxEchoProber>(std::move(*socket));
}

int LinuxEchoProberSource::KeepSockets(AddressFamily family, int count) {
  int opened = 0;
  for (; opened < count; ++opened) {
    // Opening happens outside the lock and only the push is guarded, so probers can give sockets
    // back meanwhile. The first failure stops the loop, and a count of 0 or less opens nothing.
    std::optional<IcmpSocket> socket = OpenIcmpSocket(calls_, preference_, family);
    if (!socket) break;
    std::lock_guard held(pool_->lock);
    pool_->For(family).push_back(Kept{std::move(*socket), 0});
  }
  return opened;
}

std::optional<IcmpSocketKind> LinuxEchoProberSource::LastOpenedKind() const {
  // The kind is stored as its enum value, with kNoneOpened meaning none; keeping it in one atomic
  // lets any thread read it.
  const int kind = last_kind_.load();
  if (kind == kNoneOpened) return std::nullopt;
  return static_cast<IcmpSocketKind>(kind);
}

}  // namespace orvelta
