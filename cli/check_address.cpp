#include "cli/check_address.h"

#include "report/recorded_check.h"
#include "run/memory_board.h"

namespace orvelta::cli {

std::optional<CheckReport> CheckAddress(const std::string& address_text, CheckTools tools,
                                        std::stop_token stop, const NoticeSink& notices) {
  MemoryBoard board([&](const Notice& notice) {
    if (notices) notices(notice);
  });
  std::array<std::string, kRowCount> idle;
  idle.fill(kStatusIdle);
  CheckReport report = RecordCheck(address_text, board, tools, idle, {}, stop);
  if (stop.stop_requested()) return std::nullopt;
  return report;
}

}  // namespace orvelta::cli
