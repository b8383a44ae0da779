// The prober's socket handling against scripted system calls.
#include "probes/linux_echo_prober.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "tests/probes/packet_bytes.h"

namespace orvelta {
namespace {

using testing::Bytes;
using testing::IcmpHeader;
using namespace std::chrono_literals;

constexpr std::uint16_t kKernelIdentifier = 4242;  // the port the fake kernel binds
constexpr int kFakeFd = 100;

// A packet as a raw socket reads it: the IP header (addressed to nobody in
// particular), then the ICMP message.
Bytes WithIpHeader(const char* source, Bytes icmp) {
  return testing::Concat({testing::IpHeader(source, "0.0.0.0"), std::move(icmp)});
}

// One thing the fake kernel has for the prober once `after_sends` probes have left.
struct Arrival {
  // kInterrupt makes Poll fail once with EINTR and is consumed there. kMessage is served only by a
  // normal RecvMsg. kError is served only with MSG_ERRQUEUE, makes Poll report POLLERR, and makes
  // SendTo fail while it is ready.
  enum Kind { kInterrupt, kMessage, kError } kind;
  Bytes data;
  std::string from;            // sender (message) or offender (error)
  std::uint8_t icmp_type = 0;  // for errors
  // An arrival stays hidden until this many probes have been sent. The default of 1 shows it after
  // the first send, and 0 makes it pending before any send. Scripts that use 2 or 3 keep arrivals
  // back for a later SendEcho on the same prober.
  std::size_t after_sends = 1;
};

// A kernel that plays a script: socket errors by type, and arrivals in order.
class ScriptedCalls : public IcmpSystemCalls {
 public:
  // Keyed by socket type with SOCK_CLOEXEC masked off. An absent entry or 0 lets the socket open;
  // any other value fails Socket with that errno.
  std::map<int, int> socket_errno;  // by SOCK_DGRAM / SOCK_RAW
  std::deque<Arrival> arrivals;
  std::vector<Bytes> sent;
  std::vector<int> ttls;
  std::vector<int> closed;
  // Pushed before the refusal check, so a refused datagram socket followed by a raw one leaves two
  // entries.
  std::vector<int> domains;                   // of every socket asked for
  std::optional<icmp6_filter> icmp6_filter_;  // the last ICMPv6 filter set
  // Only successful sockets take a number, so the first socket that opens gets kFakeFd even after
  // a refusal.
  int next_fd = kFakeFd;

  int Socket(int domain, int type, int) override {
    domains.push_back(domain);
    // Masking the flag lets a request for SOCK_DGRAM | SOCK_CLOEXEC still match the SOCK_DGRAM
    // key.
    const auto refused = socket_errno.find(type & ~SOCK_CLOEXEC);
    if (refused != socket_errno.end() && refused->second != 0) {
      errno = refused->second;
      return -1;
    }
    return next_fd++;
  }
  int Close(int fd) override {
    closed.push_back(fd);
    return 0;
  }
  // IPv4 TTL and IPv6 unicast hop limit both land in the same ttls list, so one expectation covers
  // both families. Every other option is accepted and ignored.
  int SetSockOpt(int, int level, int name, const void* value, socklen_t) override {
    if ((level == SOL_IP && name == IP_TTL) || (level == SOL_IPV6 && name == IPV6_UNICAST_HOPS))
      ttls.push_back(*static_cast<const int*>(value));
    // Keeps only the latest filter, copied by value, so later checks see exactly what the prober
    // last installed.
    if (level == IPPROTO_ICMPV6 && name == ICMP6_FILTER)
      icmp6_filter_ = *static_cast<const icmp6_filter*>(value);
    return 0;
  }
  // Bind always succeeds and ignores the address.
  int Bind(int, const sockaddr*, socklen_t) override { return 0; }
  // Whatever socket is asked about, this reports an AF_INET address with port kKernelIdentifier.
  // The datagram cases expect that number back as the identifier in the sent request.
  int GetSockName(int, sockaddr* address, socklen_t* size) override {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kKernelIdentifier);
    std::memcpy(address, &local, sizeof local);
    *size = sizeof local;
    return 0;
  }
  // A ready error at the front of the script fails the send with EHOSTUNREACH. A prober must drain
  // such a pending error before sending, as PendingErrorIsReadBeforeSending relies on with
  // after_sends 0.
  ssize_t SendTo(int, const void* data, size_t size, int, const sockaddr*, socklen_t) override {
    // Like the kernel: an unread error fails the next send.
    if (Ready() && arrivals.front().kind == Arrival::kError) {
      errno = EHOSTUNREACH;
      return -1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Recording the bytes also advances sent.size(), which is what makes later arrivals ready.
    sent.emplace_back(bytes, bytes + size);
    return static_cast<ssize_t>(size);
  }
  // Nothing ready returns 0 at once, so the timeout passes without real waiting. Poll never
  // consumes a message or error; only RecvMsg does. It sets revents only on fds[0].
  int Poll(pollfd* fds, nfds_t, int) override {
    if (!Ready()) return 0;  // nothing more comes: the wait runs out
    const Arrival& next = arrivals.front();
    if (next.kind == Arrival::kInterrupt) {
      arrivals.pop_front();
      errno = EINTR;
      return -1;
    }
    fds[0].revents = next.kind == Arrival::kError ? POLLERR : POLLIN;
    return 1;
  }
  // The queue asked for must match the kind of the front arrival. For example, reading the normal
  // queue while an error is at the front gives EAGAIN, like a non-blocking socket with nothing
  // there.
  ssize_t RecvMsg(int, msghdr* message, int flags) override {
    const bool error_queue = (flags & MSG_ERRQUEUE) != 0;
    if (!Ready() || arrivals.front().kind != (error_queue ? Arrival::kError : Arrival::kMessage)) {
      errno = EAGAIN;
      return -1;
    }
    const Arrival arrival = arrivals.front();
    arrivals.pop_front();
    // Copied into the first iovec with no length check, so the prober's first buffer must be large
    // enough for any scripted arrival.
    std::memcpy(message->msg_iov[0].iov_base, arrival.data.data(), arrival.data.size());
    // A colon marks an IPv6 sender; everything else, including the empty sender the raw IPv4
    // script uses, takes the IPv4 path.
    if (arrival.from.find(':') != std::string::npos) return Deliver6(arrival, message, error_queue);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(arrival.from.c_str());
    // A normal message reports its sender as the socket name.
    if (!error_queue) {
      std::memcpy(message->msg_name, &address, sizeof address);
      message->msg_namelen = sizeof address;
    } else {
      // An error is laid out as one IP_RECVERR control message: sock_extended_err immediately
      // followed by the offender's address. ee_errno is always EHOSTUNREACH, so only ee_type tells
      // a time-exceeded from a redirect.
      sock_extended_err error{};
      error.ee_errno = EHOSTUNREACH;
      error.ee_origin = SO_EE_ORIGIN_ICMP;
      error.ee_type = arrival.icmp_type;
      // CMSG_FIRSTHDR yields a header only if the prober passed a control buffer of at least one
      // cmsghdr.
      cmsghdr* header = CMSG_FIRSTHDR(message);
      header->cmsg_level = SOL_IP;
      header->cmsg_type = IP_RECVERR;
      header->cmsg_len = CMSG_LEN(sizeof error + sizeof address);
      std::memcpy(CMSG_DATA(header), &error, sizeof error);
      std::memcpy(CMSG_DATA(header) + sizeof error, &address, sizeof address);
      message->msg_controllen = CMSG_SPACE(sizeof error + sizeof address);
    }
    // Returns the length of the scripted data, which for errors is the quoted request the prober
    // matches on.
    return static_cast<ssize_t>(arrival.data.size());
  }

 private:
  // An IPv6 arrival: the sender as a sockaddr_in6, errors as IPV6_RECVERR from ICMPv6.
  static ssize_t Deliver6(const Arrival& arrival, msghdr* message, bool error_queue) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, arrival.from.c_str(), &address.sin6_addr);
    if (!error_queue) {
      std::memcpy(message->msg_name, &address, sizeof address);
      message->msg_namelen = sizeof address;
    } else {
      sock_extended_err error{};
      error.ee_errno = EHOSTUNREACH;
      error.ee_origin = SO_EE_ORIGIN_ICMP6;
      error.ee_type = arrival.icmp_type;
      cmsghdr* header = CMSG_FIRSTHDR(message);
      header->cmsg_level = SOL_IPV6;
      header->cmsg_type = IPV6_RECVERR;
      header->cmsg_len = CMSG_LEN(sizeof error + sizeof address);
      std::memcpy(CMSG_DATA(header), &error, sizeof error);
      std::memcpy(CMSG_DATA(header) + sizeof error, &address, sizeof address);
      message->msg_controllen = CMSG_SPACE(sizeof error + sizeof address);
    }
    return static_cast<ssize_t>(arrival.data.size());
  }

  // Only the front arrival is checked, so arrivals come out strictly in script order.
  bool Ready() const { return !arrivals.empty() && sent.size() >= arrivals.front().after_sends; }
};

// Every option other than the TTL keeps its value-initialised default.
EchoOptions WithTtl(std::uint8_t ttl) {
  EchoOptions options{};
  options.ttl = ttl;
  return options;
}

const Bytes kPayload(32, 'a');

// Refusals for permission or protocol support fall back to raw. EMFILE ends the open, and a raw
// refusal after a datagram refusal gives no prober. LastOpenedKind stays empty whenever nothing
// opened.
TEST(LinuxEchoProberTest, OpensDatagramFirstAndFallsBackOnlyForRefusals) {
  struct Case {
    int datagram_errno;
    int raw_errno;
    std::optional<IcmpSocketKind> opened;
  };
  const Case cases[] = {
      {0, 0, IcmpSocketKind::kDatagram}, {EACCES, 0, IcmpSocketKind::kRaw},
      {EPERM, 0, IcmpSocketKind::kRaw},  {EPROTONOSUPPORT, 0, IcmpSocketKind::kRaw},
      {EMFILE, 0, std::nullopt},  // a raw socket would hit the same limit
      {EACCES, EPERM, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram_errno);
    ScriptedCalls calls;
    calls.socket_errno = {{SOCK_DGRAM, c.datagram_errno}, {SOCK_RAW, c.raw_errno}};
    LinuxEchoProberSource source(IcmpSocketPreference::kDatagramFirst, calls);
    std::unique_ptr<LinuxEchoProber> prober = source.OpenLinuxProber();
    EXPECT_EQ(prober != nullptr, c.opened.has_value());
    EXPECT_EQ(source.LastOpenedKind(), c.opened);
    if (prober) {
      EXPECT_EQ(prober->kind(), *c.opened);
    }
  }
}

TEST(LinuxEchoProberTest, RawOnlyNeverTriesTheDatagramSocket) {
  ScriptedCalls calls;
  calls.socket_errno = {{SOCK_DGRAM, EINVAL}};  // would end the open if it were tried
  LinuxEchoProberSource source(IcmpSocketPreference::kRawOnly, calls);
  // Dereferenced unchecked; with kRawOnly the refused datagram type must never be requested.
  EXPECT_EQ(source.OpenLinuxProber()->kind(), IcmpSocketKind::kRaw);
}

// Destroying the prober through the EchoProber base pointer must close the one fake descriptor
// exactly once, and nothing may close it earlier.
TEST(LinuxEchoProberTest, SocketClosesExactlyOnceWhenTheProberGoes) {
  ScriptedCalls calls;
  {
    LinuxEchoProberSource source(IcmpSocketPreference::kDatagramFirst, calls);
    std::unique_ptr<EchoProber> prober = source.OpenProber();
    ASSERT_NE(prober, nullptr);
    EXPECT_TRUE(calls.closed.empty());
  }
  EXPECT_EQ(calls.closed, std::vector<int>{kFakeFd});
}

// replies is SendEcho's expected return, 0 or 1. status uses ICMPv4 type numbers even in the IPv6
// cases.
struct WaitCase {
  const char* name;
  std::deque<Arrival> arrivals;
  int replies;
  const char* sender;
  std::uint32_t status;
};

// Datagram form: replies arrive without IP header, routers' errors in the error queue.
TEST(LinuxEchoProberTest, DatagramProbeTakesOnlyItsOwnAnswer) {
  // A fresh prober's first probe carries sequence 1, so errors quoting sequence 0 belong to an
  // earlier probe.
  const Bytes own_request = IcmpHeader(kIcmpEchoRequest, kKernelIdentifier, 1);
  const Bytes earlier_request = IcmpHeader(kIcmpEchoRequest, kKernelIdentifier, 0);
  const WaitCase cases[] = {
      {"EchoReply",
       {{Arrival::kMessage, IcmpHeader(kIcmpEchoReply, kKernelIdentifier, 1), "203.0.113.2"}},
       1,
       "203.0.113.2",
       kIcmpEchoReply},
      {"TimeExceededFromOffender",
       {{Arrival::kError, own_request, "198.51.100.1", kIcmpTimeExceeded}},
       1,
       "198.51.100.1",
       kIcmpTimeExceeded},
      {"UnreachableFromOffender",
       {{Arrival::kError, own_request, "198.51.100.6", kIcmpDestinationUnreachable}},
       1,
       "198.51.100.6",
       kIcmpDestinationUnreachable},
      {"InterruptedWaitGoesOn",
       {{Arrival::kInterrupt, {}, ""},
        {Arrival::kMessage, IcmpHeader(kIcmpEchoReply, kKernelIdentifier, 1), "203.0.113.2"}},
       1,
       "203.0.113.2",
       kIcmpEchoReply},
      {"StaleReplySkipped",
       {{Arrival::kMessage, IcmpHeader(kIcmpEchoReply, kKernelIdentifier, 0), "203.0.113.2"},
        {Arrival::kError, own_request, "198.51.100.1", kIcmpTimeExceeded}},
       1,
       "198.51.100.1",
       kIcmpTimeExceeded},
      {"ErrorForEarlierProbeSkipped",
       {{Arrival::kError, earlier_request, "198.51.100.9", kIcmpTimeExceeded},
        {Arrival::kError, own_request, "198.51.100.1", kIcmpTimeExceeded}},
       1,
       "198.51.100.1",
       kIcmpTimeExceeded},
      {"OnlyForeignThenDeadline",
       {{Arrival::kMessage, IcmpHeader(kIcmpEchoReply, kKernelIdentifier, 9), "203.0.113.2"},
        {Arrival::kError, earlier_request, "198.51.100.9", kIcmpTimeExceeded}},
       0,
       "",
       0},
      {"ErrorOfOtherOriginSkipped",
       {{Arrival::kError, own_request, "198.51.100.1", 5}},  // a redirect
       0,
       "",
       0},
      {"PendingErrorIsReadBeforeSending",
       {{Arrival::kError, earlier_request, "198.51.100.9", kIcmpTimeExceeded, 0},
        {Arrival::kMessage, IcmpHeader(kIcmpEchoReply, kKernelIdentifier, 1), "203.0.113.2"}},
       1,
       "203.0.113.2",
       kIcmpEchoReply},
  };
  // Each case gets its own fake kernel and prober, so sequence numbering restarts at 1.
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls calls;
    calls.arrivals = c.arrivals;
    LinuxEchoProberSource source(IcmpSocketPreference::kDatagramFirst, calls);
    std::unique_ptr<LinuxEchoProber> prober = source.OpenLinuxProber();
    ASSERT_EQ(prober->kind(), IcmpSocketKind::kDatagram);
    EchoReply reply{};
    EXPECT_EQ(prober->SendEcho(inet_addr("203.0.113.2"), kPayload, WithTtl(3), reply, 50ms),
              c.replies);
    ASSERT_EQ(calls.sent.size(), 1u);
    EXPECT_EQ(ReadEchoRequest(calls.sent[0]), (EchoIdentity{kKernelIdentifier, 1}));
    // Exactly one TTL setting per send, with the value from the options.
    EXPECT_EQ(calls.ttls, std::vector<int>{3});
    if (c.replies == 1) {
      EXPECT_EQ(reply.address, inet_addr(c.sender));
      EXPECT_EQ(reply.status, c.status);
    }
    // Every scripted arrival is consumed, so skipped replies and errors are read and dropped
    // rather than left queued.
    EXPECT_TRUE(calls.arrivals.empty());
  }
}

// Raw form: everything arrives as whole IP packets on the normal queue.
TEST(LinuxEchoProberTest, RawProbeTakesOnlyItsOwnAnswer) {
  ScriptedCalls calls;
  LinuxEchoProberSource source(IcmpSocketPreference::kRawOnly, calls);
  std::unique_ptr<LinuxEchoProber> prober = source.OpenLinuxProber();
  EchoReply reply{};
  // With nothing scripted the wait runs out and returns 0. This first send only establishes the
  // identifier and the sequence counter.
  ASSERT_EQ(prober->SendEcho(inet_addr("203.0.113.2"), kPayload, WithTtl(1), reply, 50ms), 0);
  // The raw identifier is read from the sent packet; nothing here assumes it equals
  // kKernelIdentifier.
  const std::optional<EchoIdentity> first = ReadEchoRequest(calls.sent.at(0));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->sequence, 1);

  // A router's report quoting the second probe, on its way to 203.0.113.2.
  const Bytes quote = testing::Concat({{kIcmpTimeExceeded, 0, 0, 0, 0, 0, 0, 0},
                                       testing::IpHeader("198.51.100.2", "203.0.113.2"),
                                       IcmpHeader(kIcmpEchoRequest, first->identifier, 2)});
  // The same report about a packet to another destination: another pinger's.
  const Bytes foreign_quote = testing::Concat({{kIcmpTimeExceeded, 0, 0, 0, 0, 0, 0, 0},
                                               testing::IpHeader("198.51.100.2", "203.0.113.9"),
                                               IcmpHeader(kIcmpEchoRequest, first->identifier, 2)});
  // after_sends 2 holds these until the second probe. Each of the first four fails a different
  // check: the identifier, the sequence, the sender, and the quoted destination. Only the last is
  // accepted.
  calls.arrivals = {
      {Arrival::kMessage,
       WithIpHeader("203.0.113.2", IcmpHeader(kIcmpEchoReply, first->identifier ^ 1, 2)), "", 0,
       2},  // someone else's ping
      {Arrival::kMessage,
       WithIpHeader("203.0.113.2", IcmpHeader(kIcmpEchoReply, first->identifier, 1)), "", 0,
       2},  // the late answer to the first probe
      {Arrival::kMessage,
       WithIpHeader("203.0.113.77", IcmpHeader(kIcmpEchoReply, first->identifier, 2)), "", 0,
       2},  // our identity, but not from the address pinged
      {Arrival::kMessage, WithIpHeader("198.51.100.1", foreign_quote), "", 0, 2},
      {Arrival::kMessage, WithIpHeader("198.51.100.1", quote), "", 0, 2},
  };
  ASSERT_EQ(prober->SendEcho(inet_addr("203.0.113.2"), kPayload, WithTtl(1), reply, 50ms), 1);
  EXPECT_EQ(reply.address, inet_addr("198.51.100.1"));
  EXPECT_EQ(reply.status, kIcmpTimeExceeded);
}

// The datagram socket is tried first, then raw. Only the raw one must get a filter, and that
// filter passes exactly the three ICMPv6 types a probe can be answered by.
TEST(LinuxEchoProberTest, Ipv6OpensIcmp6SocketsDatagramFirstWithAFilterOnRaw) {
  for (const int datagram_errno : {0, EACCES}) {
    SCOPED_TRACE(datagram_errno);
    ScriptedCalls calls;
    calls.socket_errno = {{SOCK_DGRAM, datagram_errno}};
    LinuxEchoProberSource source(IcmpSocketPreference::kDatagramFirst, calls);
    const std::unique_ptr<LinuxEchoProber> prober = source.OpenLinuxProber(AddressFamily::kIpv6);
    ASSERT_NE(prober, nullptr);
    EXPECT_EQ(prober->family(), AddressFamily::kIpv6);
    const bool raw = datagram_errno != 0;
    EXPECT_EQ(prober->kind(), raw ? IcmpSocketKind::kRaw : IcmpSocketKind::kDatagram);
    // Every socket request, refused or not, must be for AF_INET6.
    EXPECT_EQ(calls.domains, std::vector<int>(raw ? 2 : 1, AF_INET6));
    ASSERT_EQ(calls.icmp6_filter_.has_value(), raw);
    if (raw) {
      for (int type = 0; type < 256; ++type) {
        const bool wanted =
            type == ICMP6_ECHO_REPLY || type == ICMP6_TIME_EXCEEDED || type == ICMP6_DST_UNREACH;
        EXPECT_EQ(ICMP6_FILTER_WILLPASS(type, &*calls.icmp6_filter_) != 0, wanted) << type;
      }
    }
  }
}

// A destination of the other family yields 0 without any send, checked through both SendEcho and
// SendEchoTo.
TEST(LinuxEchoProberTest, AProberServesOnlyItsOwnFamily) {
  ScriptedCalls calls;
  LinuxEchoProberSource source(IcmpSocketPreference::kDatagramFirst, calls);
  const std::unique_ptr<LinuxEchoProber> ipv4 = source.OpenLinuxProber();
  const std::unique_ptr<LinuxEchoProber> ipv6 = source.OpenLinuxProber(AddressFamily::kIpv6);
  EchoReply reply{};
  IpAddress sender;
  EXPECT_EQ(ipv4->SendEchoTo(std::get<IpAddress>(ParseIpv6Address("2001:db8:3::2")), kPayload,
                             WithTtl(1), reply, sender, 10ms),
            0);
  EXPECT_EQ(ipv6->SendEcho(inet_addr("203.0.113.2"), kPayload, WithTtl(1), reply, 10ms), 0);
  EXPECT_EQ(
      ipv6->SendEchoTo(IpAddress::Ipv4(0xCB007102), kPayload, WithTtl(1), reply, sender, 10ms), 0);
  EXPECT_TRUE(calls.sent.empty());
}

constexpr char kDestination6[] = "2001:db8:3::2";
constexpr char kRouter6[] = "2001:db8:1::1";

// std::get throws if parsing fails, which ends the test with an exception.
IpAddress Destination6() { return std::get<IpAddress>(ParseIpv6Address(kDestination6)); }

// The datagram kind hands over echo replies without IP header, the sender as the socket
// address, and reports routers' errors through its error queue.
TEST(LinuxEchoProberTest, Ipv6DatagramProbeTakesOnlyItsOwnAnswer) {
  const Bytes own_request = IcmpHeader(icmp6::kEchoRequest, kKernelIdentifier, 1);
  const Bytes earlier_request = IcmpHeader(icmp6::kEchoRequest, kKernelIdentifier, 0);
  // Arrival types are ICMPv6 numbers, while the expected status is the ICMPv4 value of the same
  // meaning. Type 2 is no answer.
  const WaitCase cases[] = {
      {"EchoReply",
       {{Arrival::kMessage, IcmpHeader(icmp6::kEchoReply, kKernelIdentifier, 1), kDestination6}},
       1,
       kDestination6,
       kIcmpEchoReply},
      {"TimeExceededFromOffender",
       {{Arrival::kError, earlier_request, "2001:db8:9::1", icmp6::kTimeExceeded},
        {Arrival::kError, own_request, kRouter6, icmp6::kTimeExceeded}},
       1,
       kRouter6,
       kIcmpTimeExceeded},
      {"UnreachableFromOffender",
       {{Arrival::kError, own_request, kRouter6, icmp6::kDestinationUnreachable}},
       1,
       kRouter6,
       kIcmpDestinationUnreachable},
      {"PacketTooBigIsNoAnswer", {{Arrival::kError, own_request, kRouter6, 2}}, 0, "", 0},
  };
  // As in IPv4, each case starts a fresh prober whose only probe has sequence 1.
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls calls;
    calls.arrivals = c.arrivals;
    LinuxEchoProberSource source(IcmpSocketPreference::kDatagramFirst, calls);
    const std::unique_ptr<LinuxEchoProber> prober = source.OpenLinuxProber(AddressFamily::kIpv6);
    ASSERT_EQ(prober->kind(), IcmpSocketKind::kDatagram);
    EchoReply reply{};
    IpAddress sender;
    EXPECT_EQ(prober->SendEchoTo(Destination6(), kPayload, WithTtl(3), reply, sender, 50ms),
              c.replies);
    ASSERT_EQ(calls.sent.size(), 1u);
    EXPECT_EQ(ReadEcho6Request(calls.sent[0]), (EchoIdentity{kKernelIdentifier, 1}));
    EXPECT_EQ(calls.ttls, std::vector<int>{3});  // as the hop limit
    if (c.replies == 1) {
      EXPECT_EQ(sender.ToText(), c.sender);
      EXPECT_EQ(reply.status, c.status);
    }
    EXPECT_TRUE(calls.arrivals.empty());
  }
}

// The raw kind sees every ICMPv6 message of the host on its normal queue, so it must
// check the sender of a reply and the quoted destination of an error itself.
TEST(LinuxEchoProberTest, Ipv6RawProbeTakesOnlyItsOwnAnswer) {
  // Here arrivals carry the bare ICMPv6 message with the sender in the socket name, not behind an
  // IP header as in raw IPv4.
  ScriptedCalls calls;
  LinuxEchoProberSource source(IcmpSocketPreference::kRawOnly, calls);
  const std::unique_ptr<LinuxEchoProber> prober = source.OpenLinuxProber(AddressFamily::kIpv6);
  EchoReply reply{};
  IpAddress sender;
  ASSERT_EQ(prober->SendEchoTo(Destination6(), kPayload, WithTtl(1), reply, sender, 10ms), 0);
  // The identifier the raw prober chose itself, taken from its first request.
  const std::uint16_t ours = ReadEcho6Request(calls.sent.at(0))->identifier;
  const auto quote = [&](std::uint8_t type, const char* target) {
    return testing::Concat({{type, 0, 0, 0, 0, 0, 0, 0},
                            testing::Ipv6Header("2001:db8:1::2", target),
                            IcmpHeader(icmp6::kEchoRequest, ours, 2)});
  };
  // Seen after the second send, whose sequence is 2. A reply from the wrong host and an error
  // quoting another destination are skipped; the router's error quoting kDestination6 is taken.
  calls.arrivals = {
      {Arrival::kMessage, IcmpHeader(icmp6::kEchoReply, ours, 2), "2001:db8:3::9", 0, 2},
      {Arrival::kMessage, quote(icmp6::kTimeExceeded, "2001:db8:3::9"), kRouter6, 0, 2},
      {Arrival::kMessage, quote(icmp6::kTimeExceeded, kDestination6), kRouter6, 0, 2},
  };
  ASSERT_EQ(prober->SendEchoTo(Destination6(), kPayload, WithTtl(2), reply, sender, 50ms), 1);
  EXPECT_EQ(sender.ToText(), kRouter6);
  EXPECT_EQ(reply.status, kIcmpTimeExceeded);
  // The hop limits from successive sends accumulate in one list, one entry per send.
  EXPECT_EQ(calls.ttls, (std::vector<int>{1, 2}));

  // Visible only after the third send, which carries sequence 3.
  calls.arrivals = {
      {Arrival::kMessage, IcmpHeader(icmp6::kEchoReply, ours, 3), kDestination6, 0, 3}};
  ASSERT_EQ(prober->SendEchoTo(Destination6(), kPayload, WithTtl(3), reply, sender, 50ms), 1);
  EXPECT_EQ(sender.ToText(), kDestination6);
  EXPECT_EQ(reply.status, kIcmpEchoReply);
  // The reply is a bare 8-byte header, so it carries no echoed data.
  EXPECT_EQ(reply.data_size, 0);
}

}  // namespace
}  // namespace orvelta
