// Checks many targets at once on a bounded pool of workers and hands the reports on in
// the order of the input.
//
// Workers pull the next target only while it lies within a window of the oldest target
// not yet handed on: a slow address holds back at most `window` finished targets (each
// one report, or up to 8 for a host name), and the input is never read further ahead
// than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/check_address.h"
#include "cli/targets.h"
#include "report/check_report.h"

namespace orvelta::cli {

// Checks one target; nullopt when a stop cut the check short.
using CheckTarget =
    std::function<std::optional<TargetReports>(const std::string& target, std::stop_token stop)>;
// Takes each finished report, in input order, on the calling thread of RunOrderedBatch.
using TakeReport = std::function<void(const CheckReport& report)>;

struct BatchProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;   // known so far
  bool total_known = false;  // no more targets can come
};
// Called on the calling thread after each report and about ten times a second.
using ShowProgress = std::function<void(const BatchProgress& progress)>;

struct BatchSettings {
  int jobs = 32;
  std::size_t window = 0;  // finished reports held at most; 0 means 4 x jobs
};

struct BatchOutcome {
  std::uint64_t handed_on = 0;
  bool stopped = false;     // a stop request ended the batch early
  std::string input_error;  // the input went wrong here (the batch ended before it)
};

// Runs the batch to its end, or until `stop` is requested: then the reports already
// finished are handed on at once (in order, gaps left out), the checks still running
// are asked to stop, and every worker is joined before this returns.
BatchOutcome RunOrderedBatch(TargetStream& targets, const BatchSettings& settings,
                             const CheckTarget& check, const TakeReport& take,
                             std::stop_source stop, const ShowProgress& progress = {});

}  // namespace orvelta::cli
