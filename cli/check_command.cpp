#include "cli/check_command.h"

#include <mutex>
#include <set>

#include "cli/check_address.h"
#include "cli/exit_status.h"
#include "cli/ordered_batch.h"
#include "cli/progress_line.h"
#include "cli/targets.h"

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
      streams.err << "orvelta-check: " << *error << '\n';
      return kExitUsage;
    }
    TargetPattern& parsed = std::get<TargetPattern>(argument_target);
    if (parsed.kind == TargetPattern::Kind::kStandardInput) {
      if (reads_input) {
        streams.err << "orvelta-check: - (standard input) may be given only once\n";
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
    streams.err << "orvelta-check: " << kNoIcmpHint << '\n';
    return kExitNoIcmp;
  }

  DescriptorLineSource input(streams.input_fd, stop.get_token());
  TargetStream targets(std::move(specs), reads_input ? &input : nullptr);

  const CheckTools check_tools{tools.resolver,        tools.sockets,
                               tools.icmp,            tools.fetcher,
                               command.ping_service,  command.whois_service,
                               command.skip};
  const std::unique_ptr<ReportWriter> writer = MakeReportWriter(
      command.format, streams.out, streams.out_is_terminal && !streams.no_colour);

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
    streams.err << "orvelta-check: " << notice.text << '\n' << std::flush;
  };

  std::uint64_t failed = 0;
  const BatchOutcome outcome = RunOrderedBatch(
      targets, {.jobs = command.jobs},
      [&](const std::string& target, std::stop_token stop_token) {
        return CheckAddress(target, check_tools, stop_token, on_notice);
      },
      [&](const CheckReport& report) {
        if (AnyFailed(report)) ++failed;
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

  if (outcome.stopped) {
    streams.err << "orvelta-check: interrupted after " << outcome.handed_on << " reports\n";
    return kExitInterrupted;
  }
  if (!outcome.input_error.empty()) {
    streams.err << "orvelta-check: " << outcome.input_error << '\n';
    return kExitUsage;
  }
  return failed > 0 ? kExitSomeFailed : kExitAllPassed;
}

}  // namespace orvelta::cli
