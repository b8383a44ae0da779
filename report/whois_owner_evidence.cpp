#include "report/whois_owner_evidence.h"

#include "status/status_words.h"

namespace orvelta {

std::optional<WhoisOwner> WhoisOwnerOf(const CheckReport& report) {
  // A report that let its page go kept what was read from it.
  if (report.kept_reasons[static_cast<std::size_t>(Row::kDnsWhois)]) return report.kept_owner;
  return WhoisOwnerIn(report, report.whois.page.str());
}

std::optional<WhoisOwner> WhoisOwnerIn(const CheckReport& report, std::string_view page) {
  // The run decided the row from this very page; its verdict is not decided again here.
  const FetchEvidence& whois = report.whois;
  if (!whois.answered || !whois.ok || report.Of(Row::kDnsWhois).status != kStatusPassed) {
    return std::nullopt;
  }
  WhoisOwner owner = ReadWhoisOwner(page, report.address);
  if (!owner.Known()) return std::nullopt;
  return owner;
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
    if (!value->empty()) lines.push_back(std::string(name) + ": " + *value);
  }
  return lines;
}

}  // namespace orvelta
