#include "probes/trace_route.h"

#include <memory>
#include <string>

#include "probes/address_text.h"
#include "probes/hop_probe.h"
#include "probes/icmp_packet.h"
#include "status/status_words.h"

namespace orvelta {
namespace {

// A Destination Unreachable answer: ICMP type 3 from the Linux prober, or one of the
// system's "destination ... unreachable" statuses (11002 to 11005) on Windows.
bool IsUnreachable(std::uint32_t status) {
  return status == kIcmpDestinationUnreachable || (status >= 11002 && status <= 11005);
}

constexpr char kSocketsFailedText[] = "Unable to initialize the Windows Sockets";
constexpr char kNoIcmpText[] = "Unable to Open an Icmp File Handle";
// The message itself stays as it is; this second paragraph says how an unprivileged
// user can be allowed to send echo requests on Linux.
constexpr char kAllowIcmpText[] =
    "To allow ICMP echo, either let your group open ping sockets "
    "(sysctl net.ipv4.ping_group_range=\"0 2147483647\"), or give the program's "
    "binary raw sockets (setcap cap_net_raw+ep on the binary).";
constexpr char kLineBreak[] = "\r\n";

// Positions in the attempt log that the early rule reads (0-based).
constexpr std::size_t kFourthAttempt = 3;
constexpr std::size_t kFifthAttempt = 4;
constexpr int kFifthAttemptNumber = 5;

// The silence bound, counted from the probes' answers.
class SilenceBound {
 public:
  // Records one attempt's answer; true when its TTL should be passed over.
  bool PassOver(int attempt_number, bool answered) {
    silent_in_row_ = answered ? 0 : silent_in_row_ + 1;
    if (answered || attempt_number < kFifthAttemptNumber) return false;
    if (attempt_number > kFifthAttemptNumber) ++unanswered_after_fifth_;
    if (silent_in_row_ < kSilentTriesBeforeSkip) return false;
    silent_in_row_ = 0;
    return true;
  }
  bool Exhausted() const { return unanswered_after_fifth_ >= kUnansweredLimitAfterFifth; }

 private:
  int silent_in_row_ = 0;
  int unanswered_after_fifth_ = 0;
};

// Writes the verdict and says why the trace ended, in that order.
void Decide(ProbeBoard& board, const char* verdict, TraceEnd end, const std::string& detail = {}) {
  board.SetTracertStatus(verdict);
  board.RecordTraceEnd(end, detail);
}

}  // namespace

void RunTraceRoute(ProbeBoard& board, SocketsPlatform& sockets, EchoProberSource& source) {
  board.ClearAttempts();
  const std::int32_t payload_size = kTracePayloadSize;

  // Released last, after the ICMP endpoint below.
  SocketsSession session(sockets, board);
  if (!session.Started()) {
    board.ShowNotice(Notice{kSocketsFailedText, kTraceTitle});
    Decide(board, kStatusFailed, TraceEnd::kStartFailed, kSocketsFailedText);
    return;
  }
  // Not checked for kAddressNone: such a destination gets no answer, and the attempt
  // log decides the row as for any silent address.
  const std::uint32_t destination = InetAddr(board.AddressText());

  const std::unique_ptr<EchoProber> prober = source.OpenProber();
  if (prober == nullptr) {
    board.ShowNotice(
        Notice{kNoIcmpText, kTraceTitle, NoticeIcon::kNone, kAllowIcmpText});
    Decide(board, kStatusFailed, TraceEnd::kStartFailed, kNoIcmpText);
    return;
  }

  board.SetTraceLog("Tracing Route to " + board.AddressText() + ":" + kLineBreak + kLineBreak);
  std::string host_text;
  std::int16_t ttl = 1;
  EchoOptions options{};
  EchoReply reply{};
  SilenceBound bound;
  int attempt_number = 0;

  while (ttl <= kLastTtl) {
    if (board.StopRequested()) {
      board.RecordTraceEnd(TraceEnd::kStopped, {});
      return;
    }
    board.AddAttempt(std::to_string(ttl));
    ++attempt_number;
    options.ttl = static_cast<std::uint8_t>(ttl);

    if (board.AttemptAt(kFourthAttempt) == "1") {
      Decide(board, kStatusFailed, TraceEnd::kFirstThreeUnanswered);
      return;
    }
    if (board.AttemptAt(kFifthAttempt) >= "3") {
      Decide(board, kStatusPassed, TraceEnd::kTwoOfFourAnswered);
      return;
    }

    board.RecordWaiting("an answer at TTL " + std::to_string(ttl) + ", attempt " +
                        std::to_string(attempt_number));
    const std::int16_t unanswered =
        SendHopProbe(*prober, destination, payload_size, host_text, reply, options, board);
    board.RecordHop(HopRecord{.attempt = attempt_number,
                              .ttl = ttl,
                              .answered = unanswered == 0,
                              .round_trip_ms = unanswered == 0 ? reply.round_trip_ms : 0,
                              .host = unanswered == 0 ? host_text : std::string(),
                              .unreachable = unanswered == 0 && IsUnreachable(reply.status)});
    ttl = static_cast<std::int16_t>(ttl - unanswered);

    // Only a host that answered can be the destination: a field emptied during the
    // trace must not match the empty host text of a trace that nobody answered yet.
    if (!host_text.empty() && board.AddressText() == host_text) {
      board.SetTraceLog(board.TraceLog() + kLineBreak + "Trace Route Complete");
      Decide(board, kStatusPassed, TraceEnd::kDestinationReached);
      return;
    }
    if (bound.PassOver(attempt_number, unanswered == 0)) ++ttl;
    if (bound.Exhausted()) {
      Decide(board, kStatusFailed, TraceEnd::kSilenceBound);
      return;
    }
    ++ttl;
  }
  // The TTL passed 255 without the destination answering.
  Decide(board, kStatusFailed, TraceEnd::kTtlLimit);
}

}  // namespace orvelta
