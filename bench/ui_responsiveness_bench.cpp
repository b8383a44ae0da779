// How live the window stays during a whole run.
//
// Drives the real window and runner through runs whose trace meets a silent hop (each
// probe there blocks for the full echo time-out, as a real one would) and whose whois
// page is 1 MiB, and prints for each the longest gap between two turns of the UI
// thread's event loop, then the run's wall time split by stage. The runs differ in
// what is open: the main window alone, then with the details window following the run
// live, then with its raw fields open too. The details window is opened a moment before
// Begin, as a person would open it, and the longest gap of its first show is printed on
// its own. A window that blocked on the network would show a gap of about one echo
// time-out (2400 ms); the goal is below 8 ms, half a frame at 60 Hz. On a busy
// machine the gaps are mostly other processes' turns, so the UI thread's own CPU time
// of the longest turn is printed too: that figure hardly depends on the load.
#include <arpa/inet.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "app/check_runner.h"
#include "app/details_window.h"
#include "app/main_window.h"

namespace {

constexpr char kAddress[] = "198.51.100.7";
// Keeps the probes' and fetches' blocking as long as the real ones on a slow path.
constexpr std::chrono::milliseconds kFetchTime{300};
constexpr std::chrono::milliseconds kLookupTime{150};
// A gap longer than this between two turns of the event loop is a stall.
constexpr std::chrono::nanoseconds kStall = std::chrono::milliseconds(8);
// How long a person takes between the window's appearing and opening the details
// window, and between that and pressing Begin.
constexpr std::chrono::milliseconds kBeforeBegin{500};

// Nanoseconds from the clock as milliseconds to print; a run is far shorter than the
// 2^53 ns a double holds exactly.
double Ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

// The calling thread's CPU time so far (ms).
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class NoSocketLibrary final : public orvelta::SocketsPlatform {
 public:
  int Startup(unsigned short) override { return 0; }
  int Cleanup() override { return 0; }
};

class SlowResolver final : public orvelta::Resolver {
 public:
  orvelta::ResolverAnswer OfficialName(const orvelta::IpAddress&) override {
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
  std::unique_ptr<orvelta::EchoProber> OpenProber() override { return std::make_unique<Prober>(); }

 private:
  class Prober final : public orvelta::EchoProber {
   public:
    int SendEcho(std::uint32_t, std::span<const std::uint8_t>, const orvelta::EchoOptions& options,
                 orvelta::EchoReply& reply, std::chrono::milliseconds timeout) override {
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

enum class Shown { kMainWindowOnly, kDetails, kDetailsWithRawFields };

const char* Describe(Shown shown) {
  switch (shown) {
    case Shown::kMainWindowOnly:
      return "main window only";
    case Shown::kDetails:
      return "details window open";
    case Shown::kDetailsWithRawFields:
      return "details window open, raw fields open";
  }
  return "";
}

// One run in a fresh window; `done` is called once its figures are printed.
void MeasureRun(Shown shown, std::function<void()> done) {
  static SlowResolver resolver;
  static NoSocketLibrary sockets;
  static SilentHopProber icmp;
  static SlowFetcher fetcher;
  auto* window = new orvelta::MainWindow(QUrl("https://orvelta.test/"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* runner = new orvelta::CheckRunner(
      window, orvelta::CheckTools{resolver, sockets, icmp, fetcher, "http://ping.bench",
                                  "http://whois.bench"});
  window->show();

  // The heartbeat: a zero-interval timer fires once per event-loop turn.
  struct State {
    QElapsedTimer clock;
    qint64 first_show_gap = -1;    // the details window's first show, when it is opened
    double first_show_cpu_ms = 0;  // the UI thread's longest turn then, in CPU time
    double last_turn_cpu_ms = 0;
    double longest_turn_cpu_ms = 0;
    qint64 longest_turn_cpu_end = 0;
    qint64 last_turn = 0;
    qint64 longest_gap = 0;
    qint64 longest_gap_end = 0;
    int stalls = 0;
    QTimer heartbeat;
    // Stage boundaries, taken from the board changes that open each stage.
    struct Mark {
      const char* stage;
      QString control;
      qint64 at_ns = -1;
    } marks[5] = {{"format gate", "Check3"},
                  {"lookup", "Text5"},
                  {"ping", "Check1"},
                  {"trace", "Check4"},
                  {"whois", "Check5"}};
  };
  auto state = std::make_shared<State>();
  state->heartbeat.setInterval(0);
  QObject::connect(&state->heartbeat, &QTimer::timeout, [s = state.get()] {
    const qint64 now = s->clock.nsecsElapsed();
    const qint64 gap = now - s->last_turn;
    if (gap > kStall.count()) ++s->stalls;
    const double cpu = ThreadCpuMs();
    if (cpu - s->last_turn_cpu_ms > s->longest_turn_cpu_ms) {
      s->longest_turn_cpu_ms = cpu - s->last_turn_cpu_ms;
      s->longest_turn_cpu_end = now;
    }
    s->last_turn_cpu_ms = cpu;
    if (gap > s->longest_gap) {
      s->longest_gap = gap;
      s->longest_gap_end = now;
    }
    s->last_turn = now;
  });
  QObject::connect(window, &orvelta::MainWindow::BoardChanged, window,
                   [s = state.get()](const QString& control) {
                     for (auto& mark : s->marks) {
                       if (mark.control == control && mark.at_ns < 0) {
                         mark.at_ns = s->clock.nsecsElapsed();
                         break;
                       }
                     }
                   });
  QObject::connect(
      runner, &orvelta::CheckRunner::RunFinished, window,
      [state, window, shown, done = std::move(done)] {
        // The last snapshot of the report is posted after the run's end: let it land.
        QTimer::singleShot(100, window, [state, window, shown, done] {
          const qint64 end = state->clock.nsecsElapsed();
          state->heartbeat.stop();
          std::printf("%s\n", Describe(shown));
          if (state->first_show_gap >= 0) {
            std::printf(
                "  details window's first show: longest gap %.2f ms, "
                "longest turn in UI thread CPU time %.2f ms\n",
                Ms(state->first_show_gap), state->first_show_cpu_ms);
          }
          std::printf("  run wall time: %.1f ms\n", Ms(end));
          // Which stage the longest gap ended in: a gap in the middle of the silent hop,
          // where the UI thread has nothing to do, is the machine's, not the window's.
          const auto stage_at = [&](qint64 at) {
            const char* stage = "before the first change";
            for (const auto& mark : state->marks) {
              if (mark.at_ns >= 0 && mark.at_ns <= at) stage = mark.stage;
            }
            return stage;
          };
          std::printf(
              "  longest gap between event-loop turns: %.2f ms (goal: below 8 ms), "
              "ending at %.1f ms, in stage %s\n",
              Ms(state->longest_gap), Ms(state->longest_gap_end), stage_at(state->longest_gap_end));
          std::printf(
              "  longest turn in UI thread CPU time: %.2f ms, ending at %.1f ms, in stage %s\n",
              state->longest_turn_cpu_ms, Ms(state->longest_turn_cpu_end),
              stage_at(state->longest_turn_cpu_end));
          std::printf("  gaps over 8 ms: %d\n", state->stalls);
          for (std::size_t i = 0; i < std::size(state->marks); ++i) {
            const qint64 next = i + 1 < std::size(state->marks) ? state->marks[i + 1].at_ns : end;
            std::printf("    stage %-12s %8.1f ms\n", state->marks[i].stage,
                        Ms(next - state->marks[i].at_ns));
          }
          std::fflush(stdout);
          window->close();
          done();
        });
      });

  const auto begin = [state, window] {
    window->findChild<QLineEdit*>("TxtIP")->setText(kAddress);
    state->longest_gap = 0;
    state->stalls = 0;
    state->longest_turn_cpu_ms = 0;
    state->last_turn_cpu_ms = ThreadCpuMs();
    state->clock.start();
    state->last_turn = 0;
    state->heartbeat.start();
    window->findChild<QPushButton*>("Command1")->click();
  };
  if (shown == Shown::kMainWindowOnly) {
    QTimer::singleShot(0, window, begin);
    return;
  }
  // The details window opens a while after the main window appears (whose first paint
  // is not the details window's cost), on a turn of its own, and Begin comes a while
  // after that, as a person would do them.
  QTimer::singleShot(kBeforeBegin, window, [state, window, shown, begin] {
    state->clock.start();
    state->last_turn = 0;
    state->heartbeat.start();
    state->last_turn_cpu_ms = ThreadCpuMs();
    window->OpenDetails();
    if (shown == Shown::kDetailsWithRawFields) {
      window->details_window()->findChild<QAbstractButton*>("RawFieldsToggle")->click();
    }
    QTimer::singleShot(kBeforeBegin, window, [state, begin] {
      state->heartbeat.stop();
      state->first_show_gap = state->longest_gap;
      state->first_show_cpu_ms = state->longest_turn_cpu_ms;
      begin();
    });
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  MeasureRun(Shown::kMainWindowOnly, [] {
    MeasureRun(Shown::kDetails,
               [] { MeasureRun(Shown::kDetailsWithRawFields, [] { QApplication::quit(); }); });
  });
  return QApplication::exec();
}
