// The Windows resolver and socket library through the lookup the Resolvable row makes:
// 127.0.0.1 has a name on every system (its hosts file says so), and the lookup asks
// nothing of the network for it.
#include <gtest/gtest.h>

#include "probes/reverse_lookup.h"
#include "probes/sockets.h"
#include "probes/system_resolver.h"
#include "tests/probes/fakes.h"

namespace orvelta {
namespace {

TEST(WindowsResolverTest, LoopbackHasANameThroughTheStartedLibrary) {
  SystemResolver resolver;
  testing::FakeBoard board;
  const HostLookup lookup = LookUpHostName("127.0.0.1", resolver, SystemSockets(), board);
  EXPECT_FALSE(lookup.name.empty()) << lookup.failure;
  EXPECT_TRUE(board.notices.empty());
}

}  // namespace
}  // namespace orvelta
