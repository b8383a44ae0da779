#include "cli/check_address.h"

#include "report/report_recorder.h"
#include "run/memory_board.h"

namespace orvelta::cli {

std::optional<CheckReport> CheckAddress(const std::string& address_text, CheckTools tools,
                                        std::stop_token stop, const NoticeSink& notices) {
  MemoryBoard board([&](const Notice& notice) {
    if (notices) notices(notice);
  });
  std::array<std::string, kRowCount> idle;
  idle.fill(kStatusIdle);
  ReportRecorder recorder(address_text, idle);
  RunCheck(address_text, board, tools, stop, {&recorder});
  if (stop.stop_requested()) return std::nullopt;
  return recorder.Finish();
}

}  // namespace orvelta::cli
