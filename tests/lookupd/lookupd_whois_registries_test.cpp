// The orvelta-lookupd program against registries that misbehave or are out of budget, over
// loopback from 127/8 sources (no root needed):
//  - 200 client addresses keep it asking a registry that never completes a connection (its
//    accept queue is full, so its SYNs go unanswered and every exchange runs to the 10 s
//    connect time-out). A normal client's whois about space held by another registry must
//    still be answered promptly: the silent registry holds at most its cap of sockets and
//    timers, and no thread.
//  - a registry whose budget is spent is not asked; the request gets 429 and Retry-After.
//  - a national answer in ISO-2022-JP reaches the page as UTF-8, without an escape byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lookupd/testing/fake_whois_root.h"
#include "loopback_http.h"
#include "service_process.h"

namespace orvelta {
namespace {

using testing::FakeWhoisRoot;
using testing::LoopbackConnection;
using testing::LoopbackGet;
using testing::ServiceProcess;
using namespace std::chrono_literals;

// A listener on 127.0.0.1 whose accept queue is full and never drained: a connect to it
// gets no answer to its SYN, as a registry behind a dropping firewall.
class BlackHole {
 public:
  BlackHole() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      return;
    }
    port_ = ntohs(at.sin_port);
    // A backlog of 0 holds one connection; two more make sure it is full.
    for (int i = 0; i < 3; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);
  }
  ~BlackHole() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  std::uint16_t port() const { return port_; }

  // True when a fresh connect gets no answer within `wait`.
  bool Silent(std::chrono::milliseconds wait) const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port_);
    connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    pollfd done{fd, POLLOUT, 0};
    const bool silent = poll(&done, 1, static_cast<int>(wait.count())) == 0;
    close(fd);
    return silent;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

std::string WhoisTarget(const std::string& address) {
  return "/whois/whois.php?InputQuery=" + address + "&InputServer=--automatic--";
}

TEST(LookupdWhoisRegistries, NormalClientIsAnsweredWhile200AddressesHoldASilentRegistry) {
  BlackHole lacnic;
  ASSERT_NE(lacnic.port(), 0);
  if (!lacnic.Silent(1500ms)) GTEST_SKIP() << "this kernel completes connects past a full queue";
  // The root sends 198.51.100.0/24 to the silent registry and the rest to an answering one.
  FakeWhoisRoot root("refer: whois.arin.net\n");
  root.AnswerWith("198.51.100.", "refer: whois.lacnic.net\n");
  FakeWhoisRoot arin("NetRange: 203.0.113.0 - 203.0.113.255\n");
  ServiceProcess process({"--listen", "127.0.0.1:0", "--whois-root", root.Entry(), "--whois-allow",
                          "whois.arin.net=" + arin.Entry() +
                              ",whois.lacnic.net=127.0.0.1:" + std::to_string(lacnic.port()),
                          "--rate-limit", "0",
                          // No budget: the attack must reach the registry to hold it.
                          "--registry-budget", "whois.lacnic.net=0", "--registry-budget",
                          "127.0.0.1=0", "--registry-budget", "whois.arin.net=0"});
  auto text = process.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(text) << process.text();
  const auto port = static_cast<std::uint16_t>(std::stoi(*text));

  // 200 addresses, 4 requests each, each about an address of the silent registry; every
  // request answered (by 502 after the time-out, or 503 past the queue's wait) is sent again.
  constexpr int kAddresses = 200, kEach = 4;
  struct Attacker {
    std::string source;
    std::unique_ptr<LoopbackConnection> connection;
  };
  std::vector<Attacker> crowd;
  int asked = 0;
  auto send = [&](Attacker& one) {
    one.connection = std::make_unique<LoopbackConnection>(port, one.source.c_str());
    const std::string address = "198.51.100." + std::to_string(asked++ % 254 + 1);
    one.connection->Send("GET " + WhoisTarget(address) + " HTTP/1.1\r\nHost: a\r\n\r\n");
  };
  for (int i = 0; i < kAddresses * kEach; ++i) {
    crowd.push_back({"127.0." + std::to_string(60 + i / kEach / 200) + "." +
                         std::to_string(1 + (i / kEach) % 200),
                     nullptr});
    send(crowd.back());
  }
  std::atomic<bool> done{false};
  std::atomic<int> crowd_answers{0};
  std::thread keep_up([&] {
    while (!done) {
      std::vector<pollfd> ready;
      for (auto& one : crowd) ready.push_back({one.connection->fd(), POLLIN, 0});
      if (poll(ready.data(), ready.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < crowd.size(); ++i) {
        if (!(ready[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        crowd[i].connection->ReadAll(100ms);
        ++crowd_answers;
        send(crowd[i]);
      }
    }
  });
  // Let the crowd fill the registry's places and its queue.
  std::this_thread::sleep_for(2s);

  // 40 tries, one every 400 ms, each about a fresh address (no cached answer to help).
  constexpr int kTries = 40;
  int prompt = 0;
  std::vector<long> waits_ms;
  for (int i = 0; i < kTries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = LoopbackGet(port, WhoisTarget("203.0.113." + std::to_string(i + 1)),
                                    ("127.0.99." + std::to_string(i + 1)).c_str(), 10s);
    const auto wait = std::chrono::steady_clock::now() - start;
    waits_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
    if (answer.status == 200 && answer.body.starts_with("NetRange: 203.0.113.0") && wait < 2s) {
      ++prompt;
    }
    std::this_thread::sleep_for(400ms);
  }
  done = true;
  keep_up.join();
  std::sort(waits_ms.begin(), waits_ms.end());
  std::printf("normal client: %d of %d within 2 s, p50 %ld ms, max %ld ms; crowd answered %d\n",
              prompt, kTries, waits_ms[kTries / 2], waits_ms.back(), crowd_answers.load());
  // 95% is the goal; 2 s is what a person waits without noticing much (idle, it is a few ms).
  EXPECT_GE(prompt, kTries * 95 / 100)
      << "p50 " << waits_ms[kTries / 2] << " ms, max " << waits_ms.back() << " ms";
  // The crowd really held the registry: its first requests ran into the connect time-out.
  EXPECT_GT(crowd_answers, 0);
  EXPECT_GE(arin.answered(), kTries);
}

// The service on a free loopback port asking `root`; 0 when it did not start.
std::uint16_t Start(ServiceProcess& process) {
  auto text = process.WaitFor("listening on 127.0.0.1:");
  return text ? static_cast<std::uint16_t>(std::stoi(*text)) : 0;
}

TEST(LookupdWhoisRegistries, SpentBudgetGets429WithRetryAfterAndSparesTheRegistry) {
  FakeWhoisRoot root("inetnum: 203.0.113.0 - 203.0.113.255\n");
  // Two questions a minute for the farm, a third of which is ours: a burst of one, then one
  // every 90 s.
  ServiceProcess process({"--listen", "127.0.0.1:0", "--whois-root", root.Entry(),
                          "--registry-budget", "127.0.0.1=2", "--registry-share", "1/3"});
  const auto port = Start(process);
  ASSERT_NE(port, 0) << process.text();
  EXPECT_EQ(LoopbackGet(port, WhoisTarget("203.0.113.1")).status, 200);
  const auto refused = LoopbackGet(port, WhoisTarget("203.0.113.2"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.head.find("\r\nRetry-After: 90"), std::string::npos) << refused.head;
  EXPECT_EQ(refused.body,
            "whois 127.0.0.1 has been asked its most for this minute; try again in 90 s\n");
  // The kept answer costs nothing.
  EXPECT_EQ(LoopbackGet(port, WhoisTarget("203.0.113.1")).status, 200);
  EXPECT_EQ(root.answered(), 1);
}

TEST(LookupdWhoisRegistries, JapaneseAnswerReachesThePageAsUtf8) {
  // "g. [組織名] 見本株式会社" in ISO-2022-JP (made with iconv -t ISO-2022-JP).
  FakeWhoisRoot root(
      "a. [Network Number] 203.0.113.0/24\n"
      "g. [\x1b$BAH\x3f%L>\x1b(B] \x1b$B8+K\\3t<02q<R\x1b(B\n");
  ServiceProcess process({"--listen", "127.0.0.1:0", "--whois-root", root.Entry()});
  const auto port = Start(process);
  ASSERT_NE(port, 0) << process.text();
  const auto answer = LoopbackGet(port, WhoisTarget("203.0.113.5"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            "a. [Network Number] 203.0.113.0/24\n"
            "g. [組織名] 見本株式会社\n"
            "% answered by 127.0.0.1\n");
}

}  // namespace
}  // namespace orvelta
