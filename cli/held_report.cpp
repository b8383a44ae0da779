#include "cli/held_report.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/whois_owner_evidence.h"
#include "web/fetch_limits.h"

namespace orvelta::cli {
namespace {

// The trace log, attempts, hops and short texts of a report with many hops, and then
// some: they are kilobytes where a page may be a megabyte.
constexpr std::uint64_t kBeyondPagesBytes = 64 * 1024;

// Clears and gives the memory back, which clear() alone does not.
template <typename T>
void Release(T& value) {
  T().swap(value);
}

// What a string holds on the heap: nothing while its text fits in the object itself.
std::uint64_t HeapBytes(const std::string& text) {
  static const std::size_t kInPlace = std::string().capacity();
  return text.capacity() > kInPlace ? text.capacity() + 1 : 0;
}

std::uint64_t HeapBytes(const std::vector<std::string>& texts) {
  std::uint64_t bytes = texts.capacity() * sizeof(std::string);
  for (const std::string& text : texts) bytes += HeapBytes(text);
  return bytes;
}

std::uint64_t HeapBytes(const WhoisOwner& owner) {
  std::uint64_t bytes = 0;
  if (owner.block) {
    bytes += HeapBytes(owner.block->first) + HeapBytes(owner.block->last) +
             HeapBytes(owner.block->prefixes);
  }
  for (const std::string* field :
       {&owner.network_name, &owner.organisation, &owner.country, &owner.registry,
        &owner.abuse_email, &owner.origin_as, &owner.registered, &owner.last_changed}) {
    bytes += HeapBytes(*field);
  }
  return bytes;
}

// The distinct pages among those given, each with the block its copies share: the string
// object and the block's own pointer and two counts.
std::uint64_t DistinctPageBytes(std::initializer_list<const SharedText*> pages) {
  constexpr std::uint64_t kSharedBlockBytes = sizeof(std::string) + sizeof(void*) + 2 * sizeof(int);
  std::uint64_t bytes = 0;
  std::vector<const SharedText*> counted;
  for (const SharedText* page : pages) {
    if (page == nullptr || page->empty()) continue;
    bool seen = false;
    for (const SharedText* earlier : counted) seen = seen || earlier->SameAs(*page);
    if (seen) continue;
    counted.push_back(page);
    bytes += kSharedBlockBytes + HeapBytes(page->str());
  }
  return bytes;
}

std::uint64_t FetchBytes(const FetchEvidence& fetch) {
  return HeapBytes(fetch.url) + HeapBytes(fetch.failure) + HeapBytes(fetch.reason);
}

}  // namespace

void KeepOnlyWhatIsWritten(CheckReport& report, OutputFormat format) {
  if (format == OutputFormat::kJsonLines) return;
  // The table's and the CSV's owner columns are read from the whois page (or were kept
  // when it was read), so the owner is read before the reasons stand in for the page.
  report.kept_owner = WhoisOwnerOf(report);
  // Each row's reason is read from its own evidence alone, so keeping one changes no other.
  for (Row row : kAllRows)
    report.kept_reasons[static_cast<std::size_t>(row)] = RowReason(report, row);
  Release(report.ping.page);
  Release(report.whois.page);
  // The owner it read is kept above; the reading would keep the page alive.
  report.whois_reading.reset();
  Release(report.trace_log);
  Release(report.hops);
  Release(report.attempts);
}

std::uint64_t HeldBytes(const CheckReport& report) {
  std::uint64_t bytes = sizeof(CheckReport);
  bytes += HeapBytes(report.target) + HeapBytes(report.address) + HeapBytes(report.format_reason) +
           HeapBytes(report.lookup.name) + HeapBytes(report.lookup.failure) +
           HeapBytes(report.trace_end_detail) + HeapBytes(report.host_name) +
           HeapBytes(report.trace_log) + HeapBytes(report.waiting_for) + HeapBytes(report.attempts);
  for (const RowReport& row : report.rows) bytes += HeapBytes(row.status);
  bytes += FetchBytes(report.ping) + FetchBytes(report.whois);
  bytes += report.hops.capacity() * sizeof(HopRecord);
  for (const HopRecord& hop : report.hops) bytes += HeapBytes(hop.host);
  for (const std::optional<std::string>& reason : report.kept_reasons)
    if (reason) bytes += HeapBytes(*reason);
  if (report.kept_owner) bytes += HeapBytes(*report.kept_owner);
  const WhoisPageReading* reading = report.whois_reading.get();
  if (reading != nullptr) {
    bytes += sizeof(WhoisPageReading) + HeapBytes(reading->address) + HeapBytes(reading->owner);
  }
  return bytes + DistinctPageBytes({&report.ping.page, &report.whois.page,
                                    reading != nullptr ? &reading->page : nullptr});
}

std::uint64_t ExpectedHeldBytes(OutputFormat format) {
  const std::uint64_t pages = format == OutputFormat::kJsonLines ? 2 * kMaxPageBytes : 0;
  return pages + kBeyondPagesBytes;
}

}  // namespace orvelta::cli
