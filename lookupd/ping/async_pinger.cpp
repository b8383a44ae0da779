#include "lookupd/ping/async_pinger.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lookupd/ping/receive_buffer.h"
#include "probes/icmp_system_calls.h"
#include "wire/service_contract.h"

namespace orvelta {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kIcmp6EchoRequest = 128;
constexpr std::uint8_t kIcmp6EchoReply = 129;
constexpr std::uint8_t kIcmp6DestinationUnreachable = 1;
constexpr std::uint8_t kIcmp6TimeExceeded = 3;
constexpr std::size_t kIpv6HeaderSize = 40;         // bytes
constexpr std::size_t kIpv6DestinationOffset = 24;  // in the IPv6 header
constexpr std::uint8_t kIpProtocolIcmp6 = 58;

// Large enough for any ICMP error or echo reply we send for (at most 1,024 bytes of data).
constexpr std::size_t kReceiveBufferSize = 4096;
constexpr std::size_t kControlBufferSize = 512;
// Messages read per wake-up before the strand lets other work in; more are read next turn.
constexpr int kReadsPerTurn = 256;
// The raw socket's receive buffer (bytes): the answers of thousands of pings at once.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

// Asks for `bytes` of receive buffer and answers what the kernel granted: half of what it
// reports, since it doubles the figure asked to allow for its own bookkeeping.
int RequestReceiveBuffer(int fd, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int reported = 0;
  socklen_t size = sizeof reported;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &size) != 0) return 0;
  return reported / 2;
}

std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::uint16_t RandomIdentifier() {
  std::random_device random;
  return static_cast<std::uint16_t>(random());
}

std::optional<IcmpAnswerKind> Icmp6ErrorKind(std::uint8_t type) {
  if (type == kIcmp6TimeExceeded) return IcmpAnswerKind::kTimeExceeded;
  if (type == kIcmp6DestinationUnreachable) return IcmpAnswerKind::kDestinationUnreachable;
  return std::nullopt;
}

// The echo request an ICMP error quotes, when the quoted IPv4 packet is ours to read:
// the sequence it carries (the whole packet is checked by DecodeIpPacket after).
std::optional<EchoIdentity> QuotedIpv4Echo(std::span<const std::uint8_t> icmp) {
  if (icmp.size() < kIcmpHeaderSize + kIpv4MinHeaderSize) return std::nullopt;
  const std::span<const std::uint8_t> quoted = icmp.subspan(kIcmpHeaderSize);
  const std::size_t header_size = static_cast<std::size_t>(quoted[0] & 0x0F) * 4;
  if (header_size < kIpv4MinHeaderSize || header_size > quoted.size()) return std::nullopt;
  return ReadEchoRequest(quoted.subspan(header_size));
}

// The interface index of a link-local address's zone ("eth0" or "2"); 0 when unknown.
std::uint32_t ZoneIndex(const std::string& zone) {
  if (zone.empty()) return 0;
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  if (auto [stop, error] = std::from_chars(zone.data(), end, index);
      error == std::errc{} && stop == end) {
    return index;
  }
  return ::if_nametoindex(zone.c_str());
}

}  // namespace

struct AsyncPinger::Impl {
  struct Pending {
    Pending(net::strand<net::io_context::executor_type>& strand, std::uint64_t number, IpAddress to,
            EchoDone then)
        : serial(number),
          destination(std::move(to)),
          sent_at(Clock::now()),
          done(std::move(then)),
          timer(strand) {}
    std::uint64_t serial;  // tells a reused sequence's echoes apart
    IpAddress destination;
    Clock::time_point sent_at;
    EchoDone done;
    net::steady_timer timer;
  };

  // One family's socket and the echoes waiting on it, by sequence.
  struct Channel {
    explicit Channel(net::io_context& io) : descriptor(io) {}
    AddressFamily family = AddressFamily::kIpv4;
    IcmpSocketKind kind = IcmpSocketKind::kDatagram;
    std::uint16_t identifier = 0;
    net::posix::stream_descriptor descriptor;
    bool open = false;
    std::uint16_t next_sequence = 0;
    int hops = -1;  // the hop limit the socket is set to
    std::unordered_map<std::uint16_t, std::unique_ptr<Pending>> pending;
  };

  Impl(net::io_context& context, int most, std::chrono::milliseconds gap)
      : io(context),
        strand(net::make_strand(context)),
        max_outstanding(static_cast<std::size_t>(std::max(1, most))),
        interval(gap),
        ipv4(context),
        ipv6(context),
        buffer(kReceiveBufferSize) {}

  Channel& ChannelFor(AddressFamily family) { return family == AddressFamily::kIpv4 ? ipv4 : ipv6; }

  void Start(Channel& channel) {
    if (!channel.open) return;
    Arm(channel);
    Drain(channel);
  }

  // The descriptor reports readiness by edges: the next wait is armed before reading, so
  // that an answer arriving while the queue is read wakes it.
  void Arm(Channel& channel) {
    channel.descriptor.async_wait(
        net::posix::descriptor_base::wait_read,
        net::bind_executor(strand, [this, &channel](boost::system::error_code error) {
          if (error == net::error::operation_aborted || closed) return;
          Arm(channel);
          Drain(channel);
        }));
  }

  void Drain(Channel& channel) {
    for (int read = 0; read < kReadsPerTurn; ++read) {
      bool got = false;
      if (channel.kind == IcmpSocketKind::kDatagram) got = ReadError(channel);
      got = ReadMessage(channel) || got;
      if (!got) return;
    }
    // Still more queued, and no new edge will come for it.
    net::post(strand, [this, &channel] {
      if (!closed) Drain(channel);
    });
  }

  // Reads one message of the normal queue; false when it was empty.
  bool ReadMessage(Channel& channel) {
    sockaddr_storage from{};
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    const ssize_t size = ::recvmsg(channel.descriptor.native_handle(), &message, MSG_DONTWAIT);
    if (size < 0) {
      // A pending socket error is reported once, then the queue reads on.
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    const std::span<const std::uint8_t> received(
        buffer.data(), std::min(static_cast<std::size_t>(size), buffer.size()));
    if (channel.family == AddressFamily::kIpv4) {
      OnIpv4Message(channel, received, from);
    } else {
      OnIpv6Message(channel, received, from);
    }
    return true;
  }

  void OnIpv4Message(Channel& channel, std::span<const std::uint8_t> received,
                     const sockaddr_storage& from) {
    if (channel.kind == IcmpSocketKind::kDatagram) {
      if (from.ss_family != AF_INET || received.size() < kIcmpHeaderSize) return;
      const auto& sender = reinterpret_cast<const sockaddr_in&>(from);
      const EchoIdentity probe{ReadBigEndian16(received, 4), ReadBigEndian16(received, 6)};
      const std::optional<IcmpAnswer> answer = DecodeIcmpMessage(received, probe);
      if (!answer) return;
      Complete(channel, probe.sequence, IpAddress::Ipv4(ntohl(sender.sin_addr.s_addr)),
               answer->kind, /*check_destination=*/true);
      return;
    }
    if (received.size() < kIpv4MinHeaderSize) return;
    const std::size_t header_size = static_cast<std::size_t>(received[0] & 0x0F) * 4;
    if (header_size < kIpv4MinHeaderSize || header_size + kIcmpHeaderSize > received.size()) return;
    const std::span<const std::uint8_t> icmp = received.subspan(header_size);
    std::optional<EchoIdentity> probe;
    if (icmp[0] == kIcmpEchoReply) {
      probe = EchoIdentity{ReadBigEndian16(icmp, 4), ReadBigEndian16(icmp, 6)};
    } else {
      probe = QuotedIpv4Echo(icmp);
    }
    if (!probe || probe->identifier != channel.identifier) return;
    const auto found = channel.pending.find(probe->sequence);
    if (found == channel.pending.end()) return;
    const std::optional<IcmpAnswer> answer =
        DecodeIpPacket(received, *probe, htonl(found->second->destination.Ipv4Value()));
    if (!answer) return;
    Complete(channel, probe->sequence, IpAddress::Ipv4(ntohl(answer->sender)), answer->kind,
             /*check_destination=*/false);
  }

  void OnIpv6Message(Channel& channel, std::span<const std::uint8_t> icmp,
                     const sockaddr_storage& from) {
    if (from.ss_family != AF_INET6 || icmp.size() < kIcmpHeaderSize) return;
    Ipv6Bytes sender_bytes{};
    std::memcpy(sender_bytes.data(), &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, 16);
    const IpAddress sender = IpAddress::Ipv6(sender_bytes);
    if (icmp[0] == kIcmp6EchoReply) {
      if (channel.kind == IcmpSocketKind::kRaw && ReadBigEndian16(icmp, 4) != channel.identifier)
        return;
      Complete(channel, ReadBigEndian16(icmp, 6), sender, IcmpAnswerKind::kEchoReply,
               /*check_destination=*/true);
      return;
    }
    // Only a raw socket sees routers' errors here: the quoted IPv6 header, then our echo.
    const std::optional<IcmpAnswerKind> kind = Icmp6ErrorKind(icmp[0]);
    const std::span<const std::uint8_t> quoted = icmp.subspan(kIcmpHeaderSize);
    if (!kind || quoted.size() < kIpv6HeaderSize + kIcmpHeaderSize) return;
    if ((quoted[0] >> 4) != 6 || quoted[6] != kIpProtocolIcmp6) return;
    const std::span<const std::uint8_t> echo = quoted.subspan(kIpv6HeaderSize);
    if (echo[0] != kIcmp6EchoRequest || ReadBigEndian16(echo, 4) != channel.identifier) return;
    const auto found = channel.pending.find(ReadBigEndian16(echo, 6));
    if (found == channel.pending.end()) return;
    const Ipv6Bytes& destination = found->second->destination.Ipv6Value();
    if (!std::equal(destination.begin(), destination.end(),
                    quoted.begin() + kIpv6DestinationOffset))
      return;
    Complete(channel, found->first, sender, *kind, /*check_destination=*/false);
  }

  // Reads one error of a datagram socket's error queue (a router's report about one of
  // our echoes, which it quotes); false when the queue was empty.
  bool ReadError(Channel& channel) {
    sockaddr_storage target{};
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<std::uint8_t, kControlBufferSize> control{};
    msghdr message{};
    message.msg_name = &target;
    message.msg_namelen = sizeof target;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t size =
        ::recvmsg(channel.descriptor.native_handle(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (size < 0) return false;
    const std::span<const std::uint8_t> quoted(
        buffer.data(), std::min(static_cast<std::size_t>(size), buffer.size()));
    const bool over_ipv4 = channel.family == AddressFamily::kIpv4;
    if (quoted.size() < kIcmpHeaderSize ||
        quoted[0] != (over_ipv4 ? kIcmpEchoRequest : kIcmp6EchoRequest))
      return true;
    const std::uint16_t sequence = ReadBigEndian16(quoted, 6);
    const auto found = channel.pending.find(sequence);
    if (found == channel.pending.end() || !SameAddress(found->second->destination, target)) {
      return true;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      const bool matches =
          over_ipv4 ? header->cmsg_level == SOL_IP && header->cmsg_type == IP_RECVERR
                    : header->cmsg_level == SOL_IPV6 && header->cmsg_type == IPV6_RECVERR;
      if (!matches) continue;
      const std::size_t offender_size = over_ipv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      if (header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + offender_size)) continue;
      sock_extended_err error{};
      std::memcpy(&error, CMSG_DATA(header), sizeof error);
      if (error.ee_origin != (over_ipv4 ? SO_EE_ORIGIN_ICMP : SO_EE_ORIGIN_ICMP6)) continue;
      const std::optional<IcmpAnswerKind> kind =
          over_ipv4 ? ErrorKind(error.ee_type) : Icmp6ErrorKind(error.ee_type);
      if (!kind) continue;
      // The router is the offender, stored right after the error record.
      sockaddr_storage offender{};
      std::memcpy(&offender, CMSG_DATA(header) + sizeof error, offender_size);
      std::optional<IpAddress> router = AddressOf(offender);
      if (!router) continue;
      Complete(channel, sequence, *router, *kind, /*check_destination=*/false);
      break;
    }
    return true;
  }

  static std::optional<IpAddress> AddressOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
      return IpAddress::Ipv4(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
    }
    if (address.ss_family == AF_INET6) {
      Ipv6Bytes bytes{};
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
      return IpAddress::Ipv6(bytes);
    }
    return std::nullopt;
  }

  // The address without its zone, which the kernel does not hand back.
  static bool SameAddress(const IpAddress& expected, const IpAddress& got) {
    if (expected.Family() != got.Family()) return false;
    return expected.IsIpv4() ? expected.Ipv4Value() == got.Ipv4Value()
                             : expected.Ipv6Value() == got.Ipv6Value();
  }
  static bool SameAddress(const IpAddress& expected, const sockaddr_storage& got) {
    const std::optional<IpAddress> address = AddressOf(got);
    return address && SameAddress(expected, *address);
  }

  // The echo `sequence` is answered by `sender`; an echo reply must come from where the
  // echo went, which a datagram socket has not checked for us.
  void Complete(Channel& channel, std::uint16_t sequence, const IpAddress& sender,
                IcmpAnswerKind kind, bool check_destination) {
    const auto found = channel.pending.find(sequence);
    if (found == channel.pending.end()) return;
    if (check_destination && !SameAddress(found->second->destination, sender)) return;
    std::unique_ptr<Pending> pending = std::move(found->second);
    channel.pending.erase(found);
    --outstanding;
    pending->timer.cancel();
    const auto round_trip =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pending->sent_at);
    pending->done(EchoOutcome{kind, sender, static_cast<int>(round_trip.count())});
  }

  void TimeOut(Channel& channel, std::uint16_t sequence, std::uint64_t serial) {
    const auto found = channel.pending.find(sequence);
    if (found == channel.pending.end() || found->second->serial != serial) return;
    std::unique_ptr<Pending> pending = std::move(found->second);
    channel.pending.erase(found);
    --outstanding;
    pending->done(std::nullopt);
  }

  // On the strand.
  void Send(const IpAddress& destination, std::size_t payload_size, int ttl,
            std::chrono::milliseconds timeout, EchoDone done) {
    Channel& channel = ChannelFor(destination.Family());
    if (closed || !channel.open || outstanding.load() >= max_outstanding) {
      return Later(std::move(done));
    }
    std::uint16_t sequence = channel.next_sequence;
    do {
      ++sequence;
    } while (channel.pending.contains(sequence));
    channel.next_sequence = sequence;

    const std::vector<std::uint8_t> payload(payload_size, kPayloadByte);
    std::vector<std::uint8_t> request = BuildEchoRequest({channel.identifier, sequence}, payload);
    const int fd = channel.descriptor.native_handle();
    sockaddr_storage target{};
    socklen_t target_size = 0;
    if (destination.IsIpv4()) {
      if (ttl != channel.hops && ::setsockopt(fd, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        return Later(std::move(done));
      }
      auto& to = reinterpret_cast<sockaddr_in&>(target);
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(destination.Ipv4Value());
      target_size = sizeof to;
    } else {
      if (ttl != channel.hops &&
          ::setsockopt(fd, SOL_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) != 0) {
        return Later(std::move(done));
      }
      // The same message as ICMPv6; the kernel sums it over the IPv6 pseudo-header.
      request[0] = kIcmp6EchoRequest;
      request[2] = request[3] = 0;
      auto& to = reinterpret_cast<sockaddr_in6&>(target);
      to.sin6_family = AF_INET6;
      std::memcpy(&to.sin6_addr, destination.Ipv6Value().data(), 16);
      to.sin6_scope_id = ZoneIndex(destination.Zone());
      target_size = sizeof to;
    }
    channel.hops = ttl;
    auto pending = std::make_unique<Pending>(strand, ++serials, destination, std::move(done));
    ssize_t sent = -1;
    for (int attempt = 0; attempt < 3 && sent < 0; ++attempt) {
      sent = ::sendto(fd, request.data(), request.size(), MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&target), target_size);
      // A router's report for another ping can leave an error pending on the socket,
      // which this send then returns; it is read from the queue and the send tried again.
      if (sent < 0 && errno != EINTR && channel.kind == IcmpSocketKind::kDatagram) {
        ReadError(channel);
      }
    }
    // An echo that cannot leave (no route, a full send buffer) gets no answer.
    if (sent < 0) return Later(std::move(pending->done));
    pending->timer.expires_after(timeout);
    pending->timer.async_wait(
        [this, &channel, sequence, serial = pending->serial](boost::system::error_code error) {
          if (!error && !closed) TimeOut(channel, sequence, serial);
        });
    channel.pending.emplace(sequence, std::move(pending));
    ++outstanding;
  }

  // Calls back outside the caller's own stack, as every other answer is.
  void Later(EchoDone done) {
    net::post(strand, [done = std::move(done)] { done(std::nullopt); });
  }

  struct Run {
    Run(net::strand<net::io_context::executor_type>& strand, PingPlan given, PingDone then)
        : plan(std::move(given)), page(plan.heading), done(std::move(then)), pause(strand) {}
    PingPlan plan;
    std::string page;
    int sent = 0;
    bool any_reply = false;
    PingDone done;
    net::steady_timer pause;
    Clock::time_point started;
  };

  void Next(std::shared_ptr<Run> run) {
    run->started = Clock::now();
    const PingRequest& request = run->plan.request;
    Send(run->plan.destination, static_cast<std::size_t>(request.size), request.ttl,
         request.timeout, [this, run](std::optional<EchoOutcome> outcome) mutable {
           const PingRequest& asked = run->plan.request;
           if (outcome) {
             run->page += EchoLine(outcome->kind, outcome->sender.ToText(), outcome->round_trip_ms,
                                   asked.ttl, asked.size);
             run->any_reply = run->any_reply || outcome->kind == IcmpAnswerKind::kEchoReply;
           } else {
             run->page += kTimedOutLine;
           }
           if (++run->sent >= asked.count) {
             Run& finished = *run;
             finished.done(LookupAnswer{kHttpOk, std::move(finished.page),
                                        finished.any_reply ? "reply" : "no-reply"});
             return;
           }
           const auto spent = Clock::now() - run->started;
           if (spent >= interval) return Next(std::move(run));
           run->pause.expires_after(interval - spent);
           run->pause.async_wait([this, run](boost::system::error_code error) mutable {
             if (!error && !closed) Next(std::move(run));
           });
         });
  }

  void Close() {
    closed = true;
    for (Channel* channel : {&ipv4, &ipv6}) {
      boost::system::error_code ignored;
      channel->descriptor.close(ignored);
      channel->open = false;
      outstanding -= channel->pending.size();
      channel->pending.clear();
    }
  }

  net::io_context& io;
  net::strand<net::io_context::executor_type> strand;
  const std::size_t max_outstanding;
  const std::chrono::milliseconds interval;
  Channel ipv4;
  Channel ipv6;
  std::vector<std::uint8_t> buffer;  // one message at a time, on the strand
  std::uint64_t serials = 0;
  std::atomic<std::size_t> outstanding{0};
  std::atomic<bool> closed{false};
  std::string receive_buffer_notice;  // set by Open()
};

AsyncPinger::AsyncPinger(net::io_context& io, int max_outstanding,
                         std::chrono::milliseconds interval)
    : impl_(std::make_unique<Impl>(io, max_outstanding, interval)) {}

AsyncPinger::~AsyncPinger() { impl_->Close(); }

bool AsyncPinger::Open(IcmpSocketPreference preference) {
  auto adopt = [&](Impl::Channel& channel, AddressFamily family, int fd, IcmpSocketKind kind,
                   std::uint16_t identifier) {
    boost::system::error_code error;
    channel.descriptor.assign(fd, error);
    if (error) {
      ::close(fd);
      return;
    }
    channel.descriptor.non_blocking(true, error);
    if (kind == IcmpSocketKind::kRaw) {
      // Room for a burst of answers while the strand is busy; beyond net.core.rmem_max
      // only with CAP_NET_ADMIN, else clamped to it without a word, so what was granted
      // is read back and told.
      impl_->receive_buffer_notice += orvelta::ReceiveBufferNotice(
          family == AddressFamily::kIpv4 ? "raw ICMP socket" : "raw ICMPv6 socket",
          kReceiveBufferBytes, RequestReceiveBuffer(fd, kReceiveBufferBytes));
    }
    channel.family = family;
    channel.kind = kind;
    channel.identifier = identifier;
    channel.open = true;
    channel.next_sequence = RandomIdentifier();
  };
  for (const AddressFamily family : {AddressFamily::kIpv4, AddressFamily::kIpv6}) {
    std::optional<IcmpSocket> socket = OpenIcmpSocket(RealIcmpSystemCalls(), preference, family);
    if (!socket) continue;
    const IcmpSocketKind kind = socket->kind();
    const std::uint16_t identifier = socket->identifier();
    adopt(family == AddressFamily::kIpv4 ? impl_->ipv4 : impl_->ipv6, family,
          std::move(*socket).Release(), kind, identifier);
  }
  net::post(impl_->strand, [impl = impl_.get()] {
    impl->Start(impl->ipv4);
    impl->Start(impl->ipv6);
  });
  return impl_->ipv4.open || impl_->ipv6.open;
}

const std::string& AsyncPinger::ReceiveBufferNotice() const { return impl_->receive_buffer_notice; }

bool AsyncPinger::Serves(AddressFamily family) const { return impl_->ChannelFor(family).open; }

std::optional<IcmpSocketKind> AsyncPinger::Kind(AddressFamily family) const {
  const Impl::Channel& channel = impl_->ChannelFor(family);
  if (!channel.open) return std::nullopt;
  return channel.kind;
}

void AsyncPinger::SendEcho(const IpAddress& destination, std::size_t payload_size, int ttl,
                           std::chrono::milliseconds timeout, EchoDone done) {
  net::post(impl_->strand, [impl = impl_.get(), destination, payload_size, ttl, timeout,
                            done = std::move(done)]() mutable {
    impl->Send(destination, payload_size, ttl, timeout, std::move(done));
  });
}

void AsyncPinger::Ping(PingPlan plan, PingDone done) {
  auto run = std::make_shared<Impl::Run>(impl_->strand, std::move(plan), std::move(done));
  net::post(impl_->strand,
            [impl = impl_.get(), run = std::move(run)]() mutable { impl->Next(std::move(run)); });
}

std::size_t AsyncPinger::Outstanding() const { return impl_->outstanding.load(); }

void AsyncPinger::Close() { impl_->Close(); }

}  // namespace orvelta
