/*
 * Checks how ResolveHostName turns a resolver's reply into a host name's addresses. The Answering
 * helper builds a NameQuery that returns the same fixed list whatever name or family is asked, so
 * the family filtering, repeat removal and limit seen here come from ResolveHostName itself.
 * Failing replies are checked for the reason text each failure kind yields. One case calls the
 * real system resolver on localhost.
 */
#include "cli/host_name_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelta::cli {
namespace {

// Turns addresses back into text, so comparisons read as the inputs were written.
std::vector<std::string> Texts(const std::vector<IpAddress>& addresses) {
  std::vector<std::string> texts;
  for (const IpAddress& address : addresses) texts.push_back(address.ToText());
  return texts;
}

// The query ignores its name and family arguments; each text must parse, since the optional is
// dereferenced unchecked.
NameQuery Answering(const std::vector<std::string>& texts) {
  return [texts](const std::string&, NameFamily) {
    ResolverReply reply;
    for (const std::string& text : texts) reply.addresses.push_back(*ParseIpAddress(text));
    return reply;
  };
}

TEST(ResolveHostName, KeepsTheResolversOrderWithoutRepeatsAtMostEight) {
  const auto answer =
      Answering({"2001:db8::7", "198.51.100.7", "2001:db8::7", "2001:db8::1", "2001:db8::2",
                 "2001:db8::3", "2001:db8::4", "2001:db8::5", "2001:db8::6", "2001:db8::8"});
  // Ten answers, nine distinct: the repeat of 2001:db8::7 is dropped, and 2001:db8::8, the ninth
  // distinct address, falls past the limit of eight.
  const HostNameAddresses all = ResolveHostName("www.example.org", NameFamily::kAny, answer);
  EXPECT_EQ(Texts(all.addresses),
            (std::vector<std::string>{"2001:db8::7", "198.51.100.7", "2001:db8::1", "2001:db8::2",
                                      "2001:db8::3", "2001:db8::4", "2001:db8::5", "2001:db8::6"}));
  EXPECT_EQ(Texts(ResolveHostName("x", NameFamily::kIpv4Only, answer).addresses),
            std::vector<std::string>{"198.51.100.7"});
  // Eight distinct IPv6 addresses remain, so this case fits the limit exactly.
  EXPECT_EQ(ResolveHostName("x", NameFamily::kIpv6Only, answer).addresses.size(), 8u);
}

TEST(ResolveHostName, ANameWithoutAddressesSaysWhy) {
  struct Case {
    ResolverReply::Failure failure;
    NameFamily family;
    const char* reason;
  };
  const Case cases[] = {
      {ResolverReply::Failure::kNoSuchName, NameFamily::kAny, "no such name"},
      {ResolverReply::Failure::kNoAddress, NameFamily::kIpv6Only, "no IPv6 address for this name"},
      {ResolverReply::Failure::kTimedOut, NameFamily::kAny,
       "no answer in time from the name server"},
      {ResolverReply::Failure::kServerFailure, NameFamily::kAny, "a name server failure"},
      {ResolverReply::Failure::kOther, NameFamily::kAny, "a resolver failure"},
  };
  for (const Case& c : cases) {
    const auto failing = [&c](const std::string&, NameFamily) {
      // An empty address list with the failure kind set, whatever family is asked.
      return ResolverReply{.addresses = {}, .failure = c.failure};
    };
    const HostNameAddresses result = ResolveHostName("www.example.org", c.family, failing);
    EXPECT_TRUE(result.addresses.empty());
    EXPECT_EQ(result.failure, c.reason);
  }
  // A resolver that answers only the other family leaves none of the one asked for.
  EXPECT_EQ(ResolveHostName("x", NameFamily::kIpv4Only, Answering({"2001:db8::7"})).failure,
            "no IPv4 address for this name");
}

// The hosts file names localhost on every system, so the real resolver asks no network.
TEST(ResolveHostName, TheSystemResolverReadsLocalhost) {
  // No query is passed here, so the system's resolver answers.
  const HostNameAddresses result = ResolveHostName("localhost", NameFamily::kIpv4Only);
  ASSERT_FALSE(result.addresses.empty()) << result.failure;
  EXPECT_EQ(result.addresses.front().ToText(), "127.0.0.1");
}

}  // namespace
}  // namespace orvelta::cli
