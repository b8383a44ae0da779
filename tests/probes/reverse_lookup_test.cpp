/*
 * Tests LookUpHostName against a fake socket library, a fake resolver and a board that records
 * events and notices. In the table test each row sets the library's start and release results and
 * the resolver's error, then checks the name or failure text returned, the board's events in
 * order, and how many questions reached the resolver. Separate tests check how a "try again" is
 * classified by how long it took, the title and icon of each notice, and a real system resolver on
 * loopback.
 */
#include "probes/reverse_lookup.h"

#include <gtest/gtest.h>

#include "probes/address_text.h"
#include "probes/system_resolver.h"
#include "tests/probes/fakes.h"

namespace orvelta {
namespace {

using testing::FakeBoard;
using testing::FakeResolver;
using testing::FakeSockets;

// Shared by the table row and the notice test, so the event text and the notice text are checked
// against the same string.
constexpr char kCleanupText[] = "Windows Sockets error occurred during Cleanup.";

// One row of the table; `lookups` is zero where the text is refused before the resolver is asked
// or the library never starts.
struct LookupCase {
  const char* name;
  std::string address_text;
  int startup_result;
  int cleanup_result;
  ResolveError error;  // what the resolver says of an address without a name
  std::string answer;
  std::string failure;
  std::vector<std::string> events;  // what the board saw, in order
  std::size_t lookups;
};

TEST(ReverseLookupTest, AnswersAndBracketsTheSocketLibrary) {
  // The row typed as 2001:DB8:0::1 finds the name stored under 2001:db8::1, so the resolver must
  // be asked in canonical form. A failed start gives no cleanup event, while a failed release
  // keeps the answer and adds its notice after cleanup.
  const LookupCase cases[] = {
      {"NamedAddress",
       "198.51.100.1",
       0,
       0,
       ResolveError::kNoRecord,
       "gw.example",
       "",
       {"startup", "cleanup"},
       1},
      {"NoName",
       "198.51.100.2",
       0,
       0,
       ResolveError::kNoRecord,
       "",
       "no reverse record for 198.51.100.2",
       {"startup", "cleanup"},
       1},
      {"ResolverTimedOut",
       "198.51.100.2",
       0,
       0,
       ResolveError::kTimedOut,
       "",
       "no answer in time from the name server for 198.51.100.2",
       {"startup", "cleanup"},
       1},
      {"ResolverUnreachable",
       "198.51.100.2",
       0,
       0,
       ResolveError::kUnreachable,
       "",
       "no name server could be reached for 198.51.100.2",
       {"startup", "cleanup"},
       1},
      {"ServerFailed",
       "198.51.100.2",
       0,
       0,
       ResolveError::kServerFailure,
       "",
       "a name server failure for 198.51.100.2",
       {"startup", "cleanup"},
       1},
      {"EmptyName",
       "198.51.100.3",
       0,
       0,
       ResolveError::kNoRecord,
       "",
       "an empty name from the resolver for 198.51.100.3",
       {"startup", "cleanup"},
       1},
      {"AllOnesIsNotLookedUp",
       "255.255.255.255",
       0,
       0,
       ResolveError::kNoRecord,
       "",
       "not an address that can be looked up",
       {"startup", "cleanup"},
       0},
      {"Ipv6AddressInAnyTextForm",
       "2001:DB8:0::1",
       0,
       0,
       ResolveError::kNoRecord,
       "gw6.example",
       "",
       {"startup", "cleanup"},
       1},
      {"Ipv6WithoutAName",
       "2001:db8::2",
       0,
       0,
       ResolveError::kNoRecord,
       "",
       "no reverse record for 2001:db8::2",
       {"startup", "cleanup"},
       1},
      {"NotAnAddress",
       "gw.example",
       0,
       0,
       ResolveError::kNoRecord,
       "",
       "not an address that can be looked up",
       {"startup", "cleanup"},
       0},
      {"StartFails",
       "198.51.100.1",
       10091,
       0,
       ResolveError::kNoRecord,
       "",
       "the socket library did not start",
       {"startup", "notice:Sockets failed to initialize."},
       0},
      {"ReleaseFailsKeepsAnswer",
       "198.51.100.1",
       0,
       10093,
       ResolveError::kNoRecord,
       "gw.example",
       "",
       {"startup", "cleanup", std::string("notice:") + kCleanupText},
       1},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoard board;
    // Given the board, the fake library writes startup and cleanup into the same event list as the
    // board's notices, which is what lets the table check their order.
    FakeSockets sockets(&board);
    sockets.startup_result = c.startup_result;
    sockets.cleanup_result = c.cleanup_result;
    FakeResolver resolver;
    resolver.error = c.error;
    resolver.names["198.51.100.1"] = "gw.example";
    resolver.names["198.51.100.3"] = "";
    resolver.names["2001:db8::1"] = "gw6.example";
    const HostLookup lookup = LookUpHostName(c.address_text, resolver, sockets, board);
    EXPECT_EQ(lookup.name, c.answer);
    EXPECT_EQ(lookup.failure, c.failure);
    EXPECT_EQ(board.events, c.events);
    EXPECT_EQ(resolver.asked.size(), c.lookups);
  }
}

// The system's "try again" is a time-out only when it took a time-out's time: one given
// in a millisecond means no name server was there.
TEST(ReverseLookupTest, AQuickTryAgainIsNoTimeOut) {
  // Elapsed time decides it: 1 ms means unreachable, while 5 s counts as a time-out.
  EXPECT_EQ(TryAgainError(std::chrono::milliseconds(1)), ResolveError::kUnreachable);
  EXPECT_EQ(TryAgainError(std::chrono::seconds(5)), ResolveError::kTimedOut);
}

TEST(ReverseLookupTest, MessagesCarryTheirIconsAndTitle) {
  FakeBoard board;
  // No board here, so only the notices are checked. The first call fails at start; the second
  // starts but fails to release.
  FakeSockets sockets;
  FakeResolver resolver;
  sockets.startup_result = 1;
  LookUpHostName("198.51.100.1", resolver, sockets, board);
  sockets.startup_result = 0;
  sockets.cleanup_result = 1;
  LookUpHostName("198.51.100.1", resolver, sockets, board);
  EXPECT_EQ(board.notices,
            (std::vector<Notice>{{"Sockets failed to initialize.", "Orvelta", NoticeIcon::kNone},
                                 {kCleanupText, "Orvelta", NoticeIcon::kExclamation}}));
}

TEST(ReverseLookupTest, SystemResolverNamesLoopback) {
  FakeBoard board;
  SystemResolver resolver;
  // The real resolver and the real socket library: it expects some name other than the address
  // text itself, and no notices.
  const std::string name = LookUpHostName("127.0.0.1", resolver, SystemSockets(), board).name;
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name, "127.0.0.1");
  EXPECT_TRUE(board.notices.empty());
}

}  // namespace
}  // namespace orvelta
