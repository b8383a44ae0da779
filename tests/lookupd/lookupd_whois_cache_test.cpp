// The orvelta-lookupd program keeps whois answers per address, over loopback with a
// fake root: 100 requests at once for one address reach the root once and all get the
// root's page, as the service closes it; later ones say its age; another address of the
// same block is asked of its own.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <vector>

#include "lookupd/testing/fake_whois_root.h"
#include "loopback_http.h"
#include "service_process.h"

namespace orvelta {
namespace {

using testing::FakeWhoisRoot;
using testing::HttpAnswer;
using testing::LoopbackGet;
using testing::ServiceProcess;

constexpr char kRecord[] =
    "inetnum: 198.51.100.0 - 198.51.100.255\r\nnetname: EXAMPLE-NET\r\n\r\n% \xe9t\xe9\r\n";
// The root's page as the service answers it, closed by its note naming the server.
const std::string kPage = std::string(kRecord) + "% answered by 127.0.0.1\n";

std::string Target(const std::string& address) {
  return "/whois/whois.php?InputQuery=" + address + "&InputServer=--automatic--";
}

// The Age header's value, or -1 without one.
int AgeOf(const HttpAnswer& answer) {
  std::smatch match;
  static const std::regex kAge("\r\nAge: ([0-9]+)", std::regex::icase);
  return std::regex_search(answer.head, match, kAge) ? std::stoi(match[1]) : -1;
}

TEST(LookupdWhoisCache, HundredRequestsAtOnceAskTheRootOnce) {
  constexpr int kRequests = 100;
  FakeWhoisRoot root(kRecord);
  ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--rate-limit",
                          "0", "--max-clients", "128", "--max-per-client", "128"});
  auto port_text = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port_text) << service.text();
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));

  // Each from its own loopback address, as separate machines would ask, so that the
  // per-client connection cap does not refuse any.
  std::vector<std::string> sources;
  for (int i = 0; i < kRequests; ++i) sources.push_back("127.0.1." + std::to_string(i + 1));
  std::vector<std::future<HttpAnswer>> answers;
  for (const auto& source : sources) {
    answers.push_back(std::async(std::launch::async, [&port, &source] {
      return LoopbackGet(port, Target("198.51.100.7"), source.c_str());
    }));
  }
  for (auto& future : answers) {
    const HttpAnswer answer = future.get();
    ASSERT_EQ(answer.status, 200) << answer.head << answer.body;
    EXPECT_EQ(answer.body, kPage);
    EXPECT_GE(AgeOf(answer), 0);
  }
  EXPECT_EQ(root.answered(), 1);

  const HttpAnswer again = LoopbackGet(port, Target("198.51.100.7"));
  EXPECT_EQ(again.body, kPage);
  EXPECT_GE(AgeOf(again), 0);
  EXPECT_EQ(root.answered(), 1);
  EXPECT_EQ(LoopbackGet(port, Target("198.51.100.8")).body, kPage);
  EXPECT_EQ(root.answered(), 2);
}

TEST(LookupdWhoisCache, ZeroTurnsKeepingOff) {
  FakeWhoisRoot root(kRecord);
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--whois-cache-seconds", "0"});
  auto port_text = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port_text) << service.text();
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(LoopbackGet(port, Target("198.51.100.7")).status, 200);
  EXPECT_EQ(root.answered(), 3);
}

}  // namespace
}  // namespace orvelta
