// Address blocks as registries write them: an IPv4 or IPv6 address, a range
// "first - last", a prefix "address/length" (IPv4 prefixes may leave out trailing zero
// octets, "198.51.100/24"), and the CIDR prefixes that cover a range exactly.
//
// Plain parsing and arithmetic, no sockets: the same on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelta {

__extension__ using AddressBits = unsigned __int128;

struct BlockAddress {
  bool v6 = false;
  AddressBits value = 0;  // an IPv4 address in the low 32 bits

  friend bool operator==(const BlockAddress&, const BlockAddress&) = default;
};

// Both ends of one family, first <= last.
struct AddressRange {
  BlockAddress first;
  BlockAddress last;

  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

// Dotted decimal (four parts, each 0 to 255, no sign or blanks) or IPv6 text (with "::"
// and a dotted IPv4 tail allowed). nullopt for anything else.
std::optional<BlockAddress> ParseBlockAddress(std::string_view text);

// Dotted decimal, or IPv6 in its short form: lower case, no leading zeros, the longest
// run of two or more zero groups as "::".
std::string BlockAddressText(const BlockAddress& address);

// "first - last" (blanks around the dash optional) or "address/length". A prefix whose
// address has bits set past its length is not a block; nullopt then too.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

bool RangeHolds(const AddressRange& range, const BlockAddress& address);

// The number of addresses past the first: smaller means more specific.
AddressBits RangeSpan(const AddressRange& range);

// The fewest prefixes ("203.0.113.0/25") that together are exactly the range, in
// address order; at most 2 x 128 of them.
std::vector<std::string> CoveringPrefixes(const AddressRange& range);

}  // namespace orvelta
