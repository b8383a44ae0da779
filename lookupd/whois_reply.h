// Reading a whois reply: the referral a root server gives, and whether a registry said
// it holds no record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvelta {

// The server name of the first "refer:" line, or failing that of the first "whois:"
// line, in lower case and without a "whois://" prefix or ":port" suffix. nullopt when
// there is neither, or the value is empty.
std::optional<std::string> FindReferral(std::string_view reply);

// True when the reply says the registry holds no record: it is blank, or it carries one
// of the registries' own no-record phrases.
bool SaysNoRecord(std::string_view reply);

}  // namespace orvelta
