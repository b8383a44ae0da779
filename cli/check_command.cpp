#include "cli/check_command.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "cli/check_address.h"
#include "cli/exit_status.h"
#include "cli/held_report.h"
#include "cli/ordered_batch.h"
#include "cli/progress_line.h"
#include "cli/targets.h"
#include "cli/terminal_text.h"
#include "probes/icmp_pacer.h"
#include "probes/paced_echo_prober.h"
#include "probes/trace_route.h"
#include "report/check_report.h"

namespace orvelta::cli {

namespace {

// The families a batch's traces will probe over, as far as the command line tells: an
// address's or a block's own (a mapped address is traced over IPv4), and for host names
// the one -4 or -6 keeps. Standard input, or a name that may have either, leaves it open.
struct TracedFamilies {
  bool ipv4 = false;
  bool ipv6 = false;
  bool open = false;  // some target's family is known only once it is read or resolved
};

TracedFamilies FamiliesTraced(const std::vector<TargetPattern>& patterns, NameFamily names) {
  TracedFamilies families;
  const auto add = [&](AddressFamily family) {
    (family == AddressFamily::kIpv4 ? families.ipv4 : families.ipv6) = true;
  };
  for (const TargetPattern& pattern : patterns) {
    switch (pattern.kind) {
      case TargetPattern::Kind::kStandardInput:
        families.open = true;
        break;
      case TargetPattern::Kind::kBlock:
        add(TraceFamily(pattern.block.first.ToText()));
        break;
      case TargetPattern::Kind::kAddress:
        if (IsHostNameTarget(pattern.text)) {
          if (names == NameFamily::kIpv4Only) {
            add(AddressFamily::kIpv4);
          } else if (names == NameFamily::kIpv6Only) {
            add(AddressFamily::kIpv6);
          } else {
            families.open = true;
          }
        } else if (const std::optional<IpAddress> address = ParseIpAddress(pattern.text)) {
          add(TraceFamily(address->ToText()));
        }
        // Any other text fails IP Format and is never traced.
        break;
    }
  }
  return families;
}

// The families whose ICMP socket the batch needs and cannot have: each one its targets
// need, or both when its targets could be either and neither opens.
std::vector<AddressFamily> UnopenedFamilies(EchoProberSource& icmp,
                                            const TracedFamilies& families) {
  const auto opens = [&](AddressFamily family) { return icmp.OpenProberFor(family) != nullptr; };
  std::vector<AddressFamily> unopened;
  if (families.ipv4 && !opens(AddressFamily::kIpv4)) unopened.push_back(AddressFamily::kIpv4);
  if (families.ipv6 && !opens(AddressFamily::kIpv6)) unopened.push_back(AddressFamily::kIpv6);
  if (families.open && !families.ipv4 && !families.ipv6 && !opens(AddressFamily::kIpv4) &&
      !opens(AddressFamily::kIpv6)) {
    unopened = {AddressFamily::kIpv4, AddressFamily::kIpv6};
  }
  return unopened;
}

// What is printed when no ICMP socket can be had: the trace's message (which is IPv4's;
// any other family is named), the platform's hint, and the way around it.
std::string NoIcmpText(const std::vector<AddressFamily>& unopened, const std::string& hint) {
  std::string text = "Unable to Open an Icmp File Handle";
  if (unopened.size() > 1) {
    text += " for IPv4 or IPv6";
  } else if (unopened.front() == AddressFamily::kIpv6) {
    text += " for IPv6";
  }
  text += '.';
  if (!hint.empty()) text += " " + hint;
  return text + " --skip trace leaves it out.";
}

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
    std::string text = std::to_string(addresses) +
                       (addresses == 1 ? " address, " : " addresses, ") +
                       std::to_string(all_passed) + " passed every check that ran; failed:";
    for (Row row : kAllRows) {
      text += std::string(row == Row::kIpFormat ? " " : ", ") + RowName(row) + ' ' +
              std::to_string(failed[static_cast<std::size_t>(row)]);
    }
    return text;
  }
};

struct ParsedTargets {
  std::vector<TargetPattern> patterns;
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
      WriteMessage(err, *error);
      return std::nullopt;
    }
    TargetPattern& pattern = std::get<TargetPattern>(argument_target);
    if (pattern.kind == TargetPattern::Kind::kStandardInput) {
      if (parsed.reads_input) {
        WriteMessage(err, "- (standard input) may be given only once");
        return std::nullopt;
      }
      parsed.reads_input = true;
    }
    parsed.patterns.push_back(std::move(pattern));
  }
  return parsed;
}

// What the batch writes: each report as it is handed on, the progress line and the
// workers' notices, which share standard error.
class BatchOutput {
 public:
  BatchOutput(const CommandLine& command, const CommandStreams& streams, bool many)
      : streams_(streams),
        many_(many),
        writer_(MakeReportWriter(command.format, streams.out,
                                 {.colour = streams.out_is_terminal && !streams.no_colour,
                                  .terminal = streams.out_is_terminal,
                                  .raw_csv = command.raw_csv})),
        progress_(streams.err, streams.err_is_terminal && many) {}

  // From any worker.
  void ShowNotice(const Notice& notice) {
    std::lock_guard lock(err_mutex_);
    // A batch would repeat the same notice for every address: once is enough.
    if (!notices_shown_.insert(notice.text).second) return;
    progress_.Clear();
    WriteMessage(streams_.err, notice.text);
    streams_.err.flush();
  }
  // The rest on the batch's calling thread.
  void Write(const CheckReport& report) {
    if (AnyFailed(report)) ++failed_;
    tally_.Count(report);
    std::lock_guard lock(err_mutex_);
    progress_.Clear();
    writer_->Write(report);
    // Each such row asks whether the service runs; how to start it is said once a batch.
    if (!advised_service_ && ServiceNotListening(report)) {
      advised_service_ = true;
      streams_.out.flush();
      WriteMessage(streams_.err, StartServiceAdvice());
    }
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
    // A batch's result at a glance, beside its progress line; one address's row says it.
    if (many_ && tally_.addresses > 0) WriteMessage(streams_.err, tally_.Summary());
  }
  std::uint64_t failed() const { return failed_; }

 private:
  const CommandStreams& streams_;
  const bool many_;
  BatchTally tally_;
  const std::unique_ptr<ReportWriter> writer_;
  std::mutex err_mutex_;
  ProgressLine progress_;
  std::set<std::string> notices_shown_;
  bool advised_service_ = false;
  std::uint64_t failed_ = 0;
};

int ExitStatus(const BatchOutcome& outcome, std::uint64_t failed, std::ostream& err) {
  if (outcome.stopped) {
    WriteMessage(err, "interrupted after " + std::to_string(outcome.handed_on) + " reports");
    return kExitInterrupted;
  }
  if (!outcome.input_error.empty()) {
    WriteMessage(err, outcome.input_error);
    return kExitUsage;
  }
  return failed > 0 ? kExitSomeFailed : kExitAllPassed;
}

}  // namespace

int RunCheckCommand(const CommandLine& command, CheckTools tools, const NameQuery& names,
                    CommandStreams streams, std::stop_source stop) {
  std::optional<ParsedTargets> parsed = ParseTargets(command.targets, streams.err);
  if (!parsed) return kExitUsage;

  // The traces' ICMP sockets, tried once up front for the families the targets need:
  // without one every trace of that family would fail the same way, and the person needs
  // the hint rather than thousands of failed rows.
  if (!command.skip.test(static_cast<std::size_t>(Row::kTracert))) {
    const std::vector<AddressFamily> unopened =
        UnopenedFamilies(tools.icmp, FamiliesTraced(parsed->patterns, command.family));
    if (!unopened.empty()) {
      WriteMessage(streams.err, NoIcmpText(unopened, tools.icmp_hint));
      return kExitNoIcmp;
    }
  }

  DescriptorLineSource input(streams.input_fd, stop.get_token());
  TargetStream targets(std::move(parsed->patterns), parsed->reads_input ? &input : nullptr);

  // The batch's traces cross the same routers, which limit the errors they send us:
  // one pacer keeps the batch within their budget (see probes/icmp_pacer.h).
  IcmpPacer pacer(stop.get_token());
  PacedEchoProberSource paced_icmp(tools.icmp, pacer);
  CheckTools check_tools{.resolver = tools.resolver,
                         .sockets = tools.sockets,
                         .icmp = paced_icmp,
                         .fetcher = tools.fetcher,
                         .ping_service = command.ping_service,
                         .whois_service = command.whois_service,
                         .skip = command.skip,
                         .icmp_hint = tools.icmp_hint,
                         .checks_ipv6 = true};
  BatchOutput output(command, streams, targets.Counted() > 1 || !targets.TotalKnown());
  const NoticeSink on_notice = [&](const Notice& notice) { output.ShowNotice(notice); };
  const NameLookup name_lookup{.query = names, .family = command.family};
  // Only JSON Lines prints the pages: for the others a report reads them and keeps none.
  const PageKeeping pages = command.format == OutputFormat::kJsonLines ? PageKeeping::kWholePages
                                                                       : PageKeeping::kReadingsOnly;
  const BatchSettings batch{.jobs = command.jobs,
                            .held_bytes = static_cast<std::uint64_t>(command.held_output_mib) << 20,
                            .expected_bytes = ExpectedHeldBytes(command.format)};
  const BatchOutcome outcome = RunOrderedBatch(
      targets, batch,
      [&](const std::string& target, std::stop_token stop_token) {
        std::optional<TargetReports> reports =
            CheckTargetText(target, check_tools, name_lookup, stop_token, on_notice, pages);
        // Held until its turn to be written: only what will be written stays.
        if (reports) {
          for (CheckReport& report : *reports) KeepOnlyWhatIsWritten(report, command.format);
        }
        return reports;
      },
      [&](const CheckReport& report) { output.Write(report); }, stop,
      [&](const BatchProgress& now) { output.Progress(now); });
  output.Finish();
  return ExitStatus(outcome, output.failed(), streams.err);
}

}  // namespace orvelta::cli
