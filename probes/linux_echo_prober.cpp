#include "probes/linux_echo_prober.h"

#include <linux/errqueue.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace orvelta {
namespace {

using Clock = std::chrono::steady_clock;

// Large enough for any ICMP error (at most 576 bytes) or echo reply we send for.
constexpr std::size_t kReceiveBufferSize = 4096;
// Room for the IP_RECVERR control message and its offender address.
constexpr std::size_t kControlBufferSize = 512;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

LinuxEchoProber::LinuxEchoProber(IcmpSocket socket)
    : socket_(std::move(socket)), buffer_(kReceiveBufferSize) {}

int LinuxEchoProber::SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                              const EchoOptions& options, EchoReply& reply,
                              std::chrono::milliseconds timeout) {
  IcmpSystemCalls& calls = socket_.calls();
  const EchoIdentity probe{socket_.identifier(), ++sequence_};

  if (socket_.kind() == IcmpSocketKind::kDatagram) DrainErrors();
  const int ttl = options.ttl;
  if (calls.SetSockOpt(socket_.fd(), SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0) return 0;

  const std::vector<std::uint8_t> request = BuildEchoRequest(probe, payload);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = destination;
  const Clock::time_point sent_at = Clock::now();
  ssize_t sent = -1;
  do {
    sent = calls.SendTo(socket_.fd(), request.data(), request.size(), 0,
                        reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (sent < 0 && errno == EINTR);
  // A probe that cannot leave (no route, a broadcast address) gets no answer.
  if (sent < 0) return 0;

  const Clock::time_point deadline = sent_at + timeout;
  while (true) {
    const int wait_ms = RemainingMs(deadline);
    if (wait_ms == 0) return 0;
    pollfd waiting{socket_.fd(), POLLIN, 0};
    const int ready = calls.Poll(&waiting, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;

    std::optional<Answer> answer;
    if ((waiting.revents & POLLERR) != 0 && socket_.kind() == IcmpSocketKind::kDatagram) {
      bool queue_empty = false;
      while (!answer && !queue_empty) answer = ReadError(probe, queue_empty);
    }
    if (!answer && (waiting.revents & POLLIN) != 0) answer = ReadAnswer(probe, destination);
    if ((waiting.revents & (POLLHUP | POLLNVAL)) != 0 && !answer) return 0;
    if (!answer) continue;

    reply.address = answer->icmp.sender;
    reply.round_trip_ms = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at).count());
    switch (answer->icmp.kind) {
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
    const std::size_t echoed = std::min(answer->echoed_data.size(), reply.data.size());
    std::copy_n(answer->echoed_data.begin(), echoed, reply.data.begin());
    reply.data_size = static_cast<std::uint16_t>(echoed);
    reply.options = options;
    return 1;
  }
}

void LinuxEchoProber::DrainErrors() {
  bool queue_empty = false;
  // Bounded: the queue holds at most a socket buffer's worth of errors.
  for (int i = 0; i < 1024 && !queue_empty; ++i) ReadError(EchoIdentity{}, queue_empty);
}

std::optional<LinuxEchoProber::Answer> LinuxEchoProber::ReadAnswer(EchoIdentity probe,
                                                                   std::uint32_t destination) {
  sockaddr_in from{};
  iovec data{buffer_.data(), buffer_.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  const ssize_t size = socket_.calls().RecvMsg(socket_.fd(), &message, MSG_DONTWAIT);
  if (size <= 0) return std::nullopt;
  const std::span<const std::uint8_t> received(
      buffer_.data(), std::min(static_cast<std::size_t>(size), buffer_.size()));

  if (socket_.kind() == IcmpSocketKind::kRaw) {
    const std::optional<IcmpAnswer> decoded = DecodeIpPacket(received, probe, destination);
    if (!decoded) return std::nullopt;
    const std::size_t ip_header_size = static_cast<std::size_t>(received[0] & 0x0F) * 4;
    return Answer{*decoded, received.subspan(ip_header_size + kIcmpHeaderSize)};
  }
  std::optional<IcmpAnswer> decoded = DecodeIcmpMessage(received, probe);
  if (!decoded || message.msg_namelen < sizeof from) return std::nullopt;
  decoded->sender = from.sin_addr.s_addr;
  return Answer{*decoded, received.subspan(kIcmpHeaderSize)};
}

std::optional<LinuxEchoProber::Answer> LinuxEchoProber::ReadError(EchoIdentity probe,
                                                                  bool& queue_empty) {
  sockaddr_in original_target{};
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
    size = socket_.calls().RecvMsg(socket_.fd(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  } while (size < 0 && errno == EINTR);
  if (size < 0) {
    queue_empty = true;
    return std::nullopt;
  }
  // The error carries our own echo request as it was quoted back to us.
  const std::span<const std::uint8_t> quoted(
      buffer_.data(), std::min(static_cast<std::size_t>(size), buffer_.size()));
  if (ReadEchoRequest(quoted) != probe) return std::nullopt;

  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_IP || header->cmsg_type != IP_RECVERR) continue;
    if (header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) continue;
    sock_extended_err error{};
    std::memcpy(&error, CMSG_DATA(header), sizeof error);
    if (error.ee_origin != SO_EE_ORIGIN_ICMP) continue;
    const std::optional<IcmpAnswerKind> kind = ErrorKind(error.ee_type);
    if (!kind) continue;
    // The router is the offender, stored right after the error record; msg_name holds
    // only where our probe was going.
    sockaddr_in offender{};
    std::memcpy(&offender, CMSG_DATA(header) + sizeof error, sizeof offender);
    if (offender.sin_family != AF_INET) continue;
    return Answer{IcmpAnswer{*kind, offender.sin_addr.s_addr}, {}};
  }
  return std::nullopt;
}

std::unique_ptr<LinuxEchoProber> LinuxEchoProberSource::OpenLinuxProber() {
  std::optional<IcmpSocket> socket = OpenIcmpSocket(calls_, preference_);
  if (!socket) {
    last_kind_.store(kNoneOpened);
    return nullptr;
  }
  last_kind_.store(static_cast<int>(socket->kind()));
  return std::make_unique<LinuxEchoProber>(std::move(*socket));
}

std::optional<IcmpSocketKind> LinuxEchoProberSource::LastOpenedKind() const {
  const int kind = last_kind_.load();
  if (kind == kNoneOpened) return std::nullopt;
  return static_cast<IcmpSocketKind>(kind);
}

}  // namespace orvelta
