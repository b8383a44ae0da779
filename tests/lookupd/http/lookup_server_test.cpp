// The service over real HTTP on loopback: the whois endpoint against fake whois servers,
// the ping endpoint over a fake prober, the bounds, and the request log.
#include "lookupd/http/lookup_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_echo_prober.h"
#include "fake_whois_server.h"
#include "lookupd/ping/checked_address.h"
#include "lookupd/whois/tcp_whois_transport.h"
#include "loopback_http.h"

namespace orvelta {
namespace {

using testing::FakeEchoProberSource;
using testing::FakeWhoisServer;
using namespace std::chrono_literals;

// Both whois time-outs are 500 ms, well inside the 5 s the silent-server test allows for its 502.
constexpr WhoisTimeouts kShortTimeouts{500ms, 500ms};

// One service on 127.0.0.1:port, serving on its own thread until the object dies.
class RunningService {
 public:
  // The defaults {8, 0, nullptr} give 8 as the bound on work in progress that the load test checks
  // and 0 for the per-minute rate, and the log hook is always replaced below. The root and
  // allow-list strings are parsed and dereferenced, so each test must pass ones that parse.
  RunningService(EchoProberSource& probers, const std::string& root, const std::string& allowed,
                 LookupServerSettings settings = {8, 0, nullptr}, bool public_only = false)
      : ping_(probers, PingSettings{.public_only = public_only, .interval = 0ms}),
        transport_(kShortTimeouts),
        whois_(transport_, *ParseWhoisServer(root), *ParseWhoisServerList(allowed)) {
    // The log hook runs on server threads, so lines are appended under the mutex that Log() also
    // takes.
    settings.log = [this](const RequestLogEntry& entry, const std::string&) {
      std::lock_guard lock(mutex_);
      log_.push_back(FormatLogLine(entry));
    };
    server_ = std::make_unique<LookupServer>(ping_, whois_, settings);
    // Port 0 lets the kernel choose; a returned 0 means Bind failed, and then no serving thread is
    // started.
    port_ = server_->Bind("127.0.0.1", 0);
    if (port_ != 0) thread_ = std::thread([this] { server_->Serve(); });
  }
  ~RunningService() {
    // Stop is called before the join so that Serve returns; if Bind failed there is no thread to
    // join.
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Result Get(const std::string& target) {
    // Each call builds a new client, so successive Gets do not share a connection.
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10s);
    client.set_read_timeout(30s);
    return client.Get(target);
  }
  // The log once it holds `lines` lines, or as it is after 5 s: a line is written just
  // after its reply has gone, so it may trail the reply a little.
  std::vector<std::string> Log(std::size_t lines) {
    // Polls every 1 ms and releases the mutex between checks, so the log hook can add lines
    // meanwhile.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      std::lock_guard lock(mutex_);
      if (log_.size() >= lines) break;
    }
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::uint16_t port() const { return port_; }

 private:
  PingService ping_;
  TcpWhoisTransport transport_;
  WhoisService whois_;
  // Declared after the services it uses, so it is destroyed before them.
  std::unique_ptr<LookupServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// Query values go in unencoded, so callers pass text that needs no escaping; with the default
// server value the service starts from its root, as the tests below show.
std::string WhoisTarget(const std::string& address, const std::string& server = "--automatic--") {
  return std::string(kWhoisPath) + "?InputQuery=" + address + "&InputServer=" + server;
}

// The default tail asks for one echo with a 1000 ms time-out, 32 bytes and TTL 255, and also
// carries the go.x and go.y fields.
std::string PingTarget(
    const std::string& address,
    const std::string& tail = "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0") {
  return std::string(kPingPath) + "?addr=" + address + tail;
}

// A root that refers to the American registry, which holds a record.
class WhoisOverHttp : public ::testing::Test {
 protected:
  FakeEchoProberSource probers;
  FakeWhoisServer registry{"NetRange: 8.0.0.0 - 8.127.255.255\nOrgName: Test Org\n"};
};

TEST_F(WhoisOverHttp, RootRefersToAnAllowedServerWhoseTextComesBack) {
  FakeWhoisServer root("refer:        whois.arin.net\n");
  // The registry is listed under the name that the root's refer line gives, so the service follows
  // the referral to it.
  RunningService service(probers, root.Entry(), registry.Entry("whois.arin.net"));
  auto result = service.Get(WhoisTarget("8.8.8.8"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // The registry's text comes back unchanged, followed by a closing note that names the server by
  // its list name.
  EXPECT_EQ(result->body,
            "NetRange: 8.0.0.0 - 8.127.255.255\nOrgName: Test Org\n% answered by whois.arin.net\n");
  EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(root.Queries(), std::vector<std::string>{"8.8.8.8\r\n"});
  // The root gets the bare address, while the registry's query carries an "n + " prefix; both end
  // in CRLF.
  EXPECT_EQ(registry.Queries(), std::vector<std::string>{"n + 8.8.8.8\r\n"});
}

TEST_F(WhoisOverHttp, RootWithoutReferralAnswersItself) {
  FakeWhoisServer root("inetnum: 127.0.0.0 - 127.255.255.255\nstatus: RESERVED\n");
  RunningService service(probers, root.Entry(), registry.Entry("whois.arin.net"));
  auto result = service.Get(WhoisTarget("127.0.0.1"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // With no refer line the root's own text is the answer, and the note names it by address because
  // its entry has no name.
  EXPECT_EQ(result->body,
            "inetnum: 127.0.0.0 - 127.255.255.255\nstatus: RESERVED\n% answered by 127.0.0.1\n");
  EXPECT_TRUE(registry.Queries().empty());
}

TEST_F(WhoisOverHttp, ReferralOffTheAllowListIsNotFollowed) {
  // The referral names the registry's own address, but only its NAME is on the list.
  FakeWhoisServer root("inetnum: 1.0.0.0\nrefer: " + registry.Entry() + "\n");
  RunningService service(probers, root.Entry(), registry.Entry("whois.arin.net"));
  auto result = service.Get(WhoisTarget("1.2.3.4"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // The answer is still 200, with a note that the referral was not followed, and the registry is
  // never asked.
  EXPECT_NE(result->body.find("not followed"), std::string::npos);
  EXPECT_TRUE(registry.Queries().empty());
}

TEST_F(WhoisOverHttp, RegistryWithoutARecordGivesNoMatchFor) {
  FakeWhoisServer root("refer: whois.ripe.net\n");
  FakeWhoisServer ripe(
      "% This is the RIPE Database query service.\n%ERROR:101: no entries found\n");
  RunningService service(probers, root.Entry(), ripe.Entry("whois.ripe.net"));
  auto result = service.Get(WhoisTarget("1.2.3.4"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // The registry's "no entries found" reply is replaced by a one-line No match text that names the
  // query.
  EXPECT_EQ(result->body, "No match for 1.2.3.4\n");
  EXPECT_EQ(ripe.Queries(), std::vector<std::string>{"1.2.3.4\r\n"});
}

TEST_F(WhoisOverHttp, SilentServerTimesOutWithABoundedReply) {
  FakeWhoisServer root("refer: whois.arin.net\n");
  FakeWhoisServer silent("", FakeWhoisServer::Manner::kSilent);
  RunningService service(probers, root.Entry(), silent.Entry("whois.arin.net"));
  auto start = std::chrono::steady_clock::now();
  auto result = service.Get(WhoisTarget("8.8.8.8"));
  ASSERT_TRUE(result);
  // Time is measured around the whole request, so a hang in either time-out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(result->status, 502);
  EXPECT_NE(result->body.find("timed out"), std::string::npos);
  // The error body is one line: its first newline is its last character.
  EXPECT_EQ(result->body.find('\n'), result->body.size() - 1);
}

TEST_F(WhoisOverHttp, OversizeReplyIsCapped) {
  FakeWhoisServer root("refer: whois.apnic.net\n");
  // Each flood line is 1000 bytes and four times the cap is sent, so the service must stop reading
  // at the cap.
  FakeWhoisServer flood(std::string(999, 'z') + "\n", FakeWhoisServer::Manner::kFlood,
                        4 * kWhoisReplyCap);
  RunningService service(probers, root.Entry(), flood.Entry("whois.apnic.net"));
  auto result = service.Get(WhoisTarget("1.2.3.4"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_GE(result->body.size(), kWhoisReplyCap);
  // The body may pass the cap only by the two notes added after the cut.
  EXPECT_LT(result->body.size(), kWhoisReplyCap + 100);
  EXPECT_TRUE(
      result->body.ends_with("% reply cut at 262144 bytes\n% answered by whois.apnic.net\n"));
}

TEST_F(WhoisOverHttp, InputServerSetToAHostGivesBadRequest) {
  FakeWhoisServer root("inetnum: 1.0.0.0\n");
  RunningService service(probers, root.Entry(), registry.Entry("whois.arin.net"));
  // A host:port entry given as InputServer is refused with 400 before any whois query goes out.
  auto result = service.Get(WhoisTarget("1.2.3.4", root.Entry()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  EXPECT_TRUE(root.Queries().empty());
}

TEST_F(WhoisOverHttp, UnreachableRootGivesBadGateway) {
  std::string gone;
  {
    // The server is gone at the end of this block, so its port no longer listens and the root
    // cannot be reached.
    FakeWhoisServer closed("");
    gone = closed.Entry();
  }
  RunningService service(probers, gone, registry.Entry("whois.arin.net"));
  auto result = service.Get(WhoisTarget("1.2.3.4"));
  ASSERT_TRUE(result);
  // A root that cannot be connected to gives 502, like the silent one.
  EXPECT_EQ(result->status, 502);
}

class PingOverHttp : public ::testing::Test {
 protected:
  FakeEchoProberSource probers;
  FakeWhoisServer root{"inetnum: 0.0.0.0\n"};
};

TEST_F(PingOverHttp, AnswersTheAppsRequestForm) {
  EchoReply reply;
  reply.address = NetworkOrder(*CheckedAddress("127.0.0.1"));
  reply.round_trip_ms = 2;
  reply.options.ttl = 64;
  probers.script = {reply};
  RunningService service(probers, root.Entry(), "whois.arin.net");
  auto result = service.Get(PingTarget("127.0.0.1"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body,
            "Pinging 127.0.0.1 with 32 bytes of data:\n"
            "Reply from 127.0.0.1: bytes=32 time=2ms TTL=64\n");
}

// An endpoint is reached only by its own path: an encoded '/' or NUL names another path,
// while an encoded letter or dot is the same path written another way.
TEST_F(PingOverHttp, OnlyThePathItselfReachesAnEndpoint) {
  EchoReply reply;
  reply.address = NetworkOrder(*CheckedAddress("127.0.0.1"));
  reply.options.ttl = 64;
  probers.script = {reply};
  RunningService service(probers, root.Entry(), "whois.arin.net");
  for (const char* path :
       {"/co%2FPing.vbs.asp", "/co%2fPing.vbs.asp", "/co/Ping.vbs.asp%00", "/co%5CPing.vbs.asp"}) {
    // These four spellings encode a slash, a NUL or a backslash, and each must give 404 without an
    // echo going out.
    EXPECT_EQ(testing::LoopbackGet(service.port(), std::string(path) + "?addr=127.0.0.1").status,
              404)
        << path;
  }
  EXPECT_TRUE(probers.sent.empty());
  const testing::HttpAnswer same =
      testing::LoopbackGet(service.port(), "/%63o/Ping%2Evbs.asp?addr=127.0.0.1");
  EXPECT_EQ(same.status, 200);
  EXPECT_NE(same.body.find("Reply from 127.0.0.1"), std::string::npos) << same.body;
}

TEST_F(PingOverHttp, BadDestinationAndOutOfRangeSendNothing) {
  RunningService service(probers, root.Entry(), "whois.arin.net");
  // An unparsable destination is answered 200 with a Bad destination line, unlike the out-of-range
  // fields below, which give 400.
  auto bad = service.Get(PingTarget("1.2.3.999"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 200);
  EXPECT_NE(bad->body.find("Bad destination"), std::string::npos);
  // Each value lies outside the accepted ranges or is not a number; count 4, timeout 5000 and ttl
  // 255 are served elsewhere in this file.
  for (const char* tail : {"&count=0", "&count=5", "&timeout=99", "&timeout=5001", "&size=1025",
                           "&ttl=0", "&ttl=256", "&count=two"}) {
    auto result = service.Get(PingTarget("127.0.0.1", tail));
    ASSERT_TRUE(result) << tail;
    EXPECT_EQ(result->status, 400) << tail;
    EXPECT_EQ(result->body.find('\n'), result->body.size() - 1) << tail;
  }
  EXPECT_TRUE(probers.sent.empty());
}

TEST_F(PingOverHttp, PublicServiceRefusesLoopback) {
  // public_only makes the service refuse a loopback destination as it does an unparsable one,
  // still without sending an echo.
  RunningService service(probers, root.Entry(), "whois.arin.net", {8, 0, nullptr}, true);
  auto result = service.Get(PingTarget("127.0.0.1"));
  ASSERT_TRUE(result);
  EXPECT_NE(result->body.find("Bad destination"), std::string::npos);
  EXPECT_TRUE(probers.sent.empty());
}

TEST_F(PingOverHttp, NoIcmpSocketAnswersUnavailable) {
  // With no prober to open, the ping cannot run at all, and the service answers 503.
  probers.can_open = false;
  RunningService service(probers, root.Entry(), "whois.arin.net");
  auto result = service.Get(PingTarget("127.0.0.1"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 503);
}

TEST_F(PingOverHttp, ClientPastItsRateGetsTooManyRequests) {
  // Loopback clients are rate-limited only when the service is public. A ping of one
  // echo, one second, costs 2.
  LookupServerSettings settings{8, 6, nullptr};
  settings.public_only = true;
  RunningService service(probers, root.Entry(), "whois.arin.net", settings);
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) {
    // "x" is not an address, so each served ping is a Bad destination answer, yet it is still
    // charged: 6 a minute at 2 each allows three before the 429s.
    auto result = service.Get(PingTarget("x"));
    ASSERT_TRUE(result);
    statuses.push_back(result->status);
    if (result->status == 429) {
      EXPECT_FALSE(result->get_header_value("Retry-After").empty());
    }
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429}));
}

TEST_F(PingOverHttp, LoopbackIsNotRateLimitedUnlessPublic) {
  // A budget of 3 a minute would refuse the second ping at 2 apiece, yet all six pass because the
  // service is not public.
  RunningService service(probers, root.Entry(), "whois.arin.net", {8, 3, nullptr});
  for (int i = 0; i < 6; ++i) {
    auto result = service.Get(PingTarget("x"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << i;
  }
}

TEST_F(PingOverHttp, LogsOneLinePerRequest) {
  RunningService service(probers, root.Entry(), "whois.arin.net");
  // A line is written once its answer has gone, so the next request could be logged
  // first; each line is awaited before the next request.
  ASSERT_TRUE(service.Get(PingTarget("1.2.3.999")));
  ASSERT_EQ(service.Log(1).size(), 1u);
  ASSERT_TRUE(service.Get("/nowhere"));
  ASSERT_EQ(service.Log(2).size(), 2u);
  ASSERT_TRUE(service.Get(PingTarget("127.0.0.1", "&ttl=0")));
  auto log = service.Log(3);
  ASSERT_EQ(log.size(), 3u);
  // A log line holds the client address, the path, the quoted addr value, the status and an
  // outcome tag.
  EXPECT_NE(log[0].find(" 127.0.0.1 /co/Ping.vbs.asp addr=\"1.2.3.999\" 200 bad-destination "),
            std::string::npos)
      << log[0];
  // An unknown path logs an empty addr and "-" for its tag.
  EXPECT_NE(log[1].find(" /nowhere addr=\"\" 404 - "), std::string::npos) << log[1];
  EXPECT_NE(log[2].find(" 400 bad-request "), std::string::npos) << log[2];
}

TEST_F(PingOverHttp, RateLimitChargesAPingForItsEchoesAndItsWait) {
  LookupServerSettings settings{8, 60, nullptr};  // one request a second
  settings.public_only = true;
  RunningService service(probers, root.Entry(), "whois.arin.net", settings);
  // count 4 × 5 s holds its place 20 s and sends 4 echoes: 24 of the minute's 60.
  const std::string longest = PingTarget("192.0.0.9", "&count=4&timeout=5000");
  std::vector<int> statuses;
  testing::HttpAnswer last;
  for (int i = 0; i < 3; ++i) {
    last = testing::LoopbackGet(service.port(), longest);
    statuses.push_back(last.status);
  }
  // Two charges of 24 leave 60 − 48 = 12, short of the 24 the third needs.
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 429}));
  // 12 s short, less whatever the two pings took to answer.
  const std::string retry = last.head.substr(last.head.find("Retry-After: ") + 13, 3);
  EXPECT_GE(std::stoi(retry), 1) << last.head;
  EXPECT_LE(std::stoi(retry), 12) << last.head;
  // A short ping from another client is charged 2 of its own 60.
  EXPECT_EQ(testing::LoopbackGet(service.port(), PingTarget("192.0.0.9"), "127.0.5.2").status, 200);
}

TEST_F(PingOverHttp, ConnectionsAreCappedPerAddressAndOverall) {
  LookupServerSettings settings{8, 0, nullptr};
  settings.max_connections = 4;
  // Four connections in all, and two from any one address.
  settings.max_connections_per_client = 2;
  RunningService service(probers, root.Entry(), "whois.arin.net", settings);
  // Silent connections: each holds its place until its header deadline.
  std::vector<testing::LoopbackConnection> idle;
  idle.emplace_back(service.port(), "127.0.6.1");
  idle.emplace_back(service.port(), "127.0.6.1");
  const testing::HttpAnswer third =
      testing::LoopbackGet(service.port(), PingTarget("x"), "127.0.6.1", 5s);
  EXPECT_EQ(third.status, 429);
  idle.emplace_back(service.port(), "127.0.6.2");
  EXPECT_EQ(testing::LoopbackGet(service.port(), PingTarget("x"), "127.0.6.3", 5s).status, 200);
  idle.emplace_back(service.port(), "127.0.6.3");
  // Every place is taken by a silent connection: the oldest is closed for the newcomer.
  // Closed without an answer, long before the 10 s header deadline.
  auto closed_soon = [](testing::LoopbackConnection& connection) {
    const auto start = std::chrono::steady_clock::now();
    // An empty read that ends well under the 8 s wait means the server closed the connection, not
    // that the read timed out.
    return connection.ReadAll(8s).empty() && std::chrono::steady_clock::now() - start < 5s;
  };
  // The table is full of connections still waiting for their header, so the oldest, idle[0], is
  // closed to admit this one.
  EXPECT_EQ(testing::LoopbackGet(service.port(), PingTarget("x"), "127.0.6.4", 5s).status, 200);
  EXPECT_TRUE(closed_soon(idle[0]));
  idle.emplace_back(service.port(), "127.0.6.4");
  EXPECT_EQ(testing::LoopbackGet(service.port(), PingTarget("x"), "127.0.6.5", 5s).status, 200);
  EXPECT_TRUE(closed_soon(idle[1]));
  const auto log = service.Log(6);  // 429, 200, 408, 200, 408, 200
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.find(" 127.0.6.1 - addr=\"\" 408 evicted ") !=
                                   std::string::npos;
                          }),
            2);
}

TEST_F(PingOverHttp, KeepAliveServesRequestsInTurnUntilIdleOrAtItsCap) {
  LookupServerSettings settings{8, 0, nullptr};
  settings.keep_alive_idle = 1s;
  // Idle connections are closed after 1 s, and a connection serves at most three requests.
  settings.max_requests_per_connection = 3;
  RunningService service(probers, root.Entry(), "whois.arin.net", settings);
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n";
  auto read_answer = [](testing::LoopbackConnection& connection) {
    std::string text;
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline && !text.ends_with("ok\n");) {
      text += connection.ReadAll(50ms);
    }
    return text;
  };
  {
    // Two in turn, and two pipelined in one write: the third answer closes at the cap.
    testing::LoopbackConnection connection(service.port(), "127.0.7.1");
    ASSERT_TRUE(connection.Send(health));
    const std::string first = read_answer(connection);
    EXPECT_EQ(testing::ParseAnswer(first).status, 200);
    EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;
    ASSERT_TRUE(connection.Send(health + health));
    const std::string rest = connection.ReadAll(5s);  // ends as the server closes
    const auto second = rest.find("HTTP/1.1 200");
    // Searching from just past the second answer finds the third.
    const auto third = rest.find("HTTP/1.1 200", second + 1);
    ASSERT_NE(third, std::string::npos) << rest;
    // Connection: close appears in the third answer, the one that reaches the cap.
    EXPECT_NE(rest.find("Connection: close", third), std::string::npos) << rest;
  }
  {
    // Idle past its time-out, it is closed without an answer and without a log line.
    testing::LoopbackConnection connection(service.port(), "127.0.7.2");
    ASSERT_TRUE(connection.Send(health));
    EXPECT_EQ(testing::ParseAnswer(read_answer(connection)).status, 200);
    const auto start = std::chrono::steady_clock::now();
    // An idle connection gets no bytes, only the close.
    EXPECT_EQ(connection.ReadAll(5s), "");
    const auto idled = std::chrono::steady_clock::now() - start;
    EXPECT_GT(idled, 500ms);
    EXPECT_LT(idled, 4s);  // 1 s, with room for a loaded machine
  }
  {
    // A client asking for close gets it after one answer.
    testing::LoopbackConnection connection(service.port(), "127.0.7.3");
    ASSERT_TRUE(connection.Send("GET /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    const std::string answer = connection.ReadAll(3s);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  }
  // Three requests on the first connection and one on each of the others give five lines; the idle
  // close adds none.
  EXPECT_EQ(service.Log(5).size(), 5u);
}

// Holds every echo until released, so that a test can keep workers busy.
class HoldingProberSource final : public EchoProberSource {
 public:
  // Every prober shares this source's mutex and counters, so Holding() counts the echoes blocked
  // across all workers.
  std::unique_ptr<EchoProber> OpenProber() override { return std::make_unique<Prober>(*this); }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int Holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }

 private:
  class Prober final : public EchoProber {
   public:
    explicit Prober(HoldingProberSource& source) : source_(source) {}
    int SendEcho(std::uint32_t, std::span<const std::uint8_t>, const EchoOptions&, EchoReply&,
                 std::chrono::milliseconds) override {
      std::unique_lock lock(source_.mutex_);
      ++source_.holding_;
      // The wait ends on Release or after 20 s, and released_ stays true, so later echoes pass
      // without blocking.
      source_.changed_.wait_for(lock, 20s, [this] { return source_.released_; });
      --source_.holding_;
      return 0;
    }

   private:
    HoldingProberSource& source_;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int holding_ = 0;
};

TEST(FairShareOverHttp, OneClientHoldingItsPingsDoesNotStopASecond) {
  HoldingProberSource probers;
  FakeWhoisServer root("inetnum: 0.0.0.0\n");
  LookupServerSettings settings{8, 0, nullptr};
  // Each client may hold at most four of the eight workers.
  settings.max_per_client = 4;
  RunningService service(probers, root.Entry(), "whois.arin.net", settings);

  std::vector<std::thread> greedy;
  for (int i = 0; i < 4; ++i) {
    greedy.emplace_back([&] {
      // Four pings from one address, each blocked in its first echo until Release.
      testing::LoopbackGet(service.port(), PingTarget("192.0.0.9", "&count=4&timeout=5000"),
                           "127.0.4.1");
    });
  }
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       probers.Holding() < 4 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  // Four echoes held means this client's share is used up.
  ASSERT_EQ(probers.Holding(), 4);
  const testing::HttpAnswer fifth =
      testing::LoopbackGet(service.port(), PingTarget("192.0.0.9"), "127.0.4.1", 5s);
  EXPECT_EQ(fifth.status, 429);
  EXPECT_NE(fifth.head.find("Retry-After: "), std::string::npos) << fifth.head;
  // Another client still has its share while the first holds four workers.
  std::thread second([&] {
    const testing::HttpAnswer answer =
        testing::LoopbackGet(service.port(), PingTarget("192.0.0.9"), "127.0.4.2", 5s);
    EXPECT_EQ(answer.status, 200);
  });
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       probers.Holding() < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(probers.Holding(), 5);  // the second client's echo is out too
  // Release frees every held echo; the remaining echoes of each greedy ping then return at once.
  probers.Release();
  second.join();
  for (auto& thread : greedy) thread.join();
}

// Answers every echo after a short wait, and records the most echoes in flight at once.
class SlowProberSource final : public EchoProberSource {
 public:
  std::unique_ptr<EchoProber> OpenProber() override { return std::make_unique<Prober>(*this); }
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

 private:
  class Prober final : public EchoProber {
   public:
    explicit Prober(SlowProberSource& source) : source_(source) {}
    int SendEcho(std::uint32_t destination, std::span<const std::uint8_t>, const EchoOptions&,
                 EchoReply& reply, std::chrono::milliseconds) override {
      int now = ++source_.in_flight;
      int most = source_.most_in_flight.load();
      // Raises most_in_flight to at least now; a failed exchange reloads most.
      while (now > most && !source_.most_in_flight.compare_exchange_weak(most, now)) {
      }
      // The 20 ms wait keeps echoes in flight long enough to overlap.
      std::this_thread::sleep_for(20ms);
      --source_.in_flight;
      // Replying from the destination gives the Reply from line that the test counts as served.
      reply.address = destination;
      return 1;
    }

   private:
    SlowProberSource& source_;
  };
};

TEST(LoadOverHttp, TwoHundredParallelClientsAreServedOrRefusedWithinTheBounds) {
  constexpr int kClients = 200;
  constexpr int kMaxClients = 4;
  SlowProberSource probers;
  FakeWhoisServer root("inetnum: 0.0.0.0\n");
  LookupServerSettings settings{kMaxClients, 0, nullptr};
  // Every client here is 127.0.0.1: let it hold them all, and every worker.
  settings.max_per_client = kMaxClients;
  settings.max_connections_per_client = kClients;
  RunningService service(probers, root.Entry(), "whois.arin.net", settings);

  std::atomic<int> served{0}, refused{0}, other{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto result = service.Get(PingTarget("127.0.0.1"));
      if (result && result->status == 200 && result->body.find("Reply from") != std::string::npos) {
        ++served;
      } else if (result && (result->status == 503 || result->status == 429)) {
        ++refused;
      } else {
        ++other;
      }
    });
  }
  for (auto& client : clients) client.join();
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(served + refused, kClients);
  EXPECT_EQ(other, 0);
  EXPECT_GE(served, kMaxClients);
  // Echoes in flight never exceed the four workers.
  EXPECT_LE(probers.most_in_flight, kMaxClients);
  EXPECT_LT(took, 60s);
  // Every client, served or refused, leaves one log line.
  EXPECT_EQ(service.Log(kClients).size(), static_cast<std::size_t>(kClients));
  // Still answering afterwards.
  auto after = service.Get(PingTarget("127.0.0.1"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

}  // namespace
}  // namespace orvelta
