#include "cli/check_command.h"

#include <array>
#include <mutex>
#include <set>

#include "cli/check_address.h"
#include "cli/exit_status.h"
#include "cli/ordered_batch.h"
#include "cli/progress_line.h"
#include "cli/targets.h"
#include "cli/terminal_text.h"

namespace orvelta::cli {

const char kNoIcmpHint[] =
    "Unable to Open an Icmp File Handle. The trace sends ICMP itself: it needs the "
    "user's group inside net.ipv4.ping_group_range, or root or the CAP_NET_RAW "
    "capability (setcap cap_net_raw+ep orvelta-check). --skip trace leaves it out.";

namespace {

bool AnyFailed(const CheckReport& report) {
  for (Row row : kAllRows)
    if (report.Of(row).status == kStatusFailed) return true;
  return false;
}

// What a batch came to, counted as its reports are written.
struct BatchTally {
  std::uint64_t addresses = 0;
  std::uint64_t all_passed = 0;  // no row failed (a skipped row is no failure)
  std::array<std::uint64_t, kRowCount> failed{};

  void Count(const CheckReport& report) {
    ++addresses;
    if (!AnyFailed(report)) ++all_passed;
    for (Row row : kAllRows)
      if (report.Of(row).status == kStatusFailed) ++failed[static_cast<std::size_t>(row)];
  }

  std::string Summary() const {
    std::string text = std::to_string(addresses) + (addresses == 1 ? " address, " : " addresses, ") +
                       std::to_string(all_passed) + " passed every check that ran; failed:";
    for (Row row : kAllRows) {
      text += std::string(row == Row::kIpFormat ? " " : ", ") + RowName(row) + ' ' +
              std::to_string(failed[static_cast<std::size_t>(row)]);
    }
    return text;
  }
};

}  // namespace

int RunCheckCommand(const CommandLine& command, SharedTools tools, CommandStreams streams,
                    std::stop_source stop) {
  // Every argument is read before anything is checked, so a mistyped block stops the
  // command before the first probe leaves.
  std::vector<TargetPattern> specs;
  bool reads_input = false;
  for (const std::string& argument : command.targets) {
    auto argument_target = ParseTargetArgument(argument);
    if (const auto* error = std::get_if<std::string>(&argument_target)) {
      WriteMessage(streams.err, *error);
      return kExitUsage;
    }
    TargetPattern& parsed = std::get<TargetPattern>(argument_target);
    if (parsed.kind == TargetPattern::Kind::kStandardInput) {
      if (reads_input) {
        WriteMessage(streams.err, "- (standard input) may be given only once");
        return kExitUsage;
      }
      reads_input = true;
    }
    specs.push_back(std::move(parsed));
  }

  // The trace's ICMP socket, tried once up front: without it every trace would fail the
  // same way, and the person needs the hint rather than thousands of failed rows.
  if (!command.skip.test(static_cast<std::size_t>(Row::kTracert)) &&
      tools.icmp.OpenProber() == nullptr) {
    WriteMessage(streams.err, kNoIcmpHint);
    return kExitNoIcmp;
  }

  DescriptorLineSource input(streams.input_fd, stop.get_token());
  TargetStream targets(std::move(specs), reads_input ? &input : nullptr);

  const CheckTools check_tools{tools.resolver,        tools.sockets,
                               tools.icmp,            tools.fetcher,
                               command.ping_service,  command.whois_service,
                               command.skip};
  const std::unique_ptr<ReportWriter> writer =
      MakeReportWriter(command.format, streams.out,
                       {.colour = streams.out_is_terminal && !streams.no_colour,
                        .terminal = streams.out_is_terminal,
                        .raw_csv = command.raw_csv});

  // Standard error is shared by the progress line (this thread) and notices (workers).
  std::mutex err_mutex;
  const bool many = targets.Counted() > 1 || !targets.TotalKnown();
  ProgressLine progress(streams.err, streams.err_is_terminal && many);
  std::set<std::string> notices_shown;
  const NoticeSink on_notice = [&](const Notice& notice) {
    std::lock_guard lock(err_mutex);
    // A batch would repeat the same notice for every address: once is enough.
    if (!notices_shown.insert(notice.text).second) return;
    progress.Clear();
    WriteMessage(streams.err, notice.text);
    streams.err.flush();
  };

  std::uint64_t failed = 0;
  BatchTally tally;
  const BatchOutcome outcome = RunOrderedBatch(
      targets, {.jobs = command.jobs},
      [&](const std::string& target, std::stop_token stop_token) {
        return CheckAddress(target, check_tools, stop_token, on_notice);
      },
      [&](const CheckReport& report) {
        if (AnyFailed(report)) ++failed;
        tally.Count(report);
        std::lock_guard lock(err_mutex);
        progress.Clear();
        writer->Write(report);
      },
      stop,
      [&](const BatchProgress& now) {
        std::lock_guard lock(err_mutex);
        progress.Show(now, failed);
      });
  {
    std::lock_guard lock(err_mutex);
    progress.Clear();
  }
  streams.out.flush();
  // A batch's result at a glance, beside its progress line; one address's row says it.
  if (many && tally.addresses > 0) WriteMessage(streams.err, tally.Summary());

  if (outcome.stopped) {
    WriteMessage(streams.err,
                 "interrupted after " + std::to_string(outcome.handed_on) + " reports");
    return kExitInterrupted;
  }
  if (!outcome.input_error.empty()) {
    WriteMessage(streams.err, outcome.input_error);
    return kExitUsage;
  }
  return failed > 0 ? kExitSomeFailed : kExitAllPassed;
}

}  // namespace orvelta::cli
