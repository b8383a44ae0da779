// Plain stand-ins for the window, the socket library, the resolver and the ICMP
// endpoint, so that the probes' rules run without Qt or a network.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "probes/echo_prober.h"
#include "probes/probe_sink.h"
#include "probes/resolver.h"
#include "probes/sockets.h"
#include "probes/trace_route.h"
#include "probes/trace_state.h"

namespace orvelta::testing {

// The trace's state and a sink that keeps every notice, and the order of notices and
// verdicts in `events`, so tests can check what the user saw when.
class FakeBoard : public ProbeSink {
 public:
  std::string address_text;
  TraceState trace;
  std::string tracert_status = "Testing";
  std::vector<Notice> notices;
  std::vector<std::string> events;
  std::vector<std::string> waits;
  std::stop_source stop;
  int stop_after_attempts = -1;  // a stop is requested once this many are logged

  void ShowNotice(const Notice& notice) override {
    notices.push_back(notice);
    events.push_back("notice:" + notice.text);
  }
  void Waiting(const std::string& what) override { waits.push_back(what); }
  void TraceChanged(TraceStep step, const TraceState& changed) override {
    if (step == TraceStep::kAttemptsCleared) events.push_back("clear");
    if (step == TraceStep::kDecided) {
      tracert_status = changed.verdict;
      events.push_back("status:" + changed.verdict);
    }
    if (step == TraceStep::kAttemptAdded && stop_after_attempts >= 0 &&
        static_cast<int>(changed.attempts.size()) >= stop_after_attempts) {
      stop.request_stop();
    }
  }
};

// Traces toward the board's address text into the board's trace state.
inline void Trace(FakeBoard& board, SocketsPlatform& sockets, EchoProberSource& source) {
  RunTraceRoute(board.address_text, board.trace, board, sockets, source, board.stop.get_token());
}

// Start and release answer the codes set here; each call is logged on the board so the
// bracketing shows in the board's event order.
class FakeSockets : public SocketsPlatform {
 public:
  explicit FakeSockets(FakeBoard* board = nullptr) : board_(board) {}
  int startup_result = 0;
  int cleanup_result = 0;
  int startups = 0;
  int cleanups = 0;
  unsigned short requested_version = 0;

  int Startup(unsigned short version) override {
    ++startups;
    requested_version = version;
    if (board_ != nullptr) board_->events.push_back("startup");
    return startup_result;
  }
  int Cleanup() override {
    ++cleanups;
    if (board_ != nullptr) board_->events.push_back("cleanup");
    return cleanup_result;
  }

 private:
  FakeBoard* board_;
};

class FakeResolver : public Resolver {
 public:
  std::map<std::string, std::string> names;  // canonical address text -> official name
  std::vector<std::string> asked;

  ResolveError error = ResolveError::kNoRecord;  // for an address without a name

  ResolverAnswer OfficialName(const IpAddress& address) override {
    asked.push_back(address.ToText());
    const auto found = names.find(address.ToText());
    if (found == names.end()) return {.error = error};
    return {.name = found->second};
  }
};

// One scripted probe outcome: how many replies the call reports, from whom, how fast.
struct ScriptedReply {
  int replies = 0;
  std::string sender;  // dotted text, or IPv6 text for an IPv6 prober
  std::int32_t time_ms = 1;
};

inline ScriptedReply Silent() { return {}; }
inline ScriptedReply AnsweredBy(std::string sender, std::int32_t time_ms = 1) {
  return {1, std::move(sender), time_ms};
}

struct SentProbe {
  std::uint32_t destination;
  std::vector<std::uint8_t> payload;
  std::uint8_t ttl;
  std::chrono::milliseconds timeout;
  std::string ipv6_destination = {};  // canonical text, for a probe sent over IPv6
};

// Plays a script of replies; once it runs out, every probe goes unanswered. Records
// what it was asked to send.
class ScriptedProber : public EchoProber {
 public:
  ScriptedProber(std::deque<ScriptedReply> script, std::vector<SentProbe>* sent, FakeBoard* board)
      : script_(std::move(script)), sent_(sent), board_(board) {}
  ~ScriptedProber() override {
    if (board_ != nullptr) board_->events.push_back("close-icmp");
  }

  int SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
               const EchoOptions& options, EchoReply& reply,
               std::chrono::milliseconds timeout) override;
  int SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                 const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                 std::chrono::milliseconds timeout) override;

 private:
  std::deque<ScriptedReply> script_;
  std::vector<SentProbe>* sent_;
  FakeBoard* board_;
};

class ScriptedProberSource : public EchoProberSource {
 public:
  std::deque<ScriptedReply> script;
  std::vector<SentProbe> sent;
  bool refuse = false;
  bool has_ipv6 = true;  // false: like a platform without ICMPv6
  std::vector<AddressFamily> opened;
  FakeBoard* board = nullptr;

  std::unique_ptr<EchoProber> OpenProber() override { return OpenProberFor(AddressFamily::kIpv4); }
  std::unique_ptr<EchoProber> OpenProberFor(AddressFamily family) override {
    if (refuse || (family == AddressFamily::kIpv6 && !has_ipv6)) return nullptr;
    if (board != nullptr) board->events.push_back("open-icmp");
    opened.push_back(family);
    return std::make_unique<ScriptedProber>(script, &sent, board);
  }
};

}  // namespace orvelta::testing
