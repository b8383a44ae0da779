#include "run/run_model.h"

#include <gtest/gtest.h>

#include "tests/run/verdict_cases.h"

namespace orvelta {
namespace {

using testing::CaseTools;
using testing::VerdictCase;

VerdictCase Case(const char* name) {
  for (const VerdictCase& c : testing::VerdictCases()) {
    if (std::string(c.name) == name) return c;
  }
  return {};
}

// Runs `c` from what `standing` shows and returns every snapshot published.
std::vector<std::shared_ptr<const RunSnapshot>> Follow(
    const VerdictCase& c, std::shared_ptr<const RunSnapshot> standing) {
  CaseTools tools(c);
  CheckTools check_tools = tools.Tools();
  std::vector<std::shared_ptr<const RunSnapshot>> snapshots;
  RunModel model(c.address_text, standing,
                 [&](std::shared_ptr<const RunSnapshot> s) { snapshots.push_back(s); });
  snapshots.push_back(model.Began());
  NoticeFunctionBoard board;
  RunCheck(c.address_text, board, check_tools, {}, {&model});
  model.Finish();
  return snapshots;
}

// A second run starts from the first one's rows, all dimmed and saying so; each row
// lights up as the run writes it, and the rows it never reaches stay dimmed to the end.
TEST(RunModelTest, RowsLeftFromAnEarlierRunStayDimmedUntilWritten) {
  const auto first = Follow(Case("AllPass"), nullptr).back();
  const auto second = Follow(Case("BadFormatEndsTheRun"), first);
  const RunSnapshot& began = *second.front();
  EXPECT_EQ(began.change, BoardChange::kRunBegan);
  for (const RowView& row : began.rows) {
    EXPECT_TRUE(row.dimmed);
    EXPECT_EQ(row.status, kStatusPassed);
    EXPECT_EQ(row.summary, "Passed (left from an earlier run)");
  }
  const RunSnapshot& last = *second.back();
  EXPECT_FALSE(last.running);
  EXPECT_FALSE(last.Of(Row::kIpFormat).dimmed);
  EXPECT_EQ(last.Of(Row::kIpFormat).status, kStatusFailed);
  EXPECT_EQ(last.Of(Row::kIpFormat).summary.rfind("Failed: ", 0), 0u)
      << last.Of(Row::kIpFormat).summary;
  EXPECT_TRUE(last.Of(Row::kPingable).dimmed);
  EXPECT_EQ(last.Of(Row::kPingable).status, kStatusPassed);
  // The hidden fields keep what the first run wrote; the report is this run's.
  EXPECT_EQ(last.host_name, "dest.test");
  EXPECT_EQ(last.ping_page, "Pinging: Reply from target");
  EXPECT_FALSE(last.report->Of(Row::kPingable).reached);
  // Every snapshot is its own: the first run's last one is unchanged.
  EXPECT_FALSE(first->Of(Row::kPingable).dimmed);
}

// The fields follow the board's writes: the ping page is emptied before it is asked for,
// a failed fetch's description stands in it, and the attempt log grows one item a probe.
TEST(RunModelTest, FieldsFollowTheRun) {
  const auto snapshots = Follow(Case("PingServiceFailed"), nullptr);
  std::vector<BoardChange> changes;
  for (const auto& s : snapshots) {
    if (s->change != BoardChange::kNone) changes.push_back(s->change);
  }
  ASSERT_GE(changes.size(), 4u);
  EXPECT_EQ(changes[0], BoardChange::kRunBegan);
  EXPECT_EQ(changes[1], BoardChange::kTick);
  EXPECT_EQ(changes[2], BoardChange::kStatus);
  EXPECT_EQ(changes[3], BoardChange::kPingPage);
  const RunSnapshot& last = *snapshots.back();
  EXPECT_EQ(last.ping_page, "Fetch failed: the service answered with HTTP status 502");
  EXPECT_EQ(last.attempts, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(last.whois_page, "NetRange: 198.51.100.0 - 198.51.100.255");
}

TEST(RunModelTest, WaitingLineAndRawFields) {
  EXPECT_EQ(WaitingLine(nullptr, {}), "No check has run yet.");
  CheckReport report;
  EXPECT_EQ(WaitingLine(&report, {}), "Running");
  report.waiting_for = "the whois service";
  report.waiting_since = std::chrono::system_clock::time_point{};
  EXPECT_EQ(WaitingLine(&report, report.waiting_since + std::chrono::milliseconds(1250)),
            "Waiting for the whois service: 1.2 s so far");
  EXPECT_EQ(RawFieldsText(nullptr, 8), "");
  // A cut never splits a character: "é" is two bytes.
  report.host_name = "abcdefg\xC3\xA9xyz";
  const std::string raw = RawFieldsText(&report, 8);
  EXPECT_NE(raw.find("Host name:\nabcdefg\n… 5 more bytes"), std::string::npos) << raw;
}

}  // namespace
}  // namespace orvelta
