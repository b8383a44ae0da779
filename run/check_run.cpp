#include "run/check_run.h"

#include "format/address_format.h"
#include "probes/trace_route.h"
#include "web/service_urls.h"

namespace orvelta {
namespace {

// Asks a service for the row's page, saying first where and for what the run waits.
FetchResult FetchForRow(StatusBoard& board, PageFetcher& fetcher, Row row, const std::string& url,
                        const char* service, std::stop_token stop) {
  board.RecordRequest(row, url);
  board.RecordWaiting(std::string("the ") + service);
  return fetcher.Fetch(url, stop);
}

}  // namespace

void RunCheck(StatusBoard& board, CheckTools& tools, std::stop_token stop) {
  if (board.AddressText().empty()) {
    board.ShowNotice({"Enter an IP Address!", kAppTitle, NoticeIcon::kExclamation});
    return;
  }
  board.BeginStage(Row::kIpFormat);
  // The tick goes on before the verdict is known: a text that fails stays ticked.
  board.SetTick(Row::kIpFormat);
  std::string consumed_copy = board.AddressText();
  const bool well_formed = CheckAddressFormat(consumed_copy);
  board.SetStatus(Row::kIpFormat, well_formed ? kStatusPassed : kStatusFailed);
  board.EndStage(Row::kIpFormat);
  if (well_formed) RunProbeStages(board, tools, stop);
}

void RunProbeStages(StatusBoard& board, CheckTools& tools, std::stop_token stop) {
  if (!tools.Skips(Row::kPingable)) board.ClearPingPage();
  // Resolvable starts first but is decided last, from what the host name field holds.
  board.BeginStage(Row::kResolvable);
  if (tools.Skips(Row::kResolvable)) {
    board.SetStatus(Row::kResolvable, kStatusSkipped);
  } else {
    board.RecordWaiting("the reverse lookup");
    const HostLookup lookup =
        LookUpHostName(board.AddressText(), tools.resolver, tools.sockets, board);
    board.RecordLookup(lookup);
    board.SetHostName(lookup.name);
    board.SetStatus(Row::kResolvable, kStatusTrying);
    board.SetTick(Row::kResolvable);
  }
  board.EndStage(Row::kResolvable);
  if (board.StopRequested()) return;

  board.BeginStage(Row::kPingable);
  if (tools.Skips(Row::kPingable)) {
    board.SetStatus(Row::kPingable, kStatusSkipped);
  } else {
    board.SetPingPage(FetchForRow(board, tools.fetcher, Row::kPingable,
                                  PingUrl(tools.ping_service, board.AddressText()),
                                  "ping service", stop));
    board.SetTick(Row::kPingable);
  }
  board.EndStage(Row::kPingable);
  if (board.StopRequested()) return;

  board.BeginStage(Row::kTracert);
  if (tools.Skips(Row::kTracert)) {
    board.SetStatus(Row::kTracert, kStatusSkipped);
  } else {
    board.SetTick(Row::kTracert);
    board.SetStatus(Row::kTracert, kStatusTesting);
    RunTraceRoute(board, tools.sockets, tools.icmp);
  }
  board.EndStage(Row::kTracert);
  if (board.StopRequested()) return;

  board.BeginStage(Row::kDnsWhois);
  if (tools.Skips(Row::kDnsWhois)) {
    board.SetStatus(Row::kDnsWhois, kStatusSkipped);
  } else {
    board.SetTick(Row::kDnsWhois);
    board.SetStatus(Row::kDnsWhois, kStatusTestingWhois);
    board.SetWhoisPage(FetchForRow(board, tools.fetcher, Row::kDnsWhois,
                                   WhoisUrl(tools.whois_service, board.AddressText()),
                                   "whois service", stop));
  }
  board.EndStage(Row::kDnsWhois);
  if (board.StopRequested()) return;

  // A skipped lookup has no verdict to give: its row keeps saying so.
  if (tools.Skips(Row::kResolvable)) return;
  board.SetStatus(Row::kResolvable, board.HostName().empty() ? kStatusFailed : kStatusPassed);
}

}  // namespace orvelta
