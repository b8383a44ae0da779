// How live the window stays during a whole run.
//
// Drives the real window and runner through one run whose trace meets a silent hop
// (each probe there blocks for the full echo time-out, as a real one would) and prints
// the longest gap between two turns of the UI thread's event loop, then the run's wall
// time split by stage. A window that blocked on the network would show a gap of about
// one echo time-out (2400 ms); the goal is below 20 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/check_runner.h"
#include "app/main_window.h"
#include "tests/run/fake_tools.h"

namespace {

using orvelta::testing::ScriptedEcho;

constexpr char kAddress[] = "198.51.100.7";
// Keeps the probes' and fetches' blocking as long as the real ones on a slow path.
constexpr std::chrono::milliseconds kFetchTime{300};
constexpr std::chrono::milliseconds kLookupTime{150};

class SlowResolver final : public orvelta::Resolver {
 public:
  orvelta::ResolverAnswer OfficialName(std::uint32_t) override {
    std::this_thread::sleep_for(kLookupTime);
    return {.name = "dest.bench"};
  }
};

// The whois page is as large as a fetch may bring (1 MiB), so its assignment to the
// hidden field shows in the gaps if it costs the UI thread anything.
class SlowFetcher final : public orvelta::PageFetcher {
 public:
  orvelta::FetchResult Fetch(const std::string& url, std::stop_token) override {
    std::this_thread::sleep_for(kFetchTime);
    if (url.find("whois") == std::string::npos) return {true, "Reply from 198.51.100.7"};
    std::string page;
    while (page.size() + kRecordLine.size() <= kMaxPage) page += kRecordLine;
    return {true, page};
  }

 private:
  static constexpr std::string_view kRecordLine = "inetnum: 198.51.100.0 - 198.51.100.255\n";
  static constexpr std::size_t kMaxPage = 1024 * 1024;
};

// Answers like a path whose second hop never replies: router, three silent tries at
// TTL 2 (the last after the fifth attempt passes it over), then the destination.
class SilentHopProber final : public orvelta::EchoProberSource {
 public:
  std::unique_ptr<orvelta::EchoProber> OpenProber() override {
    return std::make_unique<Prober>();
  }

 private:
  class Prober final : public orvelta::EchoProber {
   public:
    int SendEcho(std::uint32_t, std::span<const std::uint8_t>,
                 const orvelta::EchoOptions& options, orvelta::EchoReply& reply,
                 std::chrono::milliseconds timeout) override {
      if (options.ttl == 2) {
        std::this_thread::sleep_for(timeout);
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const char* from = options.ttl == 1 ? "203.0.113.1" : kAddress;
      inet_pton(AF_INET, from, &reply.address);
      reply.round_trip_ms = 3;
      return 1;
    }
  };
};

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  SlowResolver resolver;
  orvelta::testing::FakeSockets sockets;
  SilentHopProber icmp;
  SlowFetcher fetcher;
  orvelta::MainWindow window(QUrl("https://orvelta.test/"));
  auto* runner = new orvelta::CheckRunner(
      &window, orvelta::CheckTools{resolver, sockets, icmp, fetcher, "http://ping.bench",
                                   "http://whois.bench"});
  window.show();

  // The heartbeat: a zero-interval timer fires once per event-loop turn.
  QElapsedTimer clock;
  qint64 last_turn = 0;
  qint64 longest_gap = 0;
  QTimer heartbeat;
  heartbeat.setInterval(0);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest_gap = std::max(longest_gap, now - last_turn);
    last_turn = now;
  });

  // Stage boundaries, taken from the board changes that open each stage.
  struct Mark {
    const char* stage;
    QString control;
    qint64 at_ns = -1;
  };
  Mark marks[] = {{"format gate", "Check3"}, {"lookup", "Text5"}, {"ping", "Check1"},
                  {"trace", "Check4"},       {"whois", "Check5"}};
  QObject::connect(&window, &orvelta::MainWindow::BoardChanged, [&](const QString& control) {
    for (Mark& mark : marks) {
      if (mark.control == control && mark.at_ns < 0) {
        mark.at_ns = clock.nsecsElapsed();
        break;
      }
    }
  });
  QObject::connect(runner, &orvelta::CheckRunner::RunFinished, &app, [&] {
    const qint64 end = clock.nsecsElapsed();
    heartbeat.stop();
    std::printf("run wall time: %.1f ms\n", end / 1e6);
    std::printf("longest gap between event-loop turns: %.2f ms (goal: below 20 ms)\n",
                longest_gap / 1e6);
    for (std::size_t i = 0; i < std::size(marks); ++i) {
      const qint64 next = i + 1 < std::size(marks) ? marks[i + 1].at_ns : end;
      std::printf("  stage %-12s %8.1f ms\n", marks[i].stage, (next - marks[i].at_ns) / 1e6);
    }
    QApplication::quit();
  });

  QTimer::singleShot(0, [&] {
    window.findChild<QLineEdit*>("TxtIP")->setText(kAddress);
    clock.start();
    heartbeat.start();
    window.findChild<QPushButton*>("Command1")->click();
  });
  return QApplication::exec();
}
