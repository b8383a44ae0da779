#include "cli/check_command.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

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

struct ParsedTargets {
  std::vector<TargetPattern> specs;
  bool reads_input = false;
};

// Every argument is read before anything is checked, so a mistyped block stops the
// command before the first probe leaves. nullopt, with the reason written, on a usage
// error.
std::optional<ParsedTargets> ParseTargets(const std::vector<std::string>& arguments,
                                          std::ostream& err) {
  ParsedTargets parsed;
  for (const std::string& argument : arguments) {
    auto argument_target = ParseTargetArgument(argument);
    if (const auto* error = std::get_if<std::string>(&argument_target)) {
      err << "orvelta-check: " << *error << '\n';
      return std::nullopt;
    }
    TargetPattern& spec = std::get<TargetPattern>(argument_target);
    if (spec.kind == TargetPattern::Kind::kStandardInput) {
      if (parsed.reads_input) {
        err << "orvelta-check: - (standard input) may be given only once\n";
        return std::nullopt;
      }
      parsed.reads_input = true;
    }
    parsed.specs.push_back(std::move(spec));
  }
  return parsed;
}

// What the batch writes: each report as it is handed on, the progress line and the
// workers' notices, which share standard error.
class BatchOutput {
 public:
  BatchOutput(const CommandLine& command, const CommandStreams& streams, bool many)
      : streams_(streams),
        writer_(MakeReportWriter(command.format, streams.out,
                                 streams.out_is_terminal && !streams.no_colour)),
        progress_(streams.err, streams.err_is_terminal && many) {}

  // From any worker.
  void ShowNotice(const Notice& notice) {
    std::lock_guard lock(err_mutex_);
    // A batch would repeat the same notice for every address: once is enough.
    if (!notices_shown_.insert(notice.text).second) return;
    progress_.Clear();
    streams_.err << "orvelta-check: " << notice.text << '\n' << std::flush;
  }
  // The rest on the batch's calling thread.
  void Write(const CheckReport& report) {
    if (AnyFailed(report)) ++failed_;
    std::lock_guard lock(err_mutex_);
    progress_.Clear();
    writer_->Write(report);
  }
  void Progress(const BatchProgress& now) {
    std::lock_guard lock(err_mutex_);
    progress_.Show(now, failed_);
  }
  void Finish() {
    {
      std::lock_guard lock(err_mutex_);
      progress_.Clear();
    }
    streams_.out.flush();
  }
  std::uint64_t failed() const { return failed_; }

 private:
  const CommandStreams& streams_;
  const std::unique_ptr<ReportWriter> writer_;
  std::mutex err_mutex_;
  ProgressLine progress_;
  std::set<std::string> notices_shown_;
  std::uint64_t failed_ = 0;
};

int ExitStatus(const BatchOutcome& outcome, std::uint64_t failed, std::ostream& err) {
  if (outcome.stopped) {
    err << "orvelta-check: interrupted after " << outcome.handed_on << " reports\n";
    return kExitInterrupted;
  }
  if (!outcome.input_error.empty()) {
    err << "orvelta-check: " << outcome.input_error << '\n';
    return kExitUsage;
  }
  return failed > 0 ? kExitSomeFailed : kExitAllPassed;
}

}  // namespace

int RunCheckCommand(const CommandLine& command, SharedTools tools, CommandStreams streams,
                    std::stop_source stop) {
  std::optional<ParsedTargets> parsed = ParseTargets(command.targets, streams.err);
  if (!parsed) return kExitUsage;

  // The trace's ICMP socket, tried once up front: without it every trace would fail the
  // same way, and the person needs the hint rather than thousands of failed rows.
  if (!command.skip.test(static_cast<std::size_t>(Row::kTracert)) &&
      tools.icmp.OpenProber() == nullptr) {
    streams.err << "orvelta-check: " << kNoIcmpHint << '\n';
    return kExitNoIcmp;
  }

  DescriptorLineSource input(streams.input_fd, stop.get_token());
  TargetStream targets(std::move(parsed->specs), parsed->reads_input ? &input : nullptr);
  const CheckTools check_tools{tools.resolver,        tools.sockets,
                               tools.icmp,            tools.fetcher,
                               command.ping_service,  command.whois_service,
                               command.skip};
  BatchOutput output(command, streams, targets.Counted() > 1 || !targets.TotalKnown());
  const NoticeSink on_notice = [&](const Notice& notice) { output.ShowNotice(notice); };
  const BatchOutcome outcome = RunOrderedBatch(
      targets, {.jobs = command.jobs},
      [&](const std::string& target, std::stop_token stop_token) {
        return CheckAddress(target, check_tools, stop_token, on_notice);
      },
      [&](const CheckReport& report) { output.Write(report); }, stop,
      [&](const BatchProgress& now) { output.Progress(now); });
  output.Finish();
  return ExitStatus(outcome, output.failed(), streams.err);
}

}  // namespace orvelta::cli
