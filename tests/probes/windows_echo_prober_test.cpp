// The Windows echo prober: routers' replies played through a fake ICMP helper API (no
// loopback peer sends a Time Exceeded), and real echoes to 127.0.0.1, which Wine and
// Windows answer through the same API the app uses.
#include "probes/windows_echo_prober.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "probes/address_text.h"
#include "probes/hop_line.h"
#include "probes/hop_probe.h"
#include "probes/sockets.h"
#include "probes/trace_route.h"
#include "tests/probes/fakes.h"

namespace orvelta {
namespace {

using testing::FakeBoard;

// What one IcmpSendEcho2 call answers: its count, its last error, and the reply it
// writes into the caller's buffer (none when `status` is absent).
struct PlayedReply {
  // The value IcmpSendEcho2 returns; zero with a written reply plays a call that fails yet still
  // fills in the caller's buffer.
  DWORD count = 0;
  DWORD last_error = ERROR_SUCCESS;
  // When false, the caller's reply buffer is left untouched, so the prober sees only the count and
  // the last error.
  bool writes_reply = false;
  // Read as IPv4 text by InetAddr on the IPv4 path and as IPv6 text by ParseIpv6Address on the
  // IPv6 path, so it must suit the family being traced.
  const char* sender = "";
  IP_STATUS status = IP_SUCCESS;
  ULONG round_trip_ms = 0;
};

// Records every send and answers each from the script by its send index. The IPv4 and IPv6 sends
// share sent_ttls and therefore one index, so script entry N answers the Nth send of either
// family.
class FakeIcmpApi : public IcmpApi {
 public:
  // Indexed by send order; a send past its end plays a failed call with error IP_REQ_TIMED_OUT and
  // no reply written.
  std::vector<PlayedReply> script;
  // Pushed first in each send, so its size minus one is the index of the current call into
  // `script`.
  std::vector<UCHAR> sent_ttls;
  std::vector<std::vector<std::uint8_t>> sent_payloads;
  std::vector<std::string> sent_to6;  // canonical text of each IPv6 destination
  // opened and opened6 count handles per family, while closed counts closes of either family.
  int opened = 0;
  int opened6 = 0;
  int closed = 0;
  // Makes IcmpCreateFile return INVALID_HANDLE_VALUE, which the prober must report instead of
  // sending.
  bool refuse = false;
  bool refuse6 = false;

  HANDLE IcmpCreateFile() override {
    if (refuse) return INVALID_HANDLE_VALUE;
    ++opened;
    // A nonzero value distinct from INVALID_HANDLE_VALUE and from the IPv6 handle; the fake never
    // uses it beyond returning it.
    return reinterpret_cast<HANDLE>(0x1234);
  }
  BOOL IcmpCloseHandle(HANDLE) override {
    ++closed;
    return TRUE;
  }
  DWORD IcmpSendEcho2(HANDLE, IPAddr, LPVOID data, WORD size, PIP_OPTION_INFORMATION options,
                      LPVOID reply_buffer, DWORD reply_size, DWORD) override {
    sent_ttls.push_back(options->Ttl);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    sent_payloads.emplace_back(bytes, bytes + size);
    const std::size_t index = sent_ttls.size() - 1;
    // The aggregate fills only count 0 and last_error IP_REQ_TIMED_OUT, so writes_reply stays
    // false and the call reads as a time-out.
    const PlayedReply played =
        index < script.size() ? script[index] : PlayedReply{0, IP_REQ_TIMED_OUT};
    // Checks that the prober leaves room for the reply head, the echoed payload and 8 more bytes.
    EXPECT_GE(reply_size, sizeof(ICMP_ECHO_REPLY) + size + 8);
    if (played.writes_reply) {
      ICMP_ECHO_REPLY reply{};
      reply.Address = InetAddr(played.sender);
      reply.Status = played.status;
      reply.RoundTripTime = played.round_trip_ms;
      // Only the head is written on the IPv4 path; no echoed data follows it.
      std::memcpy(reply_buffer, &reply, sizeof reply);
    }
    // Kept so that GetLastError, called after the send, reports this call's scripted error.
    last_error_ = played.last_error;
    return played.count;
  }
  HANDLE Icmp6CreateFile() override {
    if (refuse6) return INVALID_HANDLE_VALUE;
    ++opened6;
    return reinterpret_cast<HANDLE>(0x5678);
  }
  DWORD Icmp6SendEcho2(HANDLE, sockaddr_in6* destination, LPVOID data, WORD size,
                       PIP_OPTION_INFORMATION options, LPVOID reply_buffer, DWORD reply_size,
                       DWORD) override {
    sent_ttls.push_back(options->Ttl);
    Ipv6Bytes target{};
    // The 16 destination bytes are turned back into canonical text, so a board text such as
    // "2001:DB8:3:0::2" is recorded as "2001:db8:3::2".
    std::memcpy(target.data(), &destination->sin6_addr, target.size());
    sent_to6.push_back(IpAddress::Ipv6(target).ToText());
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    sent_payloads.emplace_back(bytes, bytes + size);
    const std::size_t index = sent_ttls.size() - 1;
    const PlayedReply played =
        index < script.size() ? script[index] : PlayedReply{0, IP_REQ_TIMED_OUT};
    EXPECT_GE(reply_size, sizeof(Icmp6EchoReplyHead) + size + 8);
    if (played.writes_reply) {
      Icmp6EchoReplyHead head{};
      // std::get throws std::bad_variant_access if the sender is not IPv6 text, so IPv6 scripts
      // must name IPv6 senders.
      const IpAddress sender = std::get<IpAddress>(ParseIpv6Address(played.sender));
      std::memcpy(head.sender, sender.Ipv6Value().data(), 16);
      head.status = played.status;
      head.round_trip_ms = played.round_trip_ms;
      std::memcpy(reply_buffer, &head, sizeof head);
      // The system echoes the data back after the head of an echo reply.
      if (played.status == IP_SUCCESS)
        std::memcpy(static_cast<std::uint8_t*>(reply_buffer) + sizeof head, data, size);
    }
    last_error_ = played.last_error;
    return played.count;
  }
  // Routed through the interface so the prober reads the fake's last error instead of the
  // thread's.
  DWORD GetLastError() override { return last_error_; }

 private:
  DWORD last_error_ = ERROR_SUCCESS;
};

// With count 0 the last error becomes IP_TTL_EXPIRED_TRANSIT, playing a router reported as a
// failed call; the 3 ms round trip shows as "<10 ms".
PlayedReply Router(const char* sender, DWORD count = 1) {
  return {count,
          count == 0 ? DWORD{IP_TTL_EXPIRED_TRANSIT} : DWORD{ERROR_SUCCESS},
          true,
          sender,
          IP_TTL_EXPIRED_TRANSIT,
          3};
}
// Its 20 ms round trip is at least 10, so the hop line shows "20 ms" instead of "<10 ms".
PlayedReply Destination(const char* sender) {
  return {1, ERROR_SUCCESS, true, sender, IP_SUCCESS, 20};
}
// Plays the same answer as a send past the end of the script.
PlayedReply TimedOut() { return {0, IP_REQ_TIMED_OUT}; }
// Writes a reply carrying the given status, used to mark a hop unreachable.
PlayedReply Unreachable(const char* sender, IP_STATUS status) {
  return {1, ERROR_SUCCESS, true, sender, status, 4};
}

// `replies` is 1 when a hop line is expected and SendHopProbe should return 0; when it is 0, it
// should return 1 and write nothing.
struct ProbeCase {
  const char* name;
  PlayedReply played;
  int replies;
  std::string trace_log;  // after one hop probe at TTL 4
};

TEST(WindowsEchoProberTest, RepliesBecomeHopLinesAndSilenceLeavesNone) {
  const ProbeCase cases[] = {
      {"router", Router("198.51.100.1"), 1, "Hop #\t4\t<10 ms\t198.51.100.1\r\n"},
      // Some systems report a router's error as a failed call with the reply filled in.
      {"router as error", Router("198.51.100.1", 0), 1, "Hop #\t4\t<10 ms\t198.51.100.1\r\n"},
      {"destination", Destination("203.0.113.9"), 1, "Hop #\t4\t20 ms\t203.0.113.9\r\n"},
      {"time-out", TimedOut(), 0, ""},
      // A router status as error with nothing written: no sender to show.
      {"error without reply", {0, IP_TTL_EXPIRED_TRANSIT}, 0, ""},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case, so the single send is index 0 and plays c.played.
    FakeIcmpApi api;
    api.script = {c.played};
    WindowsEchoProberSource source(api);
    FakeBoard board;
    std::string host_text;
    EchoReply reply{};
    EchoOptions options{};
    options.ttl = 4;
    {
      const std::unique_ptr<EchoProber> prober = source.OpenProber();
      ASSERT_NE(prober, nullptr);
      EXPECT_EQ(SendHopProbe(*prober, InetAddr("203.0.113.9"), kTracePayloadSize, host_text, reply,
                             options, board.trace, board),
                c.replies == 1 ? 0 : 1);
    }
    EXPECT_EQ(board.trace.log, c.trace_log);
    ASSERT_EQ(api.sent_ttls, std::vector<UCHAR>{4});
    EXPECT_EQ(api.sent_payloads[0], std::vector<std::uint8_t>(kTracePayloadSize, kPayloadByte));
    EXPECT_EQ(api.closed, 1);
    // Only cases that wrote a reply have a status to compare.
    if (c.replies == 1) {
      EXPECT_EQ(reply.status, c.played.status);
    }
  }
}

TEST(WindowsEchoProberTest, TraceThroughRoutersPasses) {
  FakeIcmpApi api;
  // The sends are TTL 1 to a router, TTL 2 timed out, TTL 2 again to a router, and TTL 3 to the
  // destination; the timed-out send leaves no line.
  api.script = {Router("198.51.100.1"), TimedOut(), Router("198.51.100.2"),
                Destination("203.0.113.9")};
  WindowsEchoProberSource source(api);
  FakeBoard board;
  board.address_text = "203.0.113.9";
  testing::FakeSockets sockets;
  testing::Trace(board, sockets, source);
  EXPECT_EQ(board.tracert_status, "Passed");
  EXPECT_EQ(api.sent_ttls, (std::vector<UCHAR>{1, 2, 2, 3}));
  EXPECT_EQ(board.trace.log,
            "Tracing Route to 203.0.113.9:\r\n\r\n"
            "Hop #\t1\t<10 ms\t198.51.100.1\r\n"
            "Hop #\t2\t<10 ms\t198.51.100.2\r\n"
            "Hop #\t3\t20 ms\t203.0.113.9\r\n"
            "\r\nTrace Route Complete");
  // One handle serves the whole trace: opened and closed once, not per hop.
  EXPECT_EQ(api.opened, 1);
  EXPECT_EQ(api.closed, 1);
}

TEST(WindowsEchoProberTest, NoIcmpHandleFailsTheTrace) {
  FakeIcmpApi api;
  // With no handle, the trace fails with a single notice instead of sending.
  api.refuse = true;
  WindowsEchoProberSource source(api);
  FakeBoard board;
  board.address_text = "203.0.113.9";
  testing::FakeSockets sockets;
  testing::Trace(board, sockets, source);
  EXPECT_EQ(board.tracert_status, "Failed");
  ASSERT_EQ(board.notices.size(), 1u);
  EXPECT_EQ(board.notices[0].text, "Unable to Open an Icmp File Handle");
}

// The IPv6 path plays the same roles through Icmp6CreateFile and Icmp6SendEcho2.
TEST(WindowsEchoProberTest, Ipv6TraceThroughRoutersPassesWithCanonicalHops) {
  FakeIcmpApi api;
  // Router("2001:db8:2::2", 0) plays the failed-call-with-reply case through Icmp6SendEcho2.
  api.script = {Router("2001:db8:1::1"), TimedOut(), Router("2001:db8:2::2", 0),
                Destination("2001:db8:3::2")};
  WindowsEchoProberSource source(api);
  FakeBoard board;
  // Written in capitals with a zero group, so the header keeps this text while the sends and hop
  // lines use the canonical form.
  board.address_text = "2001:DB8:3:0::2";
  testing::FakeSockets sockets;
  testing::Trace(board, sockets, source);
  EXPECT_EQ(board.tracert_status, "Passed");
  EXPECT_EQ(api.sent_ttls, (std::vector<UCHAR>{1, 2, 2, 3}));
  EXPECT_EQ(api.sent_to6, std::vector<std::string>(4, "2001:db8:3::2"));
  EXPECT_EQ(api.sent_payloads.back(), std::vector<std::uint8_t>(kTracePayloadSize, kPayloadByte));
  EXPECT_EQ(board.trace.log,
            "Tracing Route to 2001:DB8:3:0::2:\r\n\r\n"
            "Hop #\t1\t<10 ms\t2001:db8:1::1\r\n"
            "Hop #\t2\t<10 ms\t2001:db8:2::2\r\n"
            "Hop #\t3\t20 ms\t2001:db8:3::2\r\n"
            "\r\nTrace Route Complete");
  // An IPv6 trace opens only the IPv6 handle, and the single close is that handle's.
  EXPECT_EQ(api.opened, 0);
  EXPECT_EQ(api.opened6, 1);
  EXPECT_EQ(api.closed, 1);
}

TEST(WindowsEchoProberTest, Ipv6UnreachableStatusesMarkTheHop) {
  for (const IP_STATUS status :
       {IP_DEST_NO_ROUTE, IP_DEST_ADDR_UNREACHABLE, IP_DEST_UNREACHABLE, IP_DEST_SCOPE_MISMATCH}) {
    SCOPED_TRACE(status);
    FakeIcmpApi api;
    api.script = {Router("2001:db8:1::1"), Unreachable("2001:db8:2::2", status)};
    WindowsEchoProberSource source(api);
    FakeBoard board;
    board.address_text = "2001:db8:7::5";
    // Stops the trace after two sends, so exactly the router hop and the unreachable hop are
    // recorded.
    board.stop_after_attempts = 2;
    testing::FakeSockets sockets;
    testing::Trace(board, sockets, source);
    ASSERT_EQ(board.trace.hops.size(), 2u);
    EXPECT_FALSE(board.trace.hops[0].unreachable);
    EXPECT_TRUE(board.trace.hops[1].unreachable);
    EXPECT_EQ(board.trace.hops[1].host, "2001:db8:2::2");
  }
}

TEST(WindowsEchoProberTest, NoIcmp6HandleFailsAnIpv6TraceOnly) {
  FakeIcmpApi api;
  api.refuse6 = true;
  WindowsEchoProberSource source(api);
  FakeBoard board;
  board.address_text = "2001:db8:3::2";
  testing::FakeSockets sockets;
  testing::Trace(board, sockets, source);
  EXPECT_EQ(board.tracert_status, "Failed");
  ASSERT_EQ(board.notices.size(), 1u);
  EXPECT_EQ(board.notices[0].text, "Unable to Open an Icmp File Handle");
  // The IPv4 handle still opens, so only IPv6 traces fail.
  EXPECT_NE(source.OpenProber(), nullptr);  // IPv4 still has its handle
}

// Real echoes: the system answers 127.0.0.1 at any TTL.
TEST(WindowsEchoProberLoopbackTest, ProbeToLoopbackIsAnsweredAndWritesItsHopLine) {
  // Default construction uses the system ICMP API instead of a fake.
  WindowsEchoProberSource source;
  FakeBoard board;
  // The socket library is started before probing and stays started for the session's life.
  SocketsSession session(SystemSockets(), board);
  ASSERT_TRUE(session.Started());
  const std::unique_ptr<EchoProber> prober = source.OpenProber();
  ASSERT_NE(prober, nullptr) << "IcmpCreateFile failed";
  std::string host_text;
  EchoReply reply{};
  EchoOptions options{};
  options.ttl = 1;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(SendHopProbe(*prober, InetAddr("127.0.0.1"), kTracePayloadSize, host_text, reply,
                         options, board.trace, board),
            0);
  // Finishing inside kEchoTimeout shows that a real reply arrived and not a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kEchoTimeout);
  EXPECT_EQ(host_text, "127.0.0.1");
  EXPECT_EQ(reply.status, IP_SUCCESS);
  EXPECT_EQ(board.trace.log, FormatHopLine(1, reply.round_trip_ms, "127.0.0.1"));
  // The system echoes the payload back, so its size and first byte match what was sent.
  EXPECT_EQ(reply.data_size, kTracePayloadSize);
  EXPECT_EQ(reply.data[0], kPayloadByte);
}

TEST(WindowsEchoProberLoopbackTest, WholeTraceToLoopbackPasses) {
  WindowsEchoProberSource source;
  FakeBoard board;
  board.address_text = "127.0.0.1";
  testing::Trace(board, SystemSockets(), source);
  EXPECT_EQ(board.tracert_status, "Passed") << board.trace.log;
  EXPECT_TRUE(board.notices.empty());
  // Loopback answers at TTL 1, so the trace stops after its first attempt.
  EXPECT_EQ(board.trace.attempts, std::vector<std::int16_t>{1});
  EXPECT_TRUE(board.trace.log.starts_with("Tracing Route to 127.0.0.1:\r\n\r\nHop #\t1\t"))
      << board.trace.log;
  EXPECT_TRUE(board.trace.log.ends_with("\t127.0.0.1\r\n\r\nTrace Route Complete"))
      << board.trace.log;
}

}  // namespace
}  // namespace orvelta
