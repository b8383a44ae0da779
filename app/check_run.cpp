#include "app/check_run.h"

#include "format/address_format.h"
#include "probes/reverse_lookup.h"
#include "probes/trace_route.h"
#include "web/service_urls.h"

namespace orvelta {

void RunCheck(StatusBoard& board, CheckTools& tools, std::stop_token stop) {
  if (board.AddressText().empty()) {
    board.ShowNotice({"Enter an IP Address!", kAppTitle, NoticeIcon::kExclamation});
    return;
  }
  // The tick goes on before the verdict is known: a text that fails stays ticked.
  board.SetTick(Row::kIpFormat);
  std::string consumed_copy = board.AddressText();
  if (!CheckAddressFormat(consumed_copy)) {
    board.SetStatus(Row::kIpFormat, kStatusFailed);
    return;
  }
  board.SetStatus(Row::kIpFormat, kStatusPassed);
  RunProbeStages(board, tools, stop);
}

void RunProbeStages(StatusBoard& board, CheckTools& tools, std::stop_token stop) {
  // Emptying the ping page shows Pingable "Passed" until the real page arrives.
  board.SetPingPage(FetchResult{.ok = true, .text = {}});
  // Resolvable starts first but is decided last, from what the host name field holds.
  board.SetHostName(LookUpHostName(board.AddressText(), tools.resolver, tools.sockets, board));
  board.SetStatus(Row::kResolvable, kStatusTrying);
  board.SetTick(Row::kResolvable);
  board.Yield();
  if (board.StopRequested()) return;

  board.SetPingPage(tools.fetcher.Fetch(PingUrl(tools.ping_service, board.AddressText()), stop));
  board.SetTick(Row::kPingable);
  board.Yield();
  if (board.StopRequested()) return;

  board.SetTick(Row::kTracert);
  board.SetStatus(Row::kTracert, kStatusTesting);
  RunTraceRoute(board, tools.sockets, tools.icmp);
  board.Yield();
  if (board.StopRequested()) return;

  board.SetTick(Row::kDnsWhois);
  board.SetStatus(Row::kDnsWhois, kStatusTestingWhois);
  board.SetWhoisPage(
      tools.fetcher.Fetch(WhoisUrl(tools.whois_service, board.AddressText()), stop));
  board.Yield();
  if (board.StopRequested()) return;

  board.SetStatus(Row::kResolvable, board.HostName().empty() ? kStatusFailed : kStatusPassed);
}

}  // namespace orvelta
