// The owner of the address asked, as the DNS Whois evidence shows it: read from the
// whois page the run fetched, when that page came and passed. The report keeps the page
// word for word, and the owner is read from it, so that every front end and rendering
// shows the same owner; a recorded report keeps what it read beside the page, so that a
// page of a megabyte is read once rather than at every rendering of every snapshot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/whois_owner.h"
#include "report/check_report.h"

namespace orvelta {

// nullopt when no page came, when it failed its row, or when it names no block that
// holds the address. The report's `whois_reading` answers when it stands for the page.
std::optional<WhoisOwner> WhoisOwnerOf(const CheckReport& report);
// Reads the report's own whois page and keeps the reading in `whois_reading`, for a
// report that is rendered again and again; none when the page can name no owner (it
// failed, or its row did not pass).
void ReadWhoisOwnerOnce(CheckReport& report);
// The same read from `page`, which stands in for the evidence's own page (a recorder
// that keeps no page reads the run's).
std::optional<WhoisOwner> WhoisOwnerIn(const CheckReport& report, std::string_view page);

// "Block: 203.0.113.0 - 203.0.113.255 (203.0.113.0/24)", "Network name: EXAMPLE-NET",
// ...: one line for each field the page gives, for the evidence's owner section.
std::vector<std::string> OwnerFieldLines(const WhoisOwner& owner);

}  // namespace orvelta
