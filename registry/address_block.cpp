/*
 * Parses and prints the IPv4 and IPv6 addresses, ranges and prefixes that registries write,
 * holding every address as a 128-bit number (IPv4 in the low 32 bits) beside a family flag. Text
 * comes in through ParseBlockAddress and ParseAddressRange, which share the dotted and hex-group
 * parsers below. BlockAddressText turns a number back into text, and CoveringPrefixes uses it to
 * name each block it carves out of a range. Ranges are compared only within one family, since the
 * same number means a different address in each.
 */
#include "registry/address_block.h"

#include <array>
#include <cstdint>

namespace orvelta {
namespace {

constexpr int kV4Bits = 32;
constexpr int kV6Bits = 128;
constexpr int kV6Groups = 8;

int FamilyBits(bool v6) { return v6 ? kV6Bits : kV4Bits; }

// All ones in the low `bits` bits (bits from 0 to 128).
AddressBits LowMask(int bits) {
  if (bits <= 0) return 0;
  // Shifting a 128-bit value by 128 or more is undefined, so a whole-width mask is built as all
  // ones instead; LowMask(8) is 0xff.
  if (bits >= kV6Bits) return ~AddressBits{0};
  return (AddressBits{1} << bits) - 1;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal number of 1 to 3 digits, at most `most`.
std::optional<unsigned> SmallDecimal(std::string_view text, unsigned most) {
  // Three digits at most keeps the value small before the bound is checked; leading zeros pass, so
  // "007" reads 7, while a sign or blank fails.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > most) return std::nullopt;
  return value;
}

// `parts` dotted octets (1 to 4); missing trailing octets are zero.
std::optional<std::uint32_t> ParseDotted(std::string_view text, int least_parts) {
  std::uint32_t value = 0;
  int parts = 0;
  while (true) {
    auto dot = text.find('.');
    auto octet = SmallDecimal(text.substr(0, dot), 255);
    // An empty octet ("1..2", or a trailing dot) fails in SmallDecimal, and a fifth octet fails
    // once four have been read.
    if (!octet || parts == 4) return std::nullopt;
    value = (value << 8) | *octet;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (parts < least_parts) return std::nullopt;
  // The missing octets are the low ones: "198.51.100" reads 3 parts as 0xC63364, and the shift by
  // 8 makes it 198.51.100.0.
  return value << (8 * (4 - parts));
}

std::optional<unsigned> HexGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The groups of one side of "::" (empty text gives none); a dotted tail counts as two.
std::optional<std::vector<unsigned>> HexGroups(std::string_view text, bool tail_allowed) {
  std::vector<unsigned> groups;
  if (text.empty()) return groups;
  while (true) {
    auto colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    // A dotted tail is taken only as the last part, only where the caller allows it, and only with
    // all four octets; its two pushes skip the eight-group check, which ParseV6 makes on the
    // totals.
    if (colon == std::string_view::npos && tail_allowed &&
        part.find('.') != std::string_view::npos) {
      auto v4 = ParseDotted(part, 4);
      if (!v4) return std::nullopt;
      groups.push_back(*v4 >> 16);
      groups.push_back(*v4 & 0xffff);
      break;
    }
    auto group = HexGroup(part);
    // An empty part, from a leading, trailing or doubled colon, fails here.
    if (!group || groups.size() >= kV6Groups) return std::nullopt;
    groups.push_back(*group);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return groups;
}

std::optional<AddressBits> ParseV6(std::string_view text) {
  auto gap = text.find("::");
  std::vector<unsigned> groups;
  if (gap == std::string_view::npos) {
    auto all = HexGroups(text, true);
    // Without "::", exactly eight groups are needed.
    if (!all || all->size() != kV6Groups) return std::nullopt;
    groups = *all;
  } else {
    std::string_view after = text.substr(gap + 2);
    // A second "::" would be ambiguous, so it fails.
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    auto head = HexGroups(text.substr(0, gap), false);
    auto tail = HexGroups(after, true);
    // At most seven written groups, so that "::" stands for one zero group or more.
    if (!head || !tail || head->size() + tail->size() > kV6Groups - 1) return std::nullopt;
    groups = *head;
    // Zeros fill the gap: for "2001:db8::1", head is 2001, db8 and tail is 1, so five zeros go
    // between them to make eight groups.
    groups.resize(kV6Groups - tail->size(), 0);
    groups.insert(groups.end(), tail->begin(), tail->end());
  }
  AddressBits value = 0;
  // Each group is shifted into the next 16 bits, so the first group ends in the top bits.
  for (unsigned group : groups) value = (value << 16) | group;
  return value;
}

}  // namespace

std::optional<BlockAddress> ParseBlockAddress(std::string_view text) {
  // Any colon picks IPv6; an IPv4 address here needs all four octets, unlike a prefix's base.
  if (text.find(':') != std::string_view::npos) {
    if (auto v6 = ParseV6(text)) return BlockAddress{true, *v6};
    return std::nullopt;
  }
  if (auto v4 = ParseDotted(text, 4)) return BlockAddress{false, *v4};
  return std::nullopt;
}

std::string BlockAddressText(const BlockAddress& address) {
  if (!address.v6) {
    const auto v4 = static_cast<std::uint32_t>(address.value);
    return std::to_string(v4 >> 24) + "." + std::to_string((v4 >> 16) & 0xff) + "." +
           std::to_string((v4 >> 8) & 0xff) + "." + std::to_string(v4 & 0xff);
  }
  std::array<unsigned, kV6Groups> groups{};
  for (int i = 0; i < kV6Groups; ++i) {
    groups[static_cast<std::size_t>(i)] =
        static_cast<unsigned>((address.value >> (16 * (kV6Groups - 1 - i))) & 0xffff);
  }
  // The longest run of zero groups, the first of equal ones; a lone zero stays.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < kV6Groups;) {
    if (groups[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < kV6Groups && groups[static_cast<std::size_t>(j)] == 0) ++j;
    // best_length starts at 1 and only a strictly longer run replaces it, so a lone zero is never
    // shortened and the first of equal runs wins: 2001:db8:0:0:1:0:0:1 prints as
    // 2001:db8::1:0:0:1.
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < kV6Groups; ++i) {
    if (i == best_start) {
      text += "::";
      i += best_length - 1;
      continue;
    }
    // No colon goes at the start or right after "::", so all zeros print as "::" and 1 followed by
    // seven zero groups prints as "1::".
    if (!text.empty() && text.back() != ':') text += ':';
    unsigned group = groups[static_cast<std::size_t>(i)];
    std::string digits;
    // The do-while prints a zero group as "0"; digits are built from the lowest nibble up.
    do {
      digits.insert(digits.begin(), kHex[group & 0xf]);
      group >>= 4;
    } while (group != 0);
    text += digits;
  }
  return text;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  text = Trim(text);
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    std::string_view address_text = Trim(text.substr(0, slash));
    const bool v6 = address_text.find(':') != std::string_view::npos;
    std::optional<BlockAddress> base;
    if (v6) {
      base = ParseBlockAddress(address_text);
    } else if (auto v4 = ParseDotted(address_text, 1)) {
      base = BlockAddress{false, *v4};
    }
    // The length runs from 0 to the family's width; /0 gives a host mask of every bit.
    auto length = SmallDecimal(Trim(text.substr(slash + 1)), static_cast<unsigned>(FamilyBits(v6)));
    if (!base || !length) return std::nullopt;
    const AddressBits host_mask = LowMask(FamilyBits(v6) - static_cast<int>(*length));
    if ((base->value & host_mask) != 0) return std::nullopt;
    return AddressRange{*base, BlockAddress{v6, base->value | host_mask}};
  }
  // Without a slash, only the dash form remains; a malformed prefix never falls through to it.
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = ParseBlockAddress(Trim(text.substr(0, dash)));
  auto last = ParseBlockAddress(Trim(text.substr(dash + 1)));
  // The ends must be of one family and in order; equal ends make a one-address range.
  if (!first || !last || first->v6 != last->v6 || first->value > last->value) return std::nullopt;
  return AddressRange{*first, *last};
}

bool RangeHolds(const AddressRange& range, const BlockAddress& address) {
  return address.v6 == range.first.v6 && range.first.value <= address.value &&
         address.value <= range.last.value;
}

// A single address gives 0.
AddressBits RangeSpan(const AddressRange& range) { return range.last.value - range.first.value; }

std::vector<std::string> CoveringPrefixes(const AddressRange& range) {
  std::vector<std::string> prefixes;
  const bool v6 = range.first.v6;
  const int bits = FamilyBits(v6);
  AddressBits first = range.first.value;
  const AddressBits last = range.last.value;
  while (true) {
    // The largest aligned block that starts at `first` and ends by `last`.
    int host_bits = bits;
    // host_bits comes down from the full width until `first` is a multiple of the block size and
    // the block ends by `last`; at 0 the block is one address, so the loop always ends.
    while (host_bits > 0 &&
           ((first & LowMask(host_bits)) != 0 || last - first < LowMask(host_bits))) {
      --host_bits;
    }
    prefixes.push_back(BlockAddressText(BlockAddress{v6, first}) + "/" +
                       std::to_string(bits - host_bits));
    const AddressBits block_last = first + LowMask(host_bits);
    // Stopping here, instead of stepping past `last`, avoids adding 1 to the top of the space,
    // where the 128-bit value would wrap to zero.
    if (block_last >= last) break;
    first = block_last + 1;
  }
  return prefixes;
}

}  // namespace orvelta
