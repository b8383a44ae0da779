// The real orvelta-lookupd against forged ICMP, IPv4 and IPv6, on raw and on datagram
// sockets. The program moves itself into a network namespace of its own (the service's)
// and makes a second one, the attacker's, joined by a veth pair:
//
//   service 198.51.100.1, 2001:db8:1::1 ── veth ── 198.51.100.2, 2001:db8:1::2 attacker
//
// The attacker's namespace is also the live host, whose echo replies leave 300 ms late
// (sent by the test as the kernel would: the echo back whole), and the way to the silent addresses
// 203.0.113.9 and 2001:db8:9::9, which it does not forward, silently. A thread in the attacker's
// namespace watches each echo arrive and at once forges what an off-path attacker who
// knows (or sprays) the identifier and sequence could send: for the silent address an
// echo reply with the echo's identifier and sequence but not its payload, another with a
// wrong identifier, and a Destination Unreachable quoting the echo without its payload;
// for the live host a Destination Unreachable quoting the echo whole, which arrives
// 300 ms before the genuine reply. The silent address must read "Timed out" and the live
// one "Reply from" on every echo. Root only; elsewhere every case skips.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http.h"
#include "service_process.h"
#include "tests/support/ctest_outcome.h"

namespace orvelta {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string attacker_namespace;  // set by main when the network was made
int service_netns = -1;
int attacker_netns = -1;

constexpr char kSilent4[] = "203.0.113.9";
constexpr char kSilent6[] = "2001:db8:9::9";
constexpr char kLive4[] = "198.51.100.2";
constexpr char kLive6[] = "2001:db8:1::2";

bool Shell(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

// Builds the two namespaces; false (and nothing left behind) when it cannot.
bool MakeNetwork() {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  attacker_namespace = "orvforge" + std::to_string(getpid());
  const std::string in_b = "ip netns exec " + attacker_namespace + " ";
  const bool made =
      Shell("ip netns add " + attacker_namespace) && Shell("ip link set lo up") &&
      Shell("ip link add va type veth peer name vb netns " + attacker_namespace) &&
      Shell("ip addr add 198.51.100.1/24 dev va && ip addr add 2001:db8:1::1/64 dev va nodad") &&
      Shell("ip link set va up") && Shell("ip route add 203.0.113.0/24 via 198.51.100.2") &&
      Shell("ip -6 route add 2001:db8:9::/64 via 2001:db8:1::2") &&
      Shell(in_b + "ip link set lo up") && Shell(in_b + "ip addr add 198.51.100.2/24 dev vb") &&
      Shell(in_b + "ip addr add 2001:db8:1::2/64 dev vb nodad") &&
      Shell(in_b + "ip link set vb up") &&
      // The live host's kernel stays quiet: its replies are sent by the watcher, 300 ms
      // late (this kernel may lack netem), and are what the kernel would send.
      Shell(in_b + "sysctl -qw net.ipv4.icmp_echo_ignore_all=1") &&
      Shell(in_b + "sysctl -qw net.ipv6.icmp.echo_ignore_all=1");
  if (!made) {
    Shell("ip netns del " + attacker_namespace + " 2>/dev/null");
    attacker_namespace.clear();
    return false;
  }
  service_netns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  attacker_netns = open(("/run/netns/" + attacker_namespace).c_str(), O_RDONLY | O_CLOEXEC);
  // Neighbours known at once, so that the first echo does not wait on discovery.
  std::system(
      "ping -c1 -W1 198.51.100.2 >/dev/null 2>&1; ping -6 -c1 -W1 2001:db8:1::2 >/dev/null 2>&1");
  return service_netns >= 0 && attacker_netns >= 0;
}

// A socket in the attacker's namespace (a thread's namespace is its own to change).
int AttackerSocket(int domain, int type, int protocol) {
  if (setns(attacker_netns, CLONE_NEWNET) != 0) return -1;
  const int fd = socket(domain, type | SOCK_CLOEXEC, protocol);
  setns(service_netns, CLONE_NEWNET);
  return fd;
}

std::uint16_t Sum16(const Bytes& bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  if (bytes.size() % 2) sum += bytes.back() << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// An IPv4 packet from `source` to `target` carrying `icmp`, its ICMP checksum filled in.
Bytes Ipv4Packet(const std::uint8_t* source, const std::uint8_t* target, Bytes icmp) {
  Put16(icmp, 2, 0);
  Put16(icmp, 2, Sum16(icmp));
  Bytes packet(20, 0);
  packet[0] = 0x45;
  Put16(packet, 2, static_cast<std::uint16_t>(20 + icmp.size()));
  packet[8] = 64;
  packet[9] = IPPROTO_ICMP;
  std::memcpy(&packet[12], source, 4);
  std::memcpy(&packet[16], target, 4);
  Put16(packet, 10, Sum16(packet));
  packet.insert(packet.end(), icmp.begin(), icmp.end());
  return packet;
}

// An IPv6 packet from `source` to `target` carrying `icmp`, its checksum over the
// pseudo-header filled in.
Bytes Ipv6Packet(const std::uint8_t* source, const std::uint8_t* target, Bytes icmp) {
  Put16(icmp, 2, 0);
  Bytes pseudo(source, source + 16);
  pseudo.insert(pseudo.end(), target, target + 16);
  const Bytes tail{0,
                   0,
                   static_cast<std::uint8_t>(icmp.size() >> 8),
                   static_cast<std::uint8_t>(icmp.size()),
                   0,
                   0,
                   0,
                   58};
  pseudo.insert(pseudo.end(), tail.begin(), tail.end());
  pseudo.insert(pseudo.end(), icmp.begin(), icmp.end());
  Put16(icmp, 2, Sum16(pseudo));
  Bytes packet(40, 0);
  packet[0] = 0x60;
  Put16(packet, 4, static_cast<std::uint16_t>(icmp.size()));
  packet[6] = 58;
  packet[7] = 64;
  std::memcpy(&packet[8], source, 16);
  std::memcpy(&packet[24], target, 16);
  packet.insert(packet.end(), icmp.begin(), icmp.end());
  return packet;
}

// Watches echoes reach the attacker's namespace and forges answers to each.
class Forger {
 public:
  Forger() {
    watch_ = AttackerSocket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    send4_ = AttackerSocket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    send6_ = AttackerSocket(AF_INET6, SOCK_RAW, IPPROTO_RAW);
    thread_ = std::thread([this] { Watch(); });
  }
  ~Forger() {
    stop_ = true;
    thread_.join();
    for (int fd : {watch_, send4_, send6_})
      if (fd >= 0) close(fd);
  }
  bool Ready() const { return watch_ >= 0 && send4_ >= 0 && send6_ >= 0; }
  int forged() const { return forged_; }

 private:
  struct Later {
    std::chrono::steady_clock::time_point due;
    int fd;
    Bytes packet;
    sockaddr_in6 to;  // large enough for either family
    socklen_t size;
  };

  void Watch() {
    Bytes packet(2048);
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      for (auto later = replies_.begin(); later != replies_.end();) {
        if (later->due > now) {
          ++later;
          continue;
        }
        sendto(later->fd, later->packet.data(), later->packet.size(), 0,
               reinterpret_cast<const sockaddr*>(&later->to), later->size);
        later = replies_.erase(later);
      }
      pollfd ready{watch_, POLLIN, 0};
      if (poll(&ready, 1, 5) <= 0) continue;
      sockaddr_ll from{};
      socklen_t size = sizeof from;
      const ssize_t got = recvfrom(watch_, packet.data(), packet.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
      if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      const Bytes seen(packet.begin(), packet.begin() + got);
      if (ntohs(from.sll_protocol) == ETH_P_IP) Forge4(seen);
      if (ntohs(from.sll_protocol) == ETH_P_IPV6) Forge6(seen);
    }
  }

  // `echo` with its payload replaced by the filler an echo carried before cookies.
  static Bytes WithoutCookie(Bytes icmp) {
    std::fill(icmp.begin() + 8, icmp.end(), 'E');
    return icmp;
  }

  void Send(int fd, const Bytes& packet, const sockaddr* to, socklen_t size) {
    if (sendto(fd, packet.data(), packet.size(), 0, to, size) > 0) ++forged_;
  }

  // The live host's genuine reply, 300 ms from now.
  void ReplyLater(int fd, const Bytes& packet, const sockaddr* to, socklen_t size) {
    Later later{std::chrono::steady_clock::now() + 300ms, fd, packet, {}, size};
    std::memcpy(&later.to, to, size);
    replies_.push_back(std::move(later));
  }

  void Forge4(const Bytes& packet) {
    if (packet.size() < 28 || packet[0] != 0x45 || packet[9] != IPPROTO_ICMP || packet[20] != 8)
      return;
    const std::uint8_t* source = &packet[12];  // the service
    const std::uint8_t* target = &packet[16];  // where its echo went
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, source, 4);
    const auto* address = reinterpret_cast<const sockaddr*>(&to);
    const Bytes echo(packet.begin() + 20, packet.end());
    in_addr live{};
    inet_pton(AF_INET, kLive4, &live);
    const std::uint8_t* live_bytes = reinterpret_cast<const std::uint8_t*>(&live);
    if (std::memcmp(target, live_bytes, 4) == 0) {
      // The whole echo quoted, as a router quotes it: everything a match can check.
      Bytes error{3, 1, 0, 0, 0, 0, 0, 0};
      error.insert(error.end(), packet.begin(), packet.end());
      Send(send4_, Ipv4Packet(target, source, error), address, sizeof to);
      Bytes reply = echo;
      reply[0] = 0;
      ReplyLater(send4_, Ipv4Packet(target, source, reply), address, sizeof to);
      return;
    }
    Bytes reply = WithoutCookie(echo);
    reply[0] = 0;
    Send(send4_, Ipv4Packet(target, source, reply), address, sizeof to);
    reply[4] ^= 0x5A;  // another identifier
    Send(send4_, Ipv4Packet(target, source, reply), address, sizeof to);
    Bytes quoted(packet.begin(), packet.begin() + 20);
    const Bytes bare = WithoutCookie(echo);
    quoted.insert(quoted.end(), bare.begin(), bare.end());
    Bytes error{3, 1, 0, 0, 0, 0, 0, 0};
    error.insert(error.end(), quoted.begin(), quoted.end());
    Send(send4_, Ipv4Packet(live_bytes, source, error), address, sizeof to);
  }

  void Forge6(const Bytes& packet) {
    if (packet.size() < 48 || (packet[0] >> 4) != 6 || packet[6] != 58 || packet[40] != 128) return;
    const std::uint8_t* source = &packet[8];
    const std::uint8_t* target = &packet[24];
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, source, 16);
    const auto* address = reinterpret_cast<const sockaddr*>(&to);
    const Bytes echo(packet.begin() + 40, packet.end());
    in6_addr live{};
    inet_pton(AF_INET6, kLive6, &live);
    const std::uint8_t* live_bytes = reinterpret_cast<const std::uint8_t*>(&live);
    if (std::memcmp(target, live_bytes, 16) == 0) {
      Bytes error{1, 3, 0, 0, 0, 0, 0, 0};
      error.insert(error.end(), packet.begin(), packet.end());
      Send(send6_, Ipv6Packet(target, source, error), address, sizeof to);
      Bytes reply = echo;
      reply[0] = 129;
      ReplyLater(send6_, Ipv6Packet(target, source, reply), address, sizeof to);
      return;
    }
    Bytes reply = WithoutCookie(echo);
    reply[0] = 129;
    Send(send6_, Ipv6Packet(target, source, reply), address, sizeof to);
    reply[4] ^= 0x5A;
    Send(send6_, Ipv6Packet(target, source, reply), address, sizeof to);
    Bytes error{1, 3, 0, 0, 0, 0, 0, 0};
    error.insert(error.end(), packet.begin(), packet.begin() + 40);
    const Bytes bare = WithoutCookie(echo);
    error.insert(error.end(), bare.begin(), bare.end());
    Send(send6_, Ipv6Packet(live_bytes, source, error), address, sizeof to);
  }

  int watch_ = -1;
  int send4_ = -1;
  int send6_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> forged_{0};
  std::vector<Later> replies_;  // the watcher's own
  std::thread thread_;
};

int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// Datagram sockets (ping_group_range open to root's group) and raw ones (closed).
class LookupdForgedAnswers : public ::testing::TestWithParam<const char*> {};

TEST_P(LookupdForgedAnswers, SilentAddressesTimeOutAndLiveOnesReplyOnEveryEcho) {
  if (attacker_namespace.empty()) GTEST_SKIP() << "needs root and ip for two namespaces";
  ASSERT_TRUE(Shell(std::string("sysctl -qw net.ipv4.ping_group_range='") + GetParam() + "'"));
  Forger forger;
  ASSERT_TRUE(forger.Ready());
  testing::ServiceProcess service({"--listen", "127.0.0.1:0"});
  const auto port_text = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port_text) << service.text();
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));

  struct Case {
    const char* address;
    const char* expected;
  };
  const Case cases[] = {{kSilent4, "Timed out"},
                        {kSilent6, "Timed out"},
                        {kLive4, "Reply from 198.51.100.2"},
                        {kLive6, "Reply from 2001:db8:1::2"}};
  // All four at once, so the case takes one ping's time: 4 echoes a second apart.
  std::vector<std::thread> askers;
  std::vector<testing::HttpAnswer> answers(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    askers.emplace_back([&, i] {
      answers[i] = testing::LoopbackGet(port,
                                        std::string("/co/Ping.vbs.asp?addr=") + cases[i].address +
                                            "&count=4&timeout=1500&size=32&ttl=255",
                                        "127.0.0.1", 30s);
    });
  }
  for (std::thread& asker : askers) asker.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i].status, 200) << cases[i].address;
    EXPECT_EQ(Count(answers[i].body, cases[i].expected), 4) << cases[i].address << ":\n"
                                                            << answers[i].body;
  }
  // Three forgeries for each silent echo, one for each live one.
  EXPECT_GE(forger.forged(), 4 * 3 * 2 + 4 * 2);
}

// Floods the service's namespace with ICMPv6 echo replies that answer nothing of ours,
// from the attacker's namespace, as fast as one thread sends, until stopped or 10 s.
class Flood {
 public:
  Flood() {
    fd_ = AttackerSocket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    thread_ = std::thread([this] { Send(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  long sent() const { return sent_; }

 private:
  void Send() {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8:1::1", &to.sin6_addr);
    Bytes reply(8 + 32, 'F');
    reply[0] = 129;
    reply[1] = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (std::uint32_t n = 0; !stop_ && fd_ >= 0; ++n) {
      if (n % 1024 == 0 && std::chrono::steady_clock::now() > end) break;
      Put16(reply, 4, static_cast<std::uint16_t>(n * 40503u >> 8));  // identifiers all over
      Put16(reply, 6, static_cast<std::uint16_t>(n));
      if (sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) > 0)
        ++sent_;
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

// 500 pings to the live host over the raw ICMPv6 socket while the flood runs, with the
// receive buffer a service without CAP_NET_ADMIN gets: every genuine reply is kept. The
// kernel filter keeps the flood out of the service's queue (icmp_answer_filter_test shows
// the filter itself). One sending thread on a small machine floods at some tens of
// thousands a second, short of the 180,000 that overflowed the unfiltered queue, so this
// case holds the service to its outcome rather than telling the filter's absence.
TEST(LookupdIcmp6Flood, FiveHundredRepliesKeptThroughAFloodOfOthers) {
  if (attacker_namespace.empty()) GTEST_SKIP() << "needs root and ip for two namespaces";
  constexpr int kPings = 500;
  const std::string in_b = "ip netns exec " + attacker_namespace + " ";
  ASSERT_TRUE(Shell("sysctl -qw net.ipv4.ping_group_range='1 0'"));  // raw sockets
  ASSERT_TRUE(Shell(in_b + "sysctl -qw net.ipv6.icmp.echo_ignore_all=0"));
  // The kernel's own rate limit on echo replies would drop some of 500 at once: the
  // flood, not the host's limit, is what this case is about.
  ASSERT_TRUE(Shell(in_b + "sysctl -qw net.ipv6.icmp.ratelimit=0"));
  // Without CAP_NET_ADMIN, as the unit runs it: the receive buffer is net.core.rmem_max.
  testing::ServiceProcess service(
      {"/usr/bin/setpriv", "--bounding-set=-net_admin", "--inh-caps=-net_admin",
       ORVELTA_LOOKUPD_PATH, "--listen", "127.0.0.1:0", "--rate-limit", "0", "--max-pings", "1000"},
      /*run_directly=*/true);
  const auto port_text = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port_text) << service.text();
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));
  int replies = 0;
  long flooded = 0;
  {
    Flood flood;
    std::this_thread::sleep_for(300ms);  // the flood under way
    std::vector<testing::LoopbackConnection> asking;
    for (int i = 0; i < kPings; ++i) {
      // Four a client address, the per-client share.
      const std::string source = "127.0.3." + std::to_string(1 + i / 4);
      asking.emplace_back(port, source.c_str());
      asking.back().Send(std::string("GET /co/Ping.vbs.asp?addr=") + kLive6 +
                         "&count=1&timeout=4000 HTTP/1.1\r\nHost: a\r\n\r\n");
    }
    for (testing::LoopbackConnection& connection : asking) {
      if (connection.ReadAll(20s).find("Reply from 2001:db8:1::2") != std::string::npos) ++replies;
    }
    flooded = flood.sent();
  }
  Shell(in_b + "sysctl -qw net.ipv6.icmp.echo_ignore_all=1");
  std::printf("ICMPv6 flood: %ld unrelated echo replies sent; %d of %d genuine replies kept\n",
              flooded, replies, kPings);
  EXPECT_EQ(replies, kPings);
  EXPECT_GT(flooded, 10'000);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LookupdForgedAnswers,
                         ::testing::Values("0 2147483647", "1 0"),
                         [](const auto& param) { return param.index == 0 ? "Datagram" : "Raw"; });

}  // namespace
}  // namespace orvelta

int main(int argc, char** argv) {
  const bool made = orvelta::MakeNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = orvelta::testing::RunAllTestsForCTest();
  if (made) orvelta::Shell("ip netns del " + orvelta::attacker_namespace);
  return status;
}
