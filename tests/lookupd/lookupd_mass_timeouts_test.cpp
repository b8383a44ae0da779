// The real orvelta-lookupd while 10,000 pings time out together: a /healthz asked on a
// fresh connection all through must still be answered at once. The service's time-outs
// share one timer and end a bounded number of echoes a turn, so the answers of thousands
// of pages go out in turns between other work rather than in one burst.
//
// As root the program moves itself into a network namespace of its own, whose loopback is
// made silent to echoes (echo_ignore_all there touches nothing else); elsewhere it skips.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http.h"
#include "service_process.h"
#include "tests/support/ctest_outcome.h"

namespace orvelta {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPings = 10'000;
constexpr int kPerAddress = 4;  // the per-client share of pings
bool in_own_network = false;

bool EnterOwnNetwork() {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  if (std::system("ip link set lo up") != 0) return false;
  std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1";
  // Each ping holds a connection at both ends; the service inherits the limit.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  files.rlim_cur = files.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur > kPings + 1000;
}

struct Held {
  explicit Held(net::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string request;
  std::array<char, 512> chunk{};
  std::string reply;
};

TEST(LookupdMassTimeouts, HealthIsAnsweredAtOnceWhileTenThousandPingsTimeOut) {
  if (!in_own_network) GTEST_SKIP() << "needs root for a network namespace of its own";
  // One client holds every ping: the places kept for newcomers (an eighth) come on top.
  const std::string most = std::to_string(kPings + 500);
  const std::string places = std::to_string((kPings + 500) * 8 / 7);
  testing::ServiceProcess service({"--listen", "127.0.0.1:0", "--rate-limit", "0", "--max-pings",
                                   places, "--max-connections", most});
  const auto port_text = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port_text) << service.text();
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));

  // Every ping one echo of 4 s, all sent within the first second or two, so that their
  // time-outs fall together.
  net::io_context io(1);
  std::vector<std::unique_ptr<Held>> held;
  std::atomic<int> written{0}, timed_out{0}, other{0};
  const auto start = Clock::now();
  for (int i = 0; i < kPings; ++i) {
    auto& one = held.emplace_back(std::make_unique<Held>(io));
    one->request =
        "GET /co/Ping.vbs.asp?addr=127.0.0.1&count=1&timeout=4000 HTTP/1.1\r\nHost: a\r\n\r\n";
    const int client = i / kPerAddress + 1;
    const net::ip::address_v4 source(net::ip::address_v4::bytes_type{
        127, 30, static_cast<unsigned char>(client >> 8), static_cast<unsigned char>(client)});
    boost::system::error_code error;
    one->socket.open(tcp::v4(), error);
    if (!error) one->socket.bind(tcp::endpoint(source, 0), error);
    ASSERT_FALSE(error) << error.message();
    Held* self = one.get();
    self->socket.async_connect(
        tcp::endpoint(net::ip::address_v4::loopback(), port),
        [&, self](boost::system::error_code connect_error) {
          if (connect_error) return void(++other);
          net::async_write(self->socket, net::buffer(self->request),
                           [&, self](boost::system::error_code e, std::size_t) {
                             if (e) return void(++other);
                             ++written;
                             // One read: the page and the close.
                             net::async_read(self->socket, net::dynamic_buffer(self->reply),
                                             [&, self](boost::system::error_code, std::size_t) {
                                               const bool out = self->reply.find("Timed out") !=
                                                                std::string::npos;
                                               ++(out ? timed_out : other);
                                               self->socket.close();
                                             });
                           });
        });
  }
  std::thread runner([&] { io.run(); });

  // /healthz every 20 ms until the last page is in; counted from the first time-out.
  std::vector<double> waits_ms;
  while (Clock::now() - start < 30s && timed_out + other < kPings) {
    const auto asked = Clock::now();
    const bool timing_out = timed_out + other > 0;
    const testing::HttpAnswer health = testing::LoopbackGet(port, "/healthz", "127.0.0.1", 10s);
    const double wait = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    if (timing_out) waits_ms.push_back(wait);
    EXPECT_EQ(health.status, 200);
    std::this_thread::sleep_for(20ms);
  }
  runner.join();
  std::sort(waits_ms.begin(), waits_ms.end());
  ASSERT_FALSE(waits_ms.empty());
  const double slowest = waits_ms.back();
  std::printf(
      "%d pings sent (%d timed out, %d otherwise); /healthz asked %zu times while "
      "they timed out: median %.1f ms, slowest %.1f ms\n",
      written.load(), timed_out.load(), other.load(), waits_ms.size(),
      waits_ms[waits_ms.size() / 2], slowest);
  EXPECT_EQ(timed_out.load(), kPings);
  // Idle, /healthz takes about a millisecond, and 50 ms is the goal; but on the shared
  // two-core machine the tests run on (load average above 20 while they ran), the
  // scheduler alone delays a process by 100-250 ms at times, with the test's own 10,000
  // connections on the same cores. The stall this guards against held /healthz for
  // 870-2000 ms in one burst when the time-outs fired; 500 ms fails that, and not the
  // machine's noise. The figures are printed for a quieter machine to hold to 50 ms.
  EXPECT_LT(slowest, 500.0);
}

}  // namespace
}  // namespace orvelta

int main(int argc, char** argv) {
  orvelta::in_own_network = orvelta::EnterOwnNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
