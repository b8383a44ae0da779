// Reading a whois reply: the referral a root server gives, the one a registry gives for
// space another registry now holds, and whether a registry said it holds no record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvelta {

// The server name of the first "refer:" line, or failing that of the first "whois:"
// line, in lower case and without a "whois://" prefix or ":port" suffix. nullopt when
// there is neither, or the value is empty.
std::optional<std::string> FindReferral(std::string_view reply);

// The value of a registry's "ReferralServer:" line, trimmed, as written: the American
// registry names the registry that took transferred space over ("whois://whois.afrinic.net")
// or a holder's own server ("rwhois://rwhois.example.net:4321"). Where a page lists
// several networks the last one's, as the most specific network is listed last. nullopt
// when there is none or it is empty.
std::optional<std::string> FindRegistryReferral(std::string_view reply);

// The server name of a "whois://host[:port][/]" referral, in lower case; nullopt for any
// other scheme, which the service does not speak.
std::optional<std::string> WhoisReferralName(std::string_view referral);

// True when the reply says the registry holds no record: it is blank, or it carries one
// of the registries' own no-record phrases.
bool SaysNoRecord(std::string_view reply);

}  // namespace orvelta
