// Who holds an address, read from a registry's RDAP answer (an RFC 9083 IP network
// object): the block (startAddress, endAddress and, where the registry gives them, its
// cidr0_cidrs), handle, network name, country, the holder (the entity with the role
// "registrant"), the abuse mailbox (the entity with the role "abuse", looked for among
// nested entities too, as some registries hang it under the holder), the origin AS where
// the registry says it (arin_originas0_originautnums), the registration and last-changed
// events, and the links a registry points onward with (rel "related").
//
// Every field is taken as written and is empty when the answer does not say it. Text is
// made plain by PeerText and cut to kOwnerFieldBytes. The answer is read only up to
// kRdapAnswerCap bytes; nesting and counts are bounded, so no answer can make the reader
// slow or deep. JSON that is not an IP network object (an RFC 9083 error object, any
// other value) gives an error in plain words, never a half-read owner.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "registry/whois_owner.h"

namespace orvelta {

// The largest RDAP answer read (bytes). A real network object is a few KiB; ARIN's
// largest, with every contact spelt out, stays well under 100 KiB.
inline constexpr std::size_t kRdapAnswerCap = 512 * 1024;
// Entities looked at in one answer, at every depth together, and how deep they nest.
inline constexpr std::size_t kRdapEntityLimit = 64;
inline constexpr int kRdapEntityDepth = 4;
// Onward links kept.
inline constexpr std::size_t kRdapLinkLimit = 8;

struct RdapNetwork {
  // The owner in the form the whois reader gives it: organisation is the holder, registry
  // is named from the answer's port43 server ("whois.arin.net": "ARIN").
  WhoisOwner owner;
  std::string handle;                      // "NET-137-158-0-0-1"
  std::vector<std::string> related_links;  // href of each link with rel "related"

  friend bool operator==(const RdapNetwork&, const RdapNetwork&) = default;
};

// Why an answer gave no network, in plain words: "the answer is not JSON".
struct RdapReadError {
  std::string reason;
};

// `address` is the address asked, as text; when it is readable and the answer's block
// does not hold it, the answer is refused ("the registry answered for another block").
std::variant<RdapNetwork, RdapReadError> ReadRdapNetwork(std::string_view answer,
                                                         std::string_view address);

}  // namespace orvelta
