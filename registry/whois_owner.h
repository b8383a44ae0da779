// Who holds an address, read from a registry's whois page: the block, its network name,
// the organisation, the country, the registry that answered, where to report abuse, the
// origin AS and the registration dates. Every field is taken from the page as written
// and is empty when the page does not say it; nothing is guessed.
//
// It reads the RPSL style of the European, Asian-Pacific and African registries
// (inetnum/inet6num objects with the organisation, role, irt and route objects they
// name), the American style (NetRange sections, each followed by its organisation's
// sections), the Latin-American style (inetnum with owner and the nic-hdl objects it
// names), the root's own answer (refer, inetnum, organisation), and the English keys of
// the Japanese and Korean national registries' answers ("a. [Network Number]",
// "IPv4 Address       :"); keys in the national scripts are not read. An object is a
// paragraph whose first key names its class; a paragraph whose first key names no class
// belongs to the object before it, as the root's and the American pages are written.
//
// Where a page holds several blocks, the summary is that of the most specific block
// holding the address asked (without an address: the most specific block of all).
// Values are decoded by PeerText (UTF-8 when valid, else Latin-1) and cut to
// kOwnerFieldBytes. Time and memory are linear in the page's size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelta {

inline constexpr std::size_t kOwnerFieldBytes = 200;

struct OwnerBlock {
  std::string first;                  // "203.0.113.0", "2001:db8::"
  std::string last;                   // "203.0.113.255"
  std::vector<std::string> prefixes;  // exactly the block: "203.0.113.0/24"

  friend bool operator==(const OwnerBlock&, const OwnerBlock&) = default;
};

struct WhoisOwner {
  std::optional<OwnerBlock> block;  // none when the page names no block for the address
  std::string network_name;         // "EXAMPLE-NET"
  std::string organisation;         // "Example Org"
  std::string country;              // "NL", as the registry wrote it
  std::string registry;             // the page's own source: "RIPE", "IANA"; else the
                                    // server the lookup service says answered: "ARIN"
  std::string abuse_email;          // "abuse@example.net"
  std::string origin_as;            // "AS64500"
  std::string registered;           // the dates as written: "2019-03-04T10:00:00Z"
  std::string last_changed;

  bool Known() const { return block.has_value(); }
  friend bool operator==(const WhoisOwner&, const WhoisOwner&) = default;
};

// `address` is the address asked, as text; empty or unreadable means none.
WhoisOwner ReadWhoisOwner(std::string_view page, std::string_view address);

// One line: "203.0.113.0/24 EXAMPLE-NET, Example Org (NL), abuse abuse@example.net".
// A block that is no single prefix is written "first - last"; missing parts are left
// out with their punctuation. Empty when the owner is not known.
std::string OwnerLine(const WhoisOwner& owner);

// "EXAMPLE-NET (NL)": the network name and country, for narrow columns.
std::string OwnerShort(const WhoisOwner& owner);

}  // namespace orvelta
