#include "lookupd/ping/async_pinger.h"

#include <arpa/inet.h>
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
#include <queue>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lookupd/ping/random_bytes.h"
#include "lookupd/ping/receive_buffer.h"
#include "probes/icmp_answer_filter.h"
#include "probes/icmp_answer_match.h"
#include "probes/icmp_error_queue.h"
#include "wire/service_contract.h"

namespace orvelta {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// Large enough for any ICMP error or echo reply we send for (at most 1,024 bytes of data).
constexpr std::size_t kReceiveBufferSize = 4096;
constexpr std::size_t kControlBufferSize = 512;
// Messages read per wake-up before the strand lets other work in; more are read next turn.
constexpr int kReadsPerTurn = 256;
// The raw socket's receive buffer (bytes): the answers of thousands of pings at once.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// On a raw socket each echo's identifier is drawn from this many, picked at random per
// process. The kernel filter passes only answers naming one of them, so a flood of other
// ICMP never reaches our queue; the echo itself is told apart by its random sequence
// (16 bits more) and its 16-byte cookie, which the filter cannot see but the match checks.
constexpr std::size_t kRawIdentifiers = 16;
// Tries at a free (identifier, sequence) before an echo is given up as unsendable; with
// at most tens of thousands outstanding among 65,536 (or a million) the first nearly
// always is.
constexpr int kKeyDraws = 64;
// Deadlines falling within one tick fire in one wake-up of one timer, rather than one
// timer each; at most kExpiriesPerTurn end in one turn of the strand, and the rest wait
// behind whatever else the I/O threads have queued (a /healthz, other answers).
constexpr auto kDeadlineTick = std::chrono::milliseconds(10);
constexpr int kExpiriesPerTurn = 64;

// Asks for `bytes` of receive buffer and answers what the kernel granted: half of what it
// reports, since it doubles the figure asked to allow for its own bookkeeping.
int RequestReceiveBuffer(IcmpSystemCalls& calls, int fd, int bytes) {
  if (calls.SetSockOpt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    calls.SetSockOpt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int reported = 0;
  socklen_t size = sizeof reported;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &size) != 0) return 0;
  return reported / 2;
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

WireAddress WireOf(const IpAddress& address) {
  if (address.IsIpv4()) return WireAddress::Ipv4(htonl(address.Ipv4Value()));
  return WireAddress::Ipv6(address.Ipv6Value());
}

WireAddress WireOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return WireAddress::Ipv4(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
  if (address.ss_family == AF_INET6) {
    Ipv6Address bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
    return WireAddress::Ipv6(bytes);
  }
  return {};
}

IpAddress AddressOf(const WireAddress& wire) {
  if (wire.size == 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, wire.bytes.data(), sizeof value);
    return IpAddress::Ipv4(ntohl(value));
  }
  Ipv6Bytes bytes{};
  std::copy_n(wire.bytes.begin(), bytes.size(), bytes.begin());
  return IpAddress::Ipv6(bytes);
}

}  // namespace

struct AsyncPinger::Impl {
  struct Pending {
    std::uint64_t serial = 0;  // tells a reused key's echoes apart
    SentEcho sent;
    Clock::time_point sent_at;
    EchoDone done;
    // A router's error matching this echo; reported only if no reply comes in time, so
    // that a forged error cannot end an echo that would have been answered.
    std::optional<EchoOutcome> error;
  };

  // One family's socket and the echoes waiting on it, by (identifier, sequence) on a raw
  // socket and by sequence on a datagram one, whose identifier the kernel owns.
  struct Channel {
    explicit Channel(net::io_context& io) : descriptor(io) {}
    AddressFamily family = AddressFamily::kIpv4;
    IcmpSocketKind kind = IcmpSocketKind::kDatagram;
    std::uint16_t identifier = 0;            // the datagram socket's
    std::vector<std::uint16_t> identifiers;  // a raw socket's, drawn at Open
    net::posix::stream_descriptor descriptor;
    bool open = false;
    int hops = -1;  // the hop limit the socket is set to
    std::unordered_map<std::uint32_t, Pending> pending;

    bool Raw() const { return kind == IcmpSocketKind::kRaw; }
    std::uint32_t Key(EchoIdentity identity) const {
      return Raw() ? (std::uint32_t{identity.identifier} << 16) | identity.sequence
                   : identity.sequence;
    }
  };

  struct Deadline {
    Clock::time_point when;
    Channel* channel;
    std::uint32_t key;
    std::uint64_t serial;
    bool operator>(const Deadline& other) const { return when > other.when; }
  };

  Impl(net::io_context& context, int most, std::chrono::milliseconds gap, IcmpSystemCalls& system)
      : io(context),
        strand(net::make_strand(context)),
        max_outstanding(static_cast<std::size_t>(std::max(1, most))),
        interval(gap),
        calls(system),
        ipv4(context),
        ipv6(context),
        ticker(strand),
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
    const ssize_t size = calls.RecvMsg(channel.descriptor.native_handle(), &message, MSG_DONTWAIT);
    if (size < 0) {
      // A pending socket error is reported once, then the queue reads on.
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    const std::span<const std::uint8_t> received(
        buffer.data(), std::min(static_cast<std::size_t>(size), buffer.size()));
    std::optional<ReceivedIcmp> message_read;
    if (channel.family == AddressFamily::kIpv6) {
      message_read = ReadIcmp6Message(received);
    } else if (channel.Raw()) {
      message_read = ReadIpv4Packet(received);
    } else {
      message_read = ReadIcmpMessage(received);
    }
    if (!message_read) return true;
    // Only the raw IPv4 form carries its sender; the others' is the socket address.
    if (message_read->sender.size == 0) message_read->sender = WireOf(from);
    Match(channel, *message_read, AddressOf(message_read->sender));
    return true;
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
        calls.RecvMsg(channel.descriptor.native_handle(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (size < 0) return false;
    const std::optional<QueuedError> error = ReadQueuedError(message, channel.family);
    if (!error) return true;
    const std::span<const std::uint8_t> quoted(
        buffer.data(), std::min(static_cast<std::size_t>(size), buffer.size()));
    std::optional<ReceivedIcmp> echo = ReadQueuedEcho(quoted, channel.family, error->kind);
    if (!echo) return true;
    // The queue keeps where our echo went beside the quote.
    echo->quoted_destination = WireOf(target);
    Match(channel, *echo, AddressOf(error->router));
    return true;
  }

  // `received` from `sender`: a reply ends its echo at once; an error is held until the
  // echo's deadline, and told then only if no reply came.
  void Match(Channel& channel, const ReceivedIcmp& received, const IpAddress& sender) {
    const auto found = channel.pending.find(channel.Key(received.identity));
    if (found == channel.pending.end()) return;
    Pending& pending = found->second;
    if (!AnswersEcho(received, pending.sent, channel.Raw())) return;
    const auto round_trip =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pending.sent_at);
    EchoOutcome outcome{received.kind, sender, static_cast<int>(round_trip.count())};
    if (received.kind != IcmpAnswerKind::kEchoReply) {
      if (!pending.error) pending.error = outcome;
      return;
    }
    EchoDone done = std::move(pending.done);
    channel.pending.erase(found);
    --outstanding;
    done(outcome);
  }

  void TimeOut(Channel& channel, std::uint32_t key, std::uint64_t serial) {
    const auto found = channel.pending.find(key);
    if (found == channel.pending.end() || found->second.serial != serial) return;
    EchoDone done = std::move(found->second.done);
    std::optional<EchoOutcome> error = std::move(found->second.error);
    channel.pending.erase(found);
    --outstanding;
    done(std::move(error));
  }

  // Wakes the ticker by `when`, rounded up to a tick so that close deadlines share it.
  void Schedule(Clock::time_point when) {
    const auto since = when.time_since_epoch();
    const Clock::time_point tick(((since + kDeadlineTick - Clock::duration(1)) / kDeadlineTick) *
                                 kDeadlineTick);
    if (ticking && tick >= ticker_at) return;
    ticking = true;
    ticker_at = tick;
    ticker.expires_at(tick);
    ticker.async_wait([this](boost::system::error_code error) {
      if (error == net::error::operation_aborted || closed) return;
      ticking = false;
      ExpireDue();
    });
  }

  void ExpireDue() {
    const Clock::time_point now = Clock::now();
    int ended = 0;
    while (!deadlines.empty() && deadlines.top().when <= now) {
      if (ended == kExpiriesPerTurn) {
        net::post(strand, [this] {
          if (!closed) ExpireDue();
        });
        return;
      }
      const Deadline due = deadlines.top();
      deadlines.pop();
      const std::size_t before = outstanding.load();
      TimeOut(*due.channel, due.key, due.serial);
      if (outstanding.load() != before) ++ended;
    }
    if (!deadlines.empty()) Schedule(deadlines.top().when);
  }

  // A free (identifier, sequence), at random, with its key.
  std::optional<EchoIdentity> DrawIdentity(Channel& channel) {
    for (int draw = 0; draw < kKeyDraws; ++draw) {
      const std::uint32_t random = randomness.Next32();
      EchoIdentity identity{channel.identifier, static_cast<std::uint16_t>(random)};
      if (channel.Raw())
        identity.identifier = channel.identifiers[(random >> 16) % kRawIdentifiers];
      if (!channel.pending.contains(channel.Key(identity))) return identity;
    }
    return std::nullopt;
  }

  // On the strand.
  void Send(const IpAddress& destination, std::size_t payload_size, int ttl,
            std::chrono::milliseconds timeout, EchoDone done) {
    Channel& channel = ChannelFor(destination.Family());
    if (closed || !channel.open || outstanding.load() >= max_outstanding) {
      return Later(std::move(done));
    }
    const std::optional<EchoIdentity> identity = DrawIdentity(channel);
    if (!identity) return Later(std::move(done));
    SentEcho sent{*identity, {}, payload_size, WireOf(destination)};
    randomness.Fill(sent.cookie);
    const std::vector<std::uint8_t> payload = EchoPayload(sent.cookie, payload_size, kPayloadByte);
    std::vector<std::uint8_t> request = destination.IsIpv4()
                                            ? BuildEchoRequest(*identity, payload)
                                            : BuildEcho6Request(*identity, payload);
    const int fd = channel.descriptor.native_handle();
    sockaddr_storage target{};
    socklen_t target_size = 0;
    if (destination.IsIpv4()) {
      if (ttl != channel.hops && calls.SetSockOpt(fd, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        return Later(std::move(done));
      }
      auto& to = reinterpret_cast<sockaddr_in&>(target);
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(destination.Ipv4Value());
      target_size = sizeof to;
    } else {
      if (ttl != channel.hops &&
          calls.SetSockOpt(fd, SOL_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) != 0) {
        return Later(std::move(done));
      }
      auto& to = reinterpret_cast<sockaddr_in6&>(target);
      to.sin6_family = AF_INET6;
      std::memcpy(&to.sin6_addr, destination.Ipv6Value().data(), 16);
      to.sin6_scope_id = ZoneIndex(destination.Zone());
      target_size = sizeof to;
    }
    channel.hops = ttl;
    ssize_t sent_size = -1;
    for (int attempt = 0; attempt < 3 && sent_size < 0; ++attempt) {
      sent_size = calls.SendTo(fd, request.data(), request.size(), MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&target), target_size);
      // A router's report for another ping can leave an error pending on the socket,
      // which this send then returns; it is read from the queue and the send tried again.
      if (sent_size < 0 && errno != EINTR && channel.kind == IcmpSocketKind::kDatagram) {
        ReadError(channel);
      }
    }
    // An echo that cannot leave (no route, a full send buffer) gets no answer.
    if (sent_size < 0) return Later(std::move(done));
    const std::uint32_t key = channel.Key(*identity);
    const Clock::time_point now = Clock::now();
    channel.pending.emplace(key, Pending{++serials, sent, now, std::move(done), std::nullopt});
    ++outstanding;
    deadlines.push(Deadline{now + timeout, &channel, key, serials});
    Schedule(now + timeout);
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
    ticker.cancel();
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
  IcmpSystemCalls& calls;
  Channel ipv4;
  Channel ipv6;
  // Every echo's deadline, earliest first; an echo answered before it leaves its entry
  // behind, which its serial then tells apart from a later echo with the same key.
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
  net::steady_timer ticker;
  bool ticking = false;
  Clock::time_point ticker_at;
  RandomBytes randomness;
  std::vector<std::uint8_t> buffer;  // one message at a time, on the strand
  std::uint64_t serials = 0;
  std::atomic<std::size_t> outstanding{0};
  std::atomic<bool> closed{false};
  std::string receive_buffer_notice;  // set by Open()
};

AsyncPinger::AsyncPinger(net::io_context& io, int max_outstanding,
                         std::chrono::milliseconds interval, IcmpSystemCalls& calls)
    : impl_(std::make_unique<Impl>(io, max_outstanding, interval, calls)) {}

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
      // The identifiers this socket's echoes carry, distinct, and the kernel filter that
      // passes only answers naming one of them (it replaces the one-identifier filter
      // the socket was opened with). A raw socket sees every ICMP message of the host:
      // unfiltered, a flood of others' echo replies fills the queue and ours are lost.
      while (channel.identifiers.size() < kRawIdentifiers) {
        const auto drawn = static_cast<std::uint16_t>(impl_->randomness.Next32());
        if (std::find(channel.identifiers.begin(), channel.identifiers.end(), drawn) ==
            channel.identifiers.end())
          channel.identifiers.push_back(drawn);
      }
      AttachFilterProgram(impl_->calls, fd,
                          family == AddressFamily::kIpv4
                              ? EchoAnswerFilterProgram(std::span(channel.identifiers))
                              : Echo6AnswerFilterProgram(std::span(channel.identifiers)));
      // Room for a burst of answers while the strand is busy; beyond net.core.rmem_max
      // only with CAP_NET_ADMIN, else clamped to it without a word, so what was granted
      // is read back and told.
      impl_->receive_buffer_notice += orvelta::ReceiveBufferNotice(
          family == AddressFamily::kIpv4 ? "raw ICMP socket" : "raw ICMPv6 socket",
          kReceiveBufferBytes, RequestReceiveBuffer(impl_->calls, fd, kReceiveBufferBytes));
    }
    channel.family = family;
    channel.kind = kind;
    channel.identifier = identifier;
    channel.open = true;
  };
  for (const AddressFamily family : {AddressFamily::kIpv4, AddressFamily::kIpv6}) {
    std::optional<IcmpSocket> socket = OpenIcmpSocket(impl_->calls, preference, family);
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
