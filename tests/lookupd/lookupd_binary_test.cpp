// The orvelta-lookupd program itself, started as the app's end-to-end run starts it:
// on 127.0.0.1 with a free port, whois servers on loopback, stopped by SIGTERM.
// Pinging needs an ICMP socket, which only root has on a default system.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "fake_whois_server.h"
#include "probes/linux_echo_prober.h"
#include "registry/whois_owner.h"
#include "service_process.h"

namespace orvelta {
namespace {

using testing::FakeWhoisServer;
using testing::ServiceProcess;
using namespace std::chrono_literals;

TEST(LookupdBinary, HelpExplainsTheFlags) {
  ServiceProcess help({"--help"});
  EXPECT_TRUE(help.WaitFor("--max-clients"));
  EXPECT_EQ(help.ExitStatus(), 0);
  ServiceProcess version({"--version"});
  EXPECT_EQ(version.WaitFor("orvelta-lookupd "), ORVELTA_VERSION);
  EXPECT_EQ(version.ExitStatus(), 0);
  ServiceProcess wrong({"--max-clients=0"});
  EXPECT_TRUE(wrong.WaitFor("--max-clients: Value 0 not in range"));
  EXPECT_EQ(wrong.ExitStatus(), 2);
}

TEST(LookupdBinary, AnswersBothRequestFormsAndStopsOnSigterm) {
  if (!LinuxEchoProberSource().OpenProber()) {
    GTEST_SKIP() << "needs root: pinging 127.0.0.1 needs an ICMP socket (or a "
                    "net.ipv4.ping_group_range that includes this group)";
  }
  FakeWhoisServer root("refer: whois.arin.net\n");
  FakeWhoisServer arin("NetRange: 127.0.0.0 - 127.255.255.255\n");
  ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--whois-allow",
                          arin.Entry("whois.arin.net")});
  const auto port = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port) << service.text();

  httplib::Client client("127.0.0.1", std::stoi(*port));
  client.set_read_timeout(10s);
  auto ping = client.Get(
      "/co/Ping.vbs.asp?addr=127.0.0.1&count=1&timeout=1000&size=32&ttl=255"
      "&go.x=0&go.y=0");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_NE(ping->body.find("Reply from 127.0.0.1: bytes=32 time"), std::string::npos)
      << ping->body;
  auto whois = client.Get("/whois/whois.php?InputQuery=127.0.0.1&InputServer=--automatic--");
  ASSERT_TRUE(whois);
  EXPECT_EQ(whois->body, "NetRange: 127.0.0.0 - 127.255.255.255\n% answered by whois.arin.net\n");
  EXPECT_EQ(arin.Queries(), std::vector<std::string>{"n + 127.0.0.1\r\n"});

  EXPECT_TRUE(service.WaitFor("/whois/whois.php addr=\"127.0.0.1\" 200 record"));
  EXPECT_EQ(service.Stop(), 0);
}

// Legacy space the American registry transferred to the African one: the root refers to
// the first, which answers "Transferred to AfriNIC" with a referral to the second, whose
// answer names the holder. Each stand-in answers in its registry's shape.
TEST(LookupdBinary, FollowsTransferredSpaceToTheRegistryThatHoldsIt) {
  FakeWhoisServer root(
      "refer:        whois.arin.net\n\ninetnum:      137.0.0.0 - 137.255.255.255\n");
  FakeWhoisServer arin(
      "NetRange:       137.158.0.0 - 137.158.255.255\n"
      "CIDR:           137.158.0.0/16\n"
      "NetName:        AFRINIC-137-158-0-0\n"
      "NetType:        Transferred to AfriNIC\n"
      "Organization:   African Network Information Center (AFRINIC)\n"
      "ReferralServer:  whois://whois.afrinic.net\n"
      "ResourceLink:  whois.afrinic.net\n");
  const std::string afrinic_page =
      "inetnum:        137.158.0.0 - 137.158.255.255\n"
      "netname:        UCTNET\n"
      "descr:          University of Cape Town\n"
      "country:        ZA\n"
      "source:         AFRINIC\n";
  FakeWhoisServer afrinic(afrinic_page);
  ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--whois-allow",
                          arin.Entry("whois.arin.net") + "," + afrinic.Entry("whois.afrinic.net")});
  const auto port = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port) << service.text();

  httplib::Client client("127.0.0.1", std::stoi(*port));
  client.set_read_timeout(10s);
  auto whois = client.Get("/whois/whois.php?InputQuery=137.158.1.1&InputServer=--automatic--");
  ASSERT_TRUE(whois);
  EXPECT_EQ(whois->status, 200);
  EXPECT_EQ(whois->body, afrinic_page + "% answered by whois.afrinic.net\n");
  const WhoisOwner owner = ReadWhoisOwner(whois->body, "137.158.1.1");
  EXPECT_EQ(OwnerLine(owner), "137.158.0.0/16 UCTNET, University of Cape Town (ZA)");
  EXPECT_EQ(owner.registry, "AFRINIC");
  EXPECT_EQ(arin.Queries(), std::vector<std::string>{"n + 137.158.1.1\r\n"});
  EXPECT_EQ(afrinic.Queries(), std::vector<std::string>{"137.158.1.1\r\n"});
  EXPECT_EQ(service.Stop(), 0);
}

TEST(LookupdBinary, SaysAtStartWhenNoIcmpSocketCanBeOpened) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the service is started in a network namespace of its own, "
                    "as an unprivileged user without CAP_NET_RAW";
  }
  // A new namespace lets no group open ICMP datagram sockets (ping_group_range "1 0"),
  // and the user "nobody" with every capability dropped cannot open a raw one.
  ServiceProcess service({"/usr/bin/unshare", "--net", "/usr/bin/setpriv", "--reuid=65534",
                          "--regid=65534", "--clear-groups", "--inh-caps=-all",
                          "--bounding-set=-all", ORVELTA_LOOKUPD_PATH, "--listen", "127.0.0.1:0"},
                         /*run_directly=*/true);
  EXPECT_TRUE(service.WaitFor("no ICMP socket can be opened")) << service.text();
  EXPECT_TRUE(service.WaitFor("ping_group_range")) << service.text();
  // It still serves: whois needs no ICMP, and ping requests are answered 503.
  EXPECT_TRUE(service.WaitFor("listening on 127.0.0.1:")) << service.text();
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace orvelta
