#include "lookupd/admission/connection_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelta {
namespace {

using Refusal = ConnectionTable::Refusal;

TEST(ConnectionTable, FullTableClosesTheOldestConnectionStillWaitingForItsHeader) {
  ConnectionTable table(3, 2);
  std::vector<std::string> closed;
  auto closer = [&](std::string name) { return [&closed, name] { closed.push_back(name); }; };
  const auto first = table.Admit("a", closer("first"));
  const auto second = table.Admit("b", closer("second"));
  table.Admit("c", closer("third"));
  table.HeaderDone(first.id);  // being worked on: never pushed out

  const auto fourth = table.Admit("d", closer("fourth"));
  EXPECT_NE(fourth.id, 0u);
  EXPECT_EQ(closed, (std::vector<std::string>{"second"}));
  const auto fifth = table.Admit("e", closer("fifth"));
  EXPECT_EQ(closed, (std::vector<std::string>{"second", "third"}));
  EXPECT_EQ(table.InUse(), 3);
  EXPECT_EQ(table.Evicted(), 2u);
  table.Release(second.id);  // pushed out already: nothing more comes back
  EXPECT_EQ(table.InUse(), 3);

  table.HeaderDone(fourth.id);
  table.HeaderDone(fifth.id);
  const auto sixth = table.Admit("f", closer("sixth"));
  EXPECT_EQ(sixth.id, 0u);  // every place is held by a whole request
  EXPECT_EQ(sixth.refusal, Refusal::kFull);
  table.Release(first.id);
  EXPECT_NE(table.Admit("f", closer("sixth")).id, 0u);
}

TEST(ConnectionTable, UnderPressureReclaimsFromTheClientHoldingTheMost) {
  ConnectionTable table(6, 4);
  std::vector<std::string> closed;
  auto closer = [&](std::string name) { return [&closed, name] { closed.push_back(name); }; };
  auto admit_busy = [&](const std::string& client, const std::string& name) {
    const auto admitted = table.Admit(client, closer(name));
    if (admitted.id != 0) table.HeaderDone(admitted.id);  // say, waiting on a ping
    return admitted;
  };
  for (const char* name : {"hog1", "hog2", "hog3", "hog4"}) admit_busy("hog", name);
  admit_busy("b", "b1");
  const auto idle = admit_busy("b", "b2");
  table.Idle(idle.id);  // kept alive, waiting for its next request: reclaimed first
  EXPECT_NE(admit_busy("new1", "new1").id, 0u);
  EXPECT_EQ(closed, (std::vector<std::string>{"b2"}));
  // Nothing waits for a header now: the hog gives up its newest connections ...
  for (const char* name : {"new2", "new3", "new4"}) EXPECT_NE(admit_busy(name, name).id, 0u);
  EXPECT_EQ(closed, (std::vector<std::string>{"b2", "hog4", "hog3", "hog2"}));
  EXPECT_EQ(table.HeldBy("hog"), 1);
  // ... down to one each: then nobody holds more than a newcomer would, and it is refused.
  EXPECT_EQ(table.Admit("new5", closer("new5")).refusal, Refusal::kFull);
  EXPECT_EQ(table.Admit("b", closer("b3")).refusal, Refusal::kFull);
  EXPECT_EQ(table.InUse(), 6);
  EXPECT_EQ(table.Evicted(), 4u);
}

TEST(ConnectionTable, OneClientIsHeldToItsShareAndGetsItBackOnRelease) {
  ConnectionTable table(10, 2);
  const auto a1 = table.Admit("a", [] {});
  table.Admit("a", [] {});
  const auto a3 = table.Admit("a", [] {});
  EXPECT_EQ(a3.id, 0u);
  EXPECT_EQ(a3.refusal, Refusal::kClientFull);
  EXPECT_EQ(table.HeldBy("a"), 2);
  table.Release(a1.id);
  table.Release(a1.id);  // twice is harmless
  EXPECT_EQ(table.HeldBy("a"), 1);
  EXPECT_NE(table.Admit("a", [] {}).id, 0u);
}

}  // namespace
}  // namespace orvelta
