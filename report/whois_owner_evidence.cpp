/*
 * Reads the owner of the report's address from its whois page, but only when that page answered,
 * was ok and its row passed. WhoisOwnerOf tries, in order, the owner a report kept after letting
 * its page go, then the cached reading in whois_reading, and otherwise reads the page again.
 * ReadWhoisOwnerOnce fills that cache, and OwnerFieldLines formats an owner for the text report.
 */
#include "report/whois_owner_evidence.h"

#include "status/status_words.h"

namespace orvelta {

namespace {

// Only a page that passed its row names an owner: the run decided the row from this very
// page, and its verdict is not decided again here.
bool MayNameOwner(const CheckReport& report) {
  const FetchEvidence& whois = report.whois;
  return whois.answered && whois.ok && report.Of(Row::kDnsWhois).status == kStatusPassed;
}

std::optional<WhoisOwner> IfKnown(WhoisOwner owner) {
  // An owner that is not Known counts as no owner.
  if (!owner.Known()) return std::nullopt;
  return owner;
}

}  // namespace

std::optional<WhoisOwner> WhoisOwnerOf(const CheckReport& report) {
  // A report that let its page go kept what was read from it.
  if (report.kept_reasons[static_cast<std::size_t>(Row::kDnsWhois)]) return report.kept_owner;
  if (!MayNameOwner(report)) return std::nullopt;
  const WhoisPageReading* reading = report.whois_reading.get();
  // SameAs compares the shared text object, not its contents, so equal text in a new page misses
  // the cache and is read again; the address check rejects a reading made for another address.
  if (reading && reading->page.SameAs(report.whois.page) && reading->address == report.address) {
    return IfKnown(reading->owner);
  }
  return WhoisOwnerIn(report, report.whois.page.str());
}

void ReadWhoisOwnerOnce(CheckReport& report) {
  // Cleared first so that a page that can no longer name an owner leaves no old reading behind.
  report.whois_reading.reset();
  if (!MayNameOwner(report)) return;
  report.whois_reading = std::make_shared<const WhoisPageReading>(
      WhoisPageReading{.page = report.whois.page,
                       .address = report.address,
                       .owner = ReadWhoisOwner(report.whois.page.str(), report.address)});
}

std::optional<WhoisOwner> WhoisOwnerIn(const CheckReport& report, std::string_view page) {
  if (!MayNameOwner(report)) return std::nullopt;
  return IfKnown(ReadWhoisOwner(page, report.address));
}

std::vector<std::string> OwnerFieldLines(const WhoisOwner& owner) {
  std::vector<std::string> lines;
  if (owner.block) {
    std::string prefixes;
    for (const std::string& prefix : owner.block->prefixes) {
      prefixes += (prefixes.empty() ? "" : ", ") + prefix;
    }
    lines.push_back("Block: " + owner.block->first + " - " + owner.block->last + " (" + prefixes +
                    ")");
  }
  const std::pair<const char*, const std::string*> fields[] = {
      {"Network name", &owner.network_name}, {"Organisation", &owner.organisation},
      {"Country", &owner.country},           {"Registry", &owner.registry},
      {"Abuse e-mail", &owner.abuse_email},  {"Origin AS", &owner.origin_as},
      {"Registered", &owner.registered},     {"Last changed", &owner.last_changed},
  };
  for (const auto& [name, value] : fields) {
    // Empty fields are left out; the block line, when present, always comes first.
    if (!value->empty()) lines.push_back(std::string(name) + ": " + *value);
  }
  return lines;
}

}  // namespace orvelta
