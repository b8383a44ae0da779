// The orvelta-lookupd program over the IPv6 loopback: it asks the whois servers about an
// IPv6 address by the same referral and allow-list as for IPv4, logs the client and the
// address in their canonical forms, and under --public refuses every IPv6 form of a place
// the internet must not reach before any echo could leave.
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <string>
#include <vector>

#include "fake_whois_server.h"
#include "format/ip_address.h"
#include "lookupd/ping/ipv6_special_purpose.h"
#include "lookupd/ping/public_address_filter.h"
#include "loopback_http.h"
#include "service_process.h"

namespace orvelta {
namespace {

using testing::FakeWhoisServer;
using testing::HttpAnswer;
using testing::LoopbackGet;
using testing::ServiceProcess;
using namespace std::chrono_literals;

// The service listening on [::1] only, at a free port; 0 when it could not listen.
struct Ipv6Service {
  explicit Ipv6Service(std::vector<std::string> flags)
      : process([&] {
          flags.insert(flags.begin(), {"--listen", "[::1]:0"});
          return flags;
        }()) {
    if (auto text = process.WaitFor("listening on [::1]:")) {
      port = static_cast<std::uint16_t>(std::stoi(*text));
    }
  }
  ServiceProcess process;
  std::uint16_t port = 0;
};

#define SKIP_WITHOUT_IPV6_LOOPBACK(service)                                             \
  if ((service).port == 0) {                                                            \
    GTEST_SKIP() << "no IPv6 loopback to listen on here: " << (service).process.text(); \
  }

TEST(LookupdOverIpv6, WhoisOfAnIpv6AddressFollowsTheReferralInCanonicalForm) {
  FakeWhoisServer root("refer: whois.arin.net\n");
  FakeWhoisServer arin("NetRange: 2001:4860:: - 2001:4860:ffff:ffff:ffff:ffff:ffff:ffff\n");
  Ipv6Service service(
      {"--whois-root", root.Entry(), "--whois-allow", arin.Entry("whois.arin.net")});
  SKIP_WITHOUT_IPV6_LOOPBACK(service);

  const HttpAnswer answer = LoopbackGet(
      service.port,
      "/whois/whois.php?InputQuery=2001:4860:4860:0:0:0:0:8888&InputServer=--automatic--", "::1",
      10s);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            "NetRange: 2001:4860:: - 2001:4860:ffff:ffff:ffff:ffff:ffff:ffff\n"
            "% answered by whois.arin.net\n");
  EXPECT_EQ(root.Queries(), std::vector<std::string>{"2001:4860:4860::8888\r\n"});
  EXPECT_EQ(arin.Queries(), std::vector<std::string>{"n + 2001:4860:4860::8888\r\n"});
  EXPECT_TRUE(
      service.process.WaitFor(" ::1 /whois/whois.php addr=\"2001:4860:4860::8888\" 200 record"))
      << service.process.text();
}

Ipv6Bytes WithIpv4At(Ipv6Bytes bytes, std::uint32_t ipv4, std::initializer_list<int> at) {
  int shift = 24;
  for (int index : at) {
    bytes[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(ipv4 >> shift);
    shift -= 8;
  }
  return bytes;
}

// Every form that carries `ipv4` inside: mapped, compatible, both NAT64 prefixes, 6to4,
// and Teredo with it as the server and as the (bit-flipped) client.
std::vector<std::string> FormsCarrying(std::uint32_t ipv4) {
  const auto text = [](const Ipv6Bytes& bytes) { return IpAddress::Ipv6(bytes).ToText(); };
  const Ipv6Bytes mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const Ipv6Bytes nat64{0, 0x64, 0xff, 0x9b};
  const Ipv6Bytes local_nat64{0, 0x64, 0xff, 0x9b, 0, 1};
  const Ipv6Bytes six_to_four{0x20, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Ipv6Bytes teredo{0x20, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0, 0x63, 0xbf};
  const Ipv6Bytes teredo_server_public{0x20, 0x01, 0,    0, 0x41, 0x36,
                                       0xe3, 0x78, 0x80, 0, 0x63, 0xbf};
  return {text(WithIpv4At(mapped, ipv4, {12, 13, 14, 15})),
          text(WithIpv4At({}, ipv4, {12, 13, 14, 15})),
          text(WithIpv4At(nat64, ipv4, {12, 13, 14, 15})),
          text(WithIpv4At(local_nat64, ipv4, {6, 7, 9, 10})),
          text(WithIpv4At(six_to_four, ipv4, {2, 3, 4, 5})),
          text(WithIpv4At(WithIpv4At(teredo, ~0x08080808u, {12, 13, 14, 15}), ipv4, {4, 5, 6, 7})),
          text(WithIpv4At(teredo_server_public, ~ipv4, {12, 13, 14, 15}))};
}

TEST(LookupdOverIpv6, PublicServiceRefusesEveryIpv6BlockAndEveryFormOfALocalIpv4Address) {
  FakeWhoisServer root("");
  Ipv6Service service({"--whois-root", root.Entry(), "--public", "--rate-limit", "0"});
  SKIP_WITHOUT_IPV6_LOOPBACK(service);

  std::vector<std::string> refused;
  for (const Ipv6SpecialPurposeBlock& block : Ipv6SpecialPurposeBlocks()) {
    if (!block.globally_reachable) refused.push_back(IpAddress::Ipv6(block.first).ToText());
  }
  for (const SpecialPurposeBlock& block : SpecialPurposeBlocks()) {
    if (block.globally_reachable) continue;
    for (const std::string& form : FormsCarrying(block.first)) refused.push_back(form);
  }
  // And this host's own IPv6 addresses, whatever they are.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET6) {
      Ipv6Bytes bytes{};
      const auto& in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      std::copy_n(in6.s6_addr, bytes.size(), bytes.begin());
      refused.push_back(IpAddress::Ipv6(bytes).ToText());
    }
  }
  freeifaddrs(list);

  for (const std::string& text : refused) {
    const HttpAnswer answer =
        LoopbackGet(service.port, "/co/Ping.vbs.asp?addr=" + text, "::1", 10s);
    EXPECT_EQ(answer.status, 200) << text;
    EXPECT_EQ(answer.body, "Pinging " + text + " with 32 bytes of data:\nBad destination.\n")
        << text;
  }
}

}  // namespace
}  // namespace orvelta
