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

constexpr char kCleanupText[] = "Windows Sockets error occurred during Cleanup.";

struct LookupCase {
  const char* name;
  std::string address_text;
  int startup_result;
  int cleanup_result;
  std::string answer;
  std::vector<std::string> events;  // what the board saw, in order
  std::size_t lookups;
  int yields;
};

TEST(ReverseLookupTest, AnswersAndBracketsTheSocketLibrary) {
  const LookupCase cases[] = {
      {"NamedAddress", "198.51.100.1", 0, 0, "gw.example", {"startup", "cleanup"}, 1, 1},
      {"NoName", "198.51.100.2", 0, 0, "", {"startup", "cleanup"}, 1, 0},
      {"EmptyName", "198.51.100.3", 0, 0, "", {"startup", "cleanup"}, 1, 0},
      {"AllOnesIsNotLookedUp", "255.255.255.255", 0, 0, "", {"startup", "cleanup"}, 0, 0},
      {"NotAnAddress", "gw.example", 0, 0, "", {"startup", "cleanup"}, 0, 0},
      {"StartFails",
       "198.51.100.1",
       10091,
       0,
       "",
       {"startup", "notice:Sockets failed to initialize."},
       0,
       0},
      {"ReleaseFailsKeepsAnswer",
       "198.51.100.1",
       0,
       10093,
       "gw.example",
       {"startup", "cleanup", std::string("notice:") + kCleanupText},
       1,
       1},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoard board;
    FakeSockets sockets(&board);
    sockets.startup_result = c.startup_result;
    sockets.cleanup_result = c.cleanup_result;
    FakeResolver resolver;
    resolver.names[InetAddr("198.51.100.1")] = "gw.example";
    resolver.names[InetAddr("198.51.100.3")] = "";
    EXPECT_EQ(LookUpHostName(c.address_text, resolver, sockets, board), c.answer);
    EXPECT_EQ(board.events, c.events);
    EXPECT_EQ(resolver.asked.size(), c.lookups);
    EXPECT_EQ(board.yields, c.yields);
  }
}

TEST(ReverseLookupTest, MessagesCarryTheirIconsAndTitle) {
  FakeBoard board;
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
  const std::string name = LookUpHostName("127.0.0.1", resolver, SystemSockets(), board);
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name, "127.0.0.1");
  EXPECT_TRUE(board.notices.empty());
}

}  // namespace
}  // namespace orvelta
