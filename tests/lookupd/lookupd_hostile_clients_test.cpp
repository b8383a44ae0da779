// The orvelta-lookupd program under clients that try to exhaust it, over loopback: a
// header flood, hundreds of slow and silent connections, one client taking every worker,
// and requests made to leave traces in the log. Each bound is asserted with a wide
// margin, since CI machines are slow and shared and the sanitizer build is slower still;
// the margins are still far below what an unbounded service reached (hundreds of MB,
// tens of seconds).
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "lookupd/ping/public_address_filter.h"
#include "lookupd/testing/fake_whois_root.h"
#include "loopback_http.h"
#include "probes/address_text.h"
#include "service_process.h"

namespace orvelta {
namespace {

using testing::FakeWhoisRoot;
using testing::HttpAnswer;
using testing::LoopbackConnection;
using testing::LoopbackGet;
using testing::ServiceProcess;
using namespace std::chrono_literals;

constexpr char kRecord[] = "inetnum: 198.51.100.0 - 198.51.100.255\n";
// The root's page as the service answers it, closed by its note naming the server.
const std::string kPage = std::string(kRecord) + "% answered by 127.0.0.1\n";
constexpr char kWhoisTarget[] =
    "/whois/whois.php?InputQuery=198.51.100.7&InputServer=--automatic--";

// The service on a free loopback port, asking `root`; the port once it listens.
struct Service {
  Service(const FakeWhoisRoot& root, std::vector<std::string> flags = {})
      : process([&] {
          std::vector<std::string> args = {"--listen",   "127.0.0.1:0",  "--whois-root",
                                           root.Entry(), "--rate-limit", "0"};
          args.insert(args.end(), flags.begin(), flags.end());
          return args;
        }()) {
    // The service prints the port it bound, so the number fits.
    if (auto text = process.WaitFor("listening on 127.0.0.1:")) {
      port = static_cast<std::uint16_t>(std::stoi(*text));
    }
  }
  ServiceProcess process;
  std::uint16_t port = 0;
};

// Peak resident memory of `pid` in KiB, from /proc.
long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Sends header lines until the service answers or `most` bytes are gone; the answer.
std::string FloodHeaders(std::uint16_t port, std::size_t most) {
  LoopbackConnection connection(port);
  std::string flood = std::string("GET ") + kWhoisTarget + " HTTP/1.1\r\n";
  const std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
  for (std::size_t sent = 0; sent < most; sent += line.size() * 64) {
    pollfd ready{connection.fd(), POLLIN, 0};
    if (poll(&ready, 1, 0) > 0) break;  // the answer has come
    std::string chunk;
    for (int i = 0; i < 64; ++i) chunk += line;
    if (!connection.Send(flood + chunk)) break;
    flood.clear();
  }
  return connection.ReadAll(10s);
}

TEST(LookupdHostileClients, HeaderFloodGets431AndMemoryStaysSmall) {
  FakeWhoisRoot root(kRecord);
  Service service(root);
  ASSERT_NE(service.port, 0) << service.process.text();
  ASSERT_EQ(LoopbackGet(service.port, kWhoisTarget).status, 200);  // warm up
  const long before = PeakKib(service.process.pid());

  // Four floods at once, each of up to 64 MiB; an unbounded reader would keep them all.
  std::vector<std::thread> floods;
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i) {
    floods.emplace_back([&] {
      if (FloodHeaders(service.port, 64u << 20).starts_with("HTTP/1.1 431 ")) ++refused;
    });
  }
  for (auto& flood : floods) flood.join();
  EXPECT_EQ(refused, 4);
  // A few MiB would do; 16 MiB leaves room for allocator slack under the sanitizers.
  EXPECT_LT(PeakKib(service.process.pid()) - before, 16 * 1024);
  EXPECT_TRUE(service.process.WaitFor(" 127.0.0.1 /whois/whois.php addr=\"198.51.100.7\" 431 "))
      << service.process.text();
  EXPECT_EQ(LoopbackGet(service.port, kWhoisTarget).status, 200);
}

TEST(LookupdHostileClients, SlowAndSilentClientsDoNotDelayANormalRequest) {
  FakeWhoisRoot root(kRecord);
  Service service(root);
  ASSERT_NE(service.port, 0) << service.process.text();

  // 200 connections that trickle a byte at a time and 200 that say nothing, spread over
  // 20 addresses so that the per-address cap lets them all in.
  std::vector<LoopbackConnection> trickling, silent;
  for (int i = 0; i < 400; ++i) {
    const std::string source = "127.0.1." + std::to_string(2 + i % 20);
    LoopbackConnection connection(service.port, source.c_str());
    ASSERT_TRUE(connection.ok()) << i;
    (i % 2 ? trickling : silent).push_back(std::move(connection));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string request = std::string("GET ") + kWhoisTarget + " HTTP/1.1\r\n";
    for (std::size_t at = 0; !done && at < request.size(); ++at) {
      for (auto& connection : trickling) connection.Send(request.substr(at, 1));
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(50ms);
    }
  });

  std::this_thread::sleep_for(1s);  // let them all be accepted and waiting
  const auto start = std::chrono::steady_clock::now();
  const HttpAnswer answer = LoopbackGet(service.port, kWhoisTarget);
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  trickle.join();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kPage);
  // Answered in milliseconds when idle; the app gives up after 15 s.
  EXPECT_LT(took, 2s);
}

TEST(LookupdHostileClients, OneClientHoldingItsShareDoesNotStopASecond) {
  // Queries about 198.51.100.66 and .67 hold their worker until the whois read
  // time-out. Two addresses, since requests for one address share one question.
  FakeWhoisRoot root(kRecord, {"198.51.100.66", "198.51.100.67"});
  Service service(root, {"--max-clients", "6", "--max-per-client", "2"});
  ASSERT_NE(service.port, 0) << service.process.text();
  const auto held = [](int i) {
    return "/whois/whois.php?InputQuery=198.51.100." + std::to_string(66 + i) +
           "&InputServer=--automatic--";
  };

  // The greedy client's first two requests hold its share; they are left waiting.
  std::vector<LoopbackConnection> holding;
  for (int i = 0; i < 2; ++i) {
    holding.emplace_back(service.port, "127.0.2.1");
    ASSERT_TRUE(holding.back().Send("GET " + held(i) + " HTTP/1.1\r\n\r\n"));
  }
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       root.held() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(root.held(), 2);

  const HttpAnswer third = LoopbackGet(service.port, held(0), "127.0.2.1", 5s);
  EXPECT_EQ(third.status, 429);
  EXPECT_NE(third.head.find("Retry-After: "), std::string::npos) << third.head;
  const HttpAnswer other = LoopbackGet(service.port, kWhoisTarget, "127.0.2.2", 5s);
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, kPage);
}

TEST(LookupdHostileClients, PublicServiceRefusesEverySpecialPurposeBlock) {
  FakeWhoisRoot root(kRecord);
  Service service(root, {"--public"});
  ASSERT_NE(service.port, 0) << service.process.text();
  std::vector<std::uint32_t> refused;
  for (const SpecialPurposeBlock& block : SpecialPurposeBlocks()) {
    if (!block.globally_reachable) refused.push_back(htonl(block.first));
  }
  // And this host's own addresses, whatever they are.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
      refused.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
  }
  freeifaddrs(list);
  for (std::uint32_t address : refused) {
    const std::string text = AddressToText(address);
    const HttpAnswer answer = LoopbackGet(service.port, "/co/Ping.vbs.asp?addr=" + text);
    EXPECT_EQ(answer.status, 200) << text;
    EXPECT_NE(answer.body.find("Bad destination.\n"), std::string::npos) << text << answer.body;
  }
}

TEST(LookupdHostileClients, LogEscapesAndNamesTheClientOfRefusedRequests) {
  FakeWhoisRoot root(kRecord);
  Service service(root);
  ASSERT_NE(service.port, 0) << service.process.text();
  // NEL, CSI, LINE SEPARATOR and RIGHT-TO-LEFT OVERRIDE in UTF-8, percent-encoded.
  LoopbackGet(service.port, "/co/Ping.vbs.asp?addr=%C2%85%C2%9B%E2%80%A8%E2%80%AE", "127.0.3.1");
  EXPECT_TRUE(
      service.process.WaitFor(" 127.0.3.1 /co/Ping.vbs.asp "
                              "addr=\"\\xc2\\x85\\xc2\\x9b\\xe2\\x80\\xa8\\xe2\\x80\\xae\" 200"))
      << service.process.text();

  struct Refused {
    const char* source;
    std::string request;
    std::string logged;  // what follows the client address on its line
  };
  const Refused cases[] = {
      {"127.0.3.2", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n",
       " - addr=\"\" 400 "},
      {"127.0.3.3", "GET /co/Ping.vbs.asp\r\n\r\n", " /co/Ping.vbs.asp addr=\"\" 400 "},
      {"127.0.3.4", "GET /whois/whois.php?InputQuery=" + std::string(20000, '1') + " HTTP/1.1\r\n",
       " /whois/whois.php addr=\"\" 414 "},
      {"127.0.3.5", "GET /\xe2\x80\xae HTTP/1.1\r\n\r\n", " /\\xe2\\x80\\xae addr=\"\" 404 "},
      // The line names this request's own target, not the one pipelined behind it.
      {"127.0.3.6",
       "GET http://127.0.0.1/co/Ping.vbs.asp?addr=1.2.3.4 HTTP/1.1\r\nHost: a\r\n\r\n"
       "GET /whois/whois.php?InputQuery=5.6.7.8 HTTP/1.1\r\nHost: a\r\n\r\n",
       " http://127.0.0.1/co/Ping.vbs.asp addr=\"\" 400 "},
  };
  for (const Refused& c : cases) {
    LoopbackConnection connection(service.port, c.source);
    connection.Send(c.request);
    EXPECT_EQ(testing::ParseAnswer(connection.ReadAll(10s)).status >= 400, true) << c.source;
    EXPECT_TRUE(service.process.WaitFor(std::string(" ") + c.source + c.logged))
        << c.source << "\n"
        << service.process.text();
  }
}

TEST(LookupdHostileClients, RequestShapesWithoutOneMeaningGet400) {
  FakeWhoisRoot root(kRecord);
  Service service(root);
  ASSERT_NE(service.port, 0) << service.process.text();
  const std::string line =
      std::string("GET ") + kWhoisTarget + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"Transfer-Encoding gzip", line + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"Transfer-Encoding chunked", line + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"two Host headers", line + "Host: b\r\n\r\n", 400},
      {"a body", line + "Content-Length: 5\r\n\r\nhello", 400},
      {"a large body", line + "Content-Length: 99999999999\r\n\r\n", 400},
      {"an empty body", line + "Content-Length: 0\r\n\r\n", 200},
      {"the health check", "GET /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 200},
      // A folded line, which a proxy in front may read as a header of its own.
      {"a line folded with a space", line + "X-Note: a\r\n b\r\n\r\n", 400},
      {"Host folded with a tab", "GET /healthz HTTP/1.1\r\nHost: a\r\n\tb\r\n\r\n", 400},
      {"blanks inside a value", line + "X-Note: a \t b\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    LoopbackConnection connection(service.port);
    connection.Send(c.request);
    EXPECT_EQ(testing::ParseAnswer(connection.ReadAll(10s)).status, c.status) << c.name;
  }
}

// How long a new client from `source` waits for its whois answer; an answer other than
// the record counts as forever.
std::chrono::milliseconds NewClientWait(std::uint16_t port, const std::string& source) {
  const auto start = std::chrono::steady_clock::now();
  const HttpAnswer answer = LoopbackGet(port, kWhoisTarget, source.c_str(), 10s);
  if (answer.status != 200 || answer.body != kPage) return std::chrono::milliseconds::max();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST(LookupdHostileClients, TricklingCrowdAtTheConnectionCapDoesNotKeepANewClientOut) {
  FakeWhoisRoot root(kRecord);
  // Caps scaled down from the defaults (2048, 64) so that the crowd stays small: 24
  // addresses of 16 connections each are half as many again as the cap.
  Service service(root, {"--max-connections", "256", "--max-connections-per-client", "16"});
  ASSERT_NE(service.port, 0) << service.process.text();
  constexpr int kAddresses = 24, kEach = 16;
  const std::string start = std::string("GET ") + kWhoisTarget + " HTTP/1.1\r\n";
  std::vector<std::unique_ptr<LoopbackConnection>> crowd;
  auto source = [](int i) { return "127.0.10." + std::to_string(2 + i / kEach); };
  auto join = [&](int i) {
    auto connection = std::make_unique<LoopbackConnection>(service.port, source(i).c_str());
    connection->Send(start.substr(0, 1));
    return connection;
  };
  for (int i = 0; i < kAddresses * kEach; ++i) crowd.push_back(join(i));
  // The crowd trickles a byte each 50 ms and reconnects whatever is closed, until done.
  std::atomic<bool> done{false};
  std::atomic<int> reconnects{0};
  std::thread trickle([&] {
    for (std::size_t at = 1; !done; at = at % (start.size() - 1) + 1) {
      for (int i = 0; i < kAddresses * kEach; ++i) {
        pollfd closed{crowd[i]->fd(), POLLIN, 0};
        if (!crowd[i]->ok() || poll(&closed, 1, 0) > 0 || !crowd[i]->Send(start.substr(at, 1))) {
          crowd[i] = join(i);
          ++reconnects;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(1s);
    waits.push_back(NewClientWait(service.port, "127.0.11." + std::to_string(i + 1)));
  }
  done = true;
  trickle.join();
  EXPECT_GT(reconnects, 0);  // the cap was reached and the oldest were closed
  // Answered in milliseconds when idle; 2 s is what a person waits without noticing much.
  for (auto wait : waits) EXPECT_LT(wait, 2s) << wait.count() << " ms";
}

TEST(LookupdHostileClients, ThousandsOfAddressesNeitherLockOutANewClientNorFloodTheLog) {
  FakeWhoisRoot root(kRecord);
  // Every request comes from an address of its own, past the 10,000 clients the rate
  // limiter keeps; the log is capped at 64 KiB a minute.
  Service service(root, {"--public", "--rate-limit", "60", "--log-bytes-per-minute", "65536"});
  ASSERT_NE(service.port, 0) << service.process.text();
  const std::size_t before = service.process.Drain(100ms).size();
  constexpr int kAddresses = 10'050, kThreads = 8;
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kAddresses; i += kThreads) {
        const std::string source =
            "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
        if (LoopbackGet(service.port, kWhoisTarget, source.c_str(), 10s).status == 200) ++served;
      }
    });
  }
  // Meanwhile the service must not block on its log, read or not.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(served, kAddresses);
  // The table is full of clients seen in the last seconds; a newcomer is still served.
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(NewClientWait(service.port, "127.2.0." + std::to_string(i + 1)), 2s);
  }
  const std::size_t logged = service.process.Drain(500ms).size() - before;
  EXPECT_LE(logged, 65536u);
  EXPECT_GT(logged, 32768u);  // it did log, up to its cap
}

TEST(LookupdHostileClients, BehindATrustedProxyClientsAreKnownByItsForwardedFor) {
  FakeWhoisRoot root(kRecord);
  Service service(root, {"--public", "--rate-limit", "1", "--trusted-proxy", "127.0.0.1"});
  ASSERT_NE(service.port, 0) << service.process.text();
  auto get = [&](const char* source, const std::string& forwarded) {
    LoopbackConnection connection(service.port, source);
    connection.Send(std::string("GET ") + kWhoisTarget +
                    " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" +
                    "X-Forwarded-For: " + forwarded + "\r\n\r\n");
    return testing::ParseAnswer(connection.ReadAll(10s)).status;
  };
  EXPECT_EQ(get("127.0.0.1", "198.51.100.1"), 200);
  EXPECT_EQ(get("127.0.0.1", "198.51.100.1"), 429);                // one a minute, for this client
  EXPECT_EQ(get("127.0.0.1", "198.51.100.1, 198.51.100.2"), 200);  // the last entry counts
  // Anyone else's X-Forwarded-For is not believed: it is known by its own address.
  EXPECT_EQ(get("127.0.0.2", "198.51.100.3"), 200);
  EXPECT_EQ(get("127.0.0.2", "198.51.100.4"), 429);
  EXPECT_TRUE(service.process.WaitFor(" 198.51.100.2 /whois/whois.php ")) << service.process.text();
  EXPECT_TRUE(service.process.WaitFor(" 127.0.0.2 /whois/whois.php ")) << service.process.text();
}

TEST(LookupdHostileClients, ListensOnBothLoopbacksAndLogsIpv6Clients) {
  FakeWhoisRoot root(kRecord);
  Service service(root, {"--listen", "[::1]:0"});
  ASSERT_NE(service.port, 0) << service.process.text();
  const auto v6_port = service.process.WaitFor("listening on [::1]:");
  ASSERT_TRUE(v6_port) << service.process.text();
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(static_cast<std::uint16_t>(std::stoi(*v6_port)));
  to.sin6_addr = in6addr_loopback;
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const std::string request = std::string("GET ") + kWhoisTarget + " HTTP/1.1\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string reply;
  char buffer[4096];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
  close(fd);
  EXPECT_EQ(testing::ParseAnswer(reply).status, 200);
  EXPECT_TRUE(service.process.WaitFor(" ::1 /whois/whois.php addr=\"198.51.100.7\" 200 "))
      << service.process.text();
  EXPECT_EQ(LoopbackGet(service.port, kWhoisTarget).status, 200);  // IPv4 as well
}

}  // namespace
}  // namespace orvelta
