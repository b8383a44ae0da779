// Checks many targets at once on a bounded pool of workers and hands the reports on in
// the order of the input.
//
// Finished reports wait for every earlier target, so a slow address holds the others
// back. Two bounds keep that in check, and a worker pulls the next target only within both:
//   - a count: targets within `window` of the oldest one not yet handed on (each one
//     report, or up to 8 for a host name), so the input is never read further ahead;
//   - bytes: what the held reports keep alive (HeldBytes, pages included), together with
//     what the targets being checked are expected to bring, at most `held_bytes`. A
//     target being checked is charged as much as the largest target finished so far,
//     and no less than `expected_bytes` until a few have finished: a report's size is
//     known only once it is done, and at --jobs 1024 the first wave alone could
//     otherwise bring a gigabyte of pages.
// The count serves small reports (the table's and the CSV's, which keep no page), the
// bytes large ones (JSON Lines', which keep their pages). When nothing is held or being
// checked, the next target starts whatever it may bring, so that a report larger than
// the whole budget still makes its way out, alone.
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

inline constexpr std::uint64_t kDefaultHeldBytes = std::uint64_t{256} << 20;

struct BatchSettings {
  int jobs = 32;
  std::size_t window = 0;  // finished targets held at most; 0 means 4 x jobs
  // The bytes that held reports and targets being checked may come to together.
  std::uint64_t held_bytes = kDefaultHeldBytes;
  // What a target being checked is charged until a few have finished (see above).
  std::uint64_t expected_bytes = 0;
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
