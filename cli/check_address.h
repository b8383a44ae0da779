// One address checked for the terminal: the window's run, over an in-memory board,
// recorded as a report.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "report/check_report.h"
#include "run/check_run.h"

namespace orvelta::cli {

// Where a run's notices go ("Sockets failed to initialize.", ...); called from the
// check's own thread.
using NoticeSink = std::function<void(const Notice& notice)>;

// Runs the checks on `address_text` exactly as the window would, every row starting from
// "Idle..". nullopt when `stop` was requested before the run ended: its verdicts would
// be cut short.
std::optional<CheckReport> CheckAddress(const std::string& address_text, CheckTools tools,
                                        std::stop_token stop, const NoticeSink& notices = {});

}  // namespace orvelta::cli
