/*
 * Runs TcpWhoisTransport against a local FakeWhoisServer to check the query line it sends, reading
 * until the server closes, the read timeout on a silent server, the reply size cap and a port
 * where nothing listens.
 */
#include "lookupd/whois/tcp_whois_transport.h"

#include <gtest/gtest.h>

#include "fake_whois_server.h"

namespace orvelta {
namespace {

using testing::FakeWhoisServer;
using Status = WhoisExchange::Status;
using namespace std::chrono_literals;

// Both timeouts are 500 ms, so the silent-server case must take at least 450 ms yet stays well
// under its 5 s bound.
constexpr WhoisTimeouts kShortTimeouts{500ms, 500ms};

// Parses the entry the fake gives for `name`; the dereference relies on that entry being one
// ParseWhoisServer accepts.
WhoisServer At(const FakeWhoisServer& server, const std::string& name = "whois.test") {
  return *ParseWhoisServer(server.Entry(name));
}

TEST(TcpWhoisTransport, SendsTheQueryLineAndReadsUntilClose) {
  FakeWhoisServer server("inetnum: 1.0.0.0\r\nnetname: TEST\r\n");
  WhoisExchange exchange = TcpWhoisTransport(kShortTimeouts).Ask(At(server), "n + 1.2.3.4");
  EXPECT_EQ(exchange.status, Status::kAnswered);
  EXPECT_EQ(exchange.text, "inetnum: 1.0.0.0\r\nnetname: TEST\r\n");
  EXPECT_FALSE(exchange.capped);
  // The transport adds CRLF to the query line before sending it.
  EXPECT_EQ(server.Queries(), std::vector<std::string>{"n + 1.2.3.4\r\n"});
}

TEST(TcpWhoisTransport, SilentServerTimesOutWithinTheReadTimeout) {
  FakeWhoisServer server("", FakeWhoisServer::Manner::kSilent);
  auto start = std::chrono::steady_clock::now();
  WhoisExchange exchange = TcpWhoisTransport(kShortTimeouts).Ask(At(server), "1.2.3.4");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(exchange.status, Status::kTimedOut);
  EXPECT_TRUE(exchange.text.empty());
  EXPECT_NE(exchange.reason.find("timed out"), std::string::npos);
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 5s);
}

TEST(TcpWhoisTransport, OversizeReplyIsCutAtTheCap) {
  const std::string line(1000, 'x');
  // The fake floods four times the cap in 1000-character lines, so the reply must stop at exactly
  // kWhoisReplyCap bytes and be marked capped while still counting as answered.
  FakeWhoisServer server(line + "\n", FakeWhoisServer::Manner::kFlood, 4 * kWhoisReplyCap);
  WhoisExchange exchange = TcpWhoisTransport(kShortTimeouts).Ask(At(server), "1.2.3.4");
  EXPECT_EQ(exchange.status, Status::kAnswered);
  EXPECT_TRUE(exchange.capped);
  EXPECT_EQ(exchange.text.size(), kWhoisReplyCap);
}

TEST(TcpWhoisTransport, ReplyOfExactlyTheCapIsWhole) {
  FakeWhoisServer server(std::string(kWhoisReplyCap, 'y'));
  WhoisExchange exchange = TcpWhoisTransport(kShortTimeouts).Ask(At(server), "1.2.3.4");
  EXPECT_EQ(exchange.status, Status::kAnswered);
  // A reply of exactly the cap is not marked capped, so the flag is set only when bytes go past
  // the cap.
  EXPECT_FALSE(exchange.capped);
  EXPECT_EQ(exchange.text.size(), kWhoisReplyCap);
}

TEST(TcpWhoisTransport, ClosedPortIsUnreachable) {
  std::string entry;
  {
    FakeWhoisServer gone("");
    entry = gone.Entry("whois.test");
  }  // nothing listens there any more
  WhoisExchange exchange =
      TcpWhoisTransport(kShortTimeouts).Ask(*ParseWhoisServer(entry), "1.2.3.4");
  EXPECT_EQ(exchange.status, Status::kUnreachable);
  EXPECT_NE(exchange.reason.find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace orvelta
