#include "run/check_run.h"

#include "format/address_format.h"
#include "format/address_format_explanation.h"
#include "probes/trace_route.h"
#include "web/page_verdicts.h"
#include "web/service_urls.h"

namespace orvelta {
namespace {

// One run in progress: its state, where each change goes, and the stages in order. It
// is the probes' sink, so what the lookup and the trace write reaches the observers the
// same way as the run's own changes, and their notices reach the board.
class Run final : public ProbeSink {
 public:
  Run(RunTarget target, StatusBoard& board, CheckTools& tools, std::stop_token stop,
      const std::vector<RunObserver*>& observers)
      : board_(board), tools_(tools), stop_(std::move(stop)), observers_(observers) {
    state_.address_text = target.text;
    target_ = std::move(target);
  }

  void Check();
  RunState TakeState() { return std::move(state_); }

  void ShowNotice(const Notice& notice) override { board_.ShowNotice(notice); }
  void Waiting(const std::string& what) override;
  void TraceChanged(TraceStep step, const TraceState& trace) override;

 private:
  bool DecideFormat();
  void ProbeStages();
  void Resolve();
  void Ping();
  void Trace();
  void Whois();
  bool Stopped() const { return stop_.stop_requested(); }

  void Tell(RunStep step, Row row = Row::kIpFormat, TraceStep trace_step = {});
  void BeginStage(Row row) { Tell(RunStep::kStageBegan, row); }
  void EndStage(Row row) { Tell(RunStep::kStageEnded, row); }
  void Tick(Row row);
  void SetStatus(Row row, std::string text);
  void ClearPingPage();
  // Asks a service for the row's page, saying first where and for what the run waits.
  FetchResult Fetch(Row row, std::string url, const char* service);
  void SetPage(Row row, FetchResult page);

  RunTarget target_;
  RunState state_;
  std::string checked_text_;  // the checked address in its printed form, once it passed
  StatusBoard& board_;
  CheckTools& tools_;
  std::stop_token stop_;
  const std::vector<RunObserver*>& observers_;
};

void Run::Tell(RunStep step, Row row, TraceStep trace_step) {
  // Any change but a new wait means the last wait is over.
  if (step != RunStep::kWaiting) state_.waiting_for.clear();
  const RunEvent event{step, row, trace_step};
  for (RunObserver* observer : observers_) observer->Observe(event, state_);
}

void Run::Tick(Row row) {
  state_.Of(row).ticked = true;
  Tell(RunStep::kTicked, row);
}

void Run::SetStatus(Row row, std::string text) {
  state_.Of(row).status = std::move(text);
  Tell(RunStep::kStatus, row);
}

void Run::Waiting(const std::string& what) {
  state_.waiting_for = what;
  Tell(RunStep::kWaiting);
}

void Run::TraceChanged(TraceStep step, const TraceState& trace) {
  // The verdict is the Tracert row's status; every other step is news of the trace.
  if (step == TraceStep::kDecided) return SetStatus(Row::kTracert, trace.verdict);
  Tell(RunStep::kTrace, Row::kTracert, step);
}

void Run::Check() {
  if (state_.address_text.empty()) {
    board_.ShowNotice({"Enter an IP Address!", kAppTitle, NoticeIcon::kExclamation});
    return;
  }
  BeginStage(Row::kIpFormat);
  // The tick goes on before the verdict is known: a text that fails stays ticked.
  Tick(Row::kIpFormat);
  const bool well_formed = DecideFormat();
  if (well_formed) checked_text_ = state_.address->ToText();
  SetStatus(Row::kIpFormat, well_formed ? kStatusPassed : kStatusFailed);
  EndStage(Row::kIpFormat);
  if (well_formed) ProbeStages();
}

// Decides IP Format and says why in the run's state: a dotted quad by the strict rule, an
// IPv6 address where the front end checks them, or a name the front end has resolved.
bool Run::DecideFormat() {
  const std::string& text = state_.address_text;
  if (target_.resolved) {
    state_.address = *target_.resolved;
    state_.format_reason = text + " resolved to " + state_.address->ToText() +
                           (state_.address->IsIpv4() ? " (A)" : " (AAAA)");
    return true;
  }
  if (!target_.unresolved.empty()) {
    state_.format_reason = target_.unresolved;
    return false;
  }
  if (CheckAddressFormat(text)) {
    state_.address = ParseIpv4Address(text);
    state_.format_reason = "a strict dotted quad";
    return state_.address.has_value();
  }
  // A colon makes it IPv6 or nothing: the IPv6 rule names what is wrong with it.
  if (tools_.checks_ipv6 && text.find(':') != std::string::npos) {
    auto parsed = ParseIpv6Address(text);
    if (auto* address = std::get_if<IpAddress>(&parsed)) {
      state_.address = std::move(*address);
      state_.format_reason = "an IPv6 address";
      return true;
    }
    state_.format_reason = std::get<std::string>(parsed);
    return false;
  }
  state_.format_reason = ExplainAddressFormat(text).value_or(std::string());
  return false;
}

void Run::ProbeStages() {
  if (!tools_.Skips(Row::kPingable)) ClearPingPage();
  Resolve();
  if (Stopped()) return;
  Ping();
  if (Stopped()) return;
  Trace();
  if (Stopped()) return;
  Whois();
  if (Stopped()) return;
  // A skipped lookup has no verdict to give: its row keeps saying so.
  if (tools_.Skips(Row::kResolvable)) return;
  SetStatus(Row::kResolvable, state_.host_name.empty() ? kStatusFailed : kStatusPassed);
}

// Resolvable starts first but is decided last, from the host name the lookup found.
void Run::Resolve() {
  BeginStage(Row::kResolvable);
  if (tools_.Skips(Row::kResolvable)) {
    SetStatus(Row::kResolvable, kStatusSkipped);
  } else {
    Waiting("the reverse lookup");
    state_.lookup = LookUpHostName(checked_text_, tools_.resolver, tools_.sockets, *this);
    Tell(RunStep::kLookedUp, Row::kResolvable);
    state_.host_name = state_.lookup->name;
    Tell(RunStep::kHostName, Row::kResolvable);
    SetStatus(Row::kResolvable, kStatusTrying);
    Tick(Row::kResolvable);
  }
  EndStage(Row::kResolvable);
}

void Run::Ping() {
  BeginStage(Row::kPingable);
  if (tools_.Skips(Row::kPingable)) {
    SetStatus(Row::kPingable, kStatusSkipped);
  } else {
    SetPage(Row::kPingable,
            Fetch(Row::kPingable, PingUrl(tools_.ping_service, checked_text_), "ping service"));
    Tick(Row::kPingable);
  }
  EndStage(Row::kPingable);
}

void Run::Trace() {
  BeginStage(Row::kTracert);
  if (tools_.Skips(Row::kTracert)) {
    SetStatus(Row::kTracert, kStatusSkipped);
  } else {
    Tick(Row::kTracert);
    SetStatus(Row::kTracert, kStatusTesting);
    RunTraceRoute(checked_text_, state_.trace, *this, tools_.sockets, tools_.icmp, stop_,
                  tools_.icmp_hint);
  }
  EndStage(Row::kTracert);
}

void Run::Whois() {
  BeginStage(Row::kDnsWhois);
  if (tools_.Skips(Row::kDnsWhois)) {
    SetStatus(Row::kDnsWhois, kStatusSkipped);
  } else {
    Tick(Row::kDnsWhois);
    SetStatus(Row::kDnsWhois, kStatusTestingWhois);
    SetPage(Row::kDnsWhois,
            Fetch(Row::kDnsWhois, WhoisUrl(tools_.whois_service, checked_text_), "whois service"));
  }
  EndStage(Row::kDnsWhois);
}

// Before a new page is asked for the field is emptied. Nothing has been measured yet, so
// Pingable reads "Trying.." rather than a verdict of the empty page.
void Run::ClearPingPage() {
  state_.ping = {};
  Tell(RunStep::kPage, Row::kPingable);
  SetStatus(Row::kPingable, kStatusTrying);
}

FetchResult Run::Fetch(Row row, std::string url, const char* service) {
  PageRequest& request = row == Row::kPingable ? state_.ping : state_.whois;
  request = {.url = std::move(url)};
  Tell(RunStep::kRequested, row);
  Waiting(std::string("the ") + service);
  return tools_.fetcher.Fetch(request.url, stop_);
}

// The page is shown first, then the row's verdict read from it. A failed fetch leaves
// its description in the field, and fails the row whatever that description says.
void Run::SetPage(Row row, FetchResult page) {
  const bool ping = row == Row::kPingable;
  PageRequest& request = ping ? state_.ping : state_.whois;
  request.page = std::move(page);
  Tell(RunStep::kPage, row);
  SetStatus(row, std::string(ping ? PingVerdict(*request.page) : WhoisVerdict(*request.page)));
}

}  // namespace

RunState RunCheck(std::string address_text, StatusBoard& board, CheckTools& tools,
                  std::stop_token stop, const std::vector<RunObserver*>& observers) {
  return RunCheck(RunTarget{.text = std::move(address_text)}, board, tools, std::move(stop),
                  observers);
}

RunState RunCheck(RunTarget target, StatusBoard& board, CheckTools& tools, std::stop_token stop,
                  const std::vector<RunObserver*>& observers) {
  Run run(std::move(target), board, tools, std::move(stop), observers);
  run.Check();
  return run.TakeState();
}

}  // namespace orvelta
