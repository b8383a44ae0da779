// The owner of the address asked, as the DNS Whois evidence shows it: read from the
// whois page the run fetched, when that page came and passed. The report keeps the page
// word for word; the owner is read from it whenever it is shown, so that every front
// end and rendering shows the same owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/check_report.h"
#include "web/whois_owner.h"

namespace orvelta {

// nullopt when no page came, when it failed its row, or when it names no block that
// holds the address.
std::optional<WhoisOwner> WhoisOwnerOf(const CheckReport& report);
// The same read from `page`, which stands in for the evidence's own page (a recorder
// that keeps no page reads the run's).
std::optional<WhoisOwner> WhoisOwnerIn(const CheckReport& report, std::string_view page);

// "Block: 203.0.113.0 - 203.0.113.255 (203.0.113.0/24)", "Network name: EXAMPLE-NET",
// ...: one line for each field the page gives, for the evidence's owner section.
std::vector<std::string> OwnerFieldLines(const WhoisOwner& owner);

}  // namespace orvelta
