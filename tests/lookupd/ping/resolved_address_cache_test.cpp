/*
 * Tests ResolvedAddressCache, which wraps a resolve function and a clock. It keeps each successful
 * resolution per host and port until kAddressRefresh has passed, and it never keeps a failure.
 * SystemResolve is checked on a numeric address.
 */
#include "lookupd/ping/resolved_address_cache.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

using namespace std::chrono_literals;

TEST(ResolvedAddressCache, LooksUpOnceAndAgainAfterTheRefreshButKeepsNoFailure) {
  int lookups = 0;
  bool failing = false;
  ResolvedAddressCache::Clock::time_point now{};
  // The resolver counts calls and fails while failing is set or for the host nowhere. The clock
  // returns now, which the test moves by hand.
  ResolvedAddressCache cache(
      [&](const std::string& host, const std::string&) {
        ++lookups;
        Resolution resolution;
        if (failing || host == "nowhere") {
          resolution.error = "no such name";
        } else {
          resolution.addresses.push_back(ResolvedAddress{.family = AF_INET});
        }
        return resolution;
      },
      [&] { return now; });
  // Three asks for the same host and port make one lookup.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.Resolve("whois.example", "43").addresses.size(), 1u);
  EXPECT_EQ(lookups, 1);
  cache.Resolve("whois.example", "4343");  // another port is another server
  EXPECT_EQ(lookups, 2);
  // Exactly kAddressRefresh later the entry counts as stale, so the next ask looks up again.
  now += kAddressRefresh;
  failing = true;
  EXPECT_EQ(cache.Resolve("whois.example", "43").error, "no such name");
  EXPECT_EQ(cache.Resolve("whois.example", "43").error, "no such name");
  // The count runs 2, then 3 and 4 for the two failures, then 5 for the success below, because
  // nothing failed was stored.
  EXPECT_EQ(lookups, 4);  // a failure is asked again each time
  failing = false;
  EXPECT_EQ(cache.Resolve("whois.example", "43").addresses.size(), 1u);
  EXPECT_EQ(lookups, 5);
}

// A numeric address resolves with no name service involved.
TEST(SystemResolve, GivesLoopbackForANumericAddress) {
  const Resolution resolution = SystemResolve("127.0.0.1", "43");
  ASSERT_FALSE(resolution.addresses.empty()) << resolution.error;
  EXPECT_EQ(resolution.addresses[0].family, AF_INET);
}

}  // namespace
}  // namespace orvelta
