/*
 * Reads and prints IP addresses. An IPv4 text must first pass CheckAddressFormat, then its four
 * parts are packed into one host-order number. An IPv6 text is cut at its first "%" into address
 * and zone, and the address is cut at its one "::" into a head and a tail. ReadGroups reads each
 * side's colon-separated pieces into 16-bit groups, which are laid at the front and back of eight
 * groups with zeros between. A broken rule comes back as one English line instead of an address,
 * and printing uses RFC 5952 zero compression with a dotted quad kept for mapped addresses.
 */
#include "format/ip_address.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

#include "format/address_format.h"
#include "format/address_format_explanation.h"
#include "format/quoted_part.h"

namespace orvelta {
namespace {

constexpr std::size_t kGroupsInIpv6 = 8;
constexpr std::size_t kLongestGroup = 4;  // hex digits

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsZoneCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '_' || c == '-';
}

// Empty text gives no pieces, so a lone "::" yields no groups. A colon at either end gives an
// empty piece, which ReadGroups reports as empty.
std::vector<std::string_view> SplitAtColons(std::string_view text) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  while (true) {
    const std::size_t colon = text.find(':');
    pieces.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return pieces;
    text.remove_prefix(colon + 1);
  }
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

// The 16-bit groups a side of the address gives, or the rule one of them breaks.
// `first_number` is the number of the side's first group as a person counts them from
// the left; `ends_text` is true for the side the text ends with, the only place where
// a dotted quad may stand.
std::optional<std::string> ReadGroups(const std::vector<std::string_view>& pieces,
                                      std::size_t first_number, bool ends_text,
                                      std::vector<std::uint16_t>& groups) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    // Groups are numbered by how many have been read so far, not by piece index, so a dotted quad
    // counts as the two groups it fills.
    const std::string name = "group " + std::to_string(first_number + groups.size());
    if (piece.find('.') != std::string_view::npos) {
      // The head ends the text only when there is no "::", which is why the caller passes !has_gap
      // for it.
      if (!ends_text || i + 1 != pieces.size()) {
        return "the IPv4 part " + QuotePart(piece) + " may only stand last";
      }
      const auto quad = ParseIpv4Address(piece);
      if (!quad) {
        return "the IPv4 part " + QuotePart(piece) + ": " +
               ExplainAddressFormat(piece).value_or("not a dotted quad");
      }
      groups.push_back(static_cast<std::uint16_t>(quad->Ipv4Value() >> 16));
      groups.push_back(static_cast<std::uint16_t>(quad->Ipv4Value() & 0xFFFF));
      continue;
    }
    if (piece.empty()) return name + " is empty";
    if (!std::all_of(piece.begin(), piece.end(), IsHexDigit)) {
      return name + " " + QuotePart(piece) + " has a character other than 0-9 and a-f";
    }
    if (piece.size() > kLongestGroup) {
      return QuotePart(piece) + " has more than 4 hex digits";
    }
    unsigned value = 0;
    // At most four hex digits, so the value fits 16 bits: "fFfF" gives 65535.
    for (const char digit : piece) value = value * 16 + static_cast<unsigned>(HexValue(digit));
    groups.push_back(static_cast<std::uint16_t>(value));
  }
  return std::nullopt;
}

std::optional<std::string> ExplainZone(std::string_view zone, const Ipv6Bytes& bytes) {
  if (zone.empty()) return std::string("the zone after \"%\" is empty");
  if (zone.size() > kLongestZone) {
    return "the zone " + QuotePart(zone) + " is longer than 15 characters";
  }
  if (!std::all_of(zone.begin(), zone.end(), IsZoneCharacter)) {
    return "the zone " + QuotePart(zone) + " has a character other than a-z, 0-9, ., _ and -";
  }
  // Only a link-local address (fe80::/10) is ambiguous without its interface.
  const bool link_local = bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
  // fe80::/10 fixes the top ten bits: byte 0 is 0xFE and the top two bits of byte 1 are 10. So
  // fe80 to febf pass and fec0 fails.
  if (!link_local) return std::string("a zone belongs only on a link-local address (fe80::/10)");
  return std::nullopt;
}

std::variant<Ipv6Bytes, std::string> ReadIpv6Bytes(std::string_view text) {
  if (text.empty()) return std::string("the text is empty");
  // This is tested before the "::" search, so ":::" gets its own reason rather than being read as
  // "::" followed by ":".
  if (text.find(":::") != std::string_view::npos)
    return std::string("\":::\" has a colon too many");
  const std::size_t gap = text.find("::");
  const bool has_gap = gap != std::string_view::npos;
  if (has_gap && text.find("::", gap + 2) != std::string_view::npos) {
    return std::string("\"::\" appears more than once");
  }
  const std::string_view head = has_gap ? text.substr(0, gap) : text;
  const std::string_view tail = has_gap ? text.substr(gap + 2) : std::string_view();
  const auto head_pieces = SplitAtColons(head);
  const auto tail_pieces = SplitAtColons(tail);
  // A text may start with a colon only when that colon opens the "::" itself; ":1::" fails here.
  if (text.front() == ':' && !(has_gap && gap == 0)) {
    return std::string("a single \":\" at the start");
  }
  if (text.back() == ':' && !(has_gap && gap + 2 == text.size())) {
    return std::string("a single \":\" at the end");
  }
  if (!has_gap && text.find(':') == std::string_view::npos) {
    return std::string("no \":\": an IPv6 address has 8 groups");
  }

  std::vector<std::uint16_t> head_groups;
  std::vector<std::uint16_t> tail_groups;
  if (auto problem = ReadGroups(head_pieces, 1, !has_gap, head_groups)) return *problem;
  // Tail groups are numbered right after the head's, counting only the groups written, not the
  // zeros that "::" stands for.
  if (auto problem = ReadGroups(tail_pieces, head_groups.size() + 1, true, tail_groups)) {
    return *problem;
  }
  const std::size_t given = head_groups.size() + tail_groups.size();
  if (given > kGroupsInIpv6) {
    const std::size_t extra = given - kGroupsInIpv6;
    // For example, "1:2:3:4:5:6:7:8:9" gives nine groups, one extra.
    if (extra == 1) return std::string("group 9 is one too many");
    return "groups 9 to " + std::to_string(given) + " are " + std::to_string(extra) + " too many";
  }
  if (!has_gap && given < kGroupsInIpv6) {
    return Counted(given, "group", "groups") + ", not 8, and no \"::\" to stand for the rest";
  }
  if (has_gap && given == kGroupsInIpv6) {
    return std::string("\"::\" stands for at least one zero group, but 8 groups are given");
  }

  std::array<std::uint16_t, kGroupsInIpv6> all{};
  std::copy(head_groups.begin(), head_groups.end(), all.begin());
  // The head fills from the front and the tail from the back; the value-initialised middle holds
  // the zeros "::" stands for, so "1::2" gives 1,0,0,0,0,0,0,2.
  std::copy(tail_groups.begin(), tail_groups.end(), all.end() - tail_groups.size());
  Ipv6Bytes bytes{};
  for (std::size_t i = 0; i < kGroupsInIpv6; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xFF);
  }
  return bytes;
}

std::string HexGroup(unsigned value) {
  char digits[4];
  // Gives lower-case hex without leading zeros; four characters suffice because a group is at most
  // ffff.
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return std::string(digits, end);
}

std::string DottedQuad(std::uint32_t value) {
  return std::to_string(value >> 24) + '.' + std::to_string((value >> 16) & 0xFF) + '.' +
         std::to_string((value >> 8) & 0xFF) + '.' + std::to_string(value & 0xFF);
}

// In ::ffff:0:0/96: ten zero bytes, then two of 0xff.
bool IsIpv4Mapped(const Ipv6Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
         bytes[10] == 0xFF && bytes[11] == 0xFF;
}

std::string CanonicalIpv6(const Ipv6Bytes& bytes) {
  std::array<unsigned, kGroupsInIpv6> groups{};
  for (std::size_t i = 0; i < kGroupsInIpv6; ++i) {
    groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
  }
  // An IPv4-mapped address keeps its IPv4 address readable.
  const bool mapped = IsIpv4Mapped(bytes);
  // For a mapped address only the first six groups are printed in hex; the last two become the
  // dotted quad.
  const std::size_t hex_groups = mapped ? 6 : kGroupsInIpv6;

  // The longest run of two or more zero groups, the first of equal runs.
  std::size_t best_start = 0;
  std::size_t best_length = 0;
  // Scans runs of zero groups, jumping past each run. Only a strictly longer run replaces the
  // best, so the first of equal runs wins: groups 1,0,0,2,0,0,0,3 pick the run at 4 of length 3
  // and print "1:0:0:2::3".
  for (std::size_t i = 0; i < hex_groups;) {
    std::size_t length = 0;
    while (i + length < hex_groups && groups[i + length] == 0) ++length;
    if (length > best_length) {
      best_start = i;
      best_length = length;
    }
    i += length == 0 ? 1 : length;
  }
  // A single zero group stays "0" rather than becoming "::".
  if (best_length < 2) best_length = 0;

  std::string text;
  for (std::size_t i = 0; i < hex_groups; ++i) {
    if (best_length != 0 && i == best_start) {
      text += "::";
      // Skips the rest of the run; the loop's own increment then moves past its last group.
      i += best_length - 1;
      continue;
    }
    // Puts no colon at the start or right after "::", and one colon between groups.
    if (!text.empty() && text.back() != ':') text += ':';
    text += HexGroup(groups[i]);
  }
  if (mapped) {
    if (text.back() != ':') text += ':';
    text += DottedQuad((groups[6] << 16) | groups[7]);
  }
  return text;
}

}  // namespace

IpAddress IpAddress::Ipv4(std::uint32_t value) {
  IpAddress address;
  address.family_ = AddressFamily::kIpv4;
  address.ipv4_ = value;
  return address;
}

IpAddress IpAddress::Ipv6(const Ipv6Bytes& bytes, std::string zone) {
  IpAddress address;
  address.family_ = AddressFamily::kIpv6;
  address.ipv6_ = bytes;
  address.zone_ = std::move(zone);
  return address;
}

std::string IpAddress::ToText() const {
  if (IsIpv4()) return DottedQuad(ipv4_);
  std::string text = CanonicalIpv6(ipv6_);
  if (!zone_.empty()) text += '%' + zone_;
  return text;
}

std::optional<IpAddress> ParseIpv4Address(std::string_view text) {
  // The format check leaves four parts of one to three digits, each at most 255, so the result of
  // from_chars is not examined.
  if (!CheckAddressFormat(text)) return std::nullopt;
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const std::string_view digits = text.substr(0, dot);
    unsigned octet = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), octet);
    value = (value << 8) | octet;
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return IpAddress::Ipv4(value);
}

std::variant<IpAddress, std::string> ParseIpv6Address(std::string_view text) {
  // Splits at the first "%": everything after it, any further "%" included, is judged as the zone.
  const std::size_t percent = text.find('%');
  auto read = ReadIpv6Bytes(text.substr(0, percent));
  if (auto* problem = std::get_if<std::string>(&read)) return std::move(*problem);
  const Ipv6Bytes& bytes = std::get<Ipv6Bytes>(read);
  if (percent == std::string_view::npos) return IpAddress::Ipv6(bytes);
  const std::string_view zone = text.substr(percent + 1);
  // The zone is judged only after the address, because whether a zone belongs depends on the bytes
  // being link-local.
  if (auto problem = ExplainZone(zone, bytes)) return *problem;
  return IpAddress::Ipv6(bytes, std::string(zone));
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  // IPv4 is tried first; the reason an IPv6 text failed is dropped here.
  if (auto quad = ParseIpv4Address(text)) return quad;
  auto six = ParseIpv6Address(text);
  if (auto* address = std::get_if<IpAddress>(&six)) return std::move(*address);
  return std::nullopt;
}

std::optional<IpAddress> Ipv4OfMapped(const IpAddress& address) {
  if (address.IsIpv4() || !IsIpv4Mapped(address.Ipv6Value())) return std::nullopt;
  const Ipv6Bytes& bytes = address.Ipv6Value();
  // Bytes 12 to 15 of the mapped address are the IPv4 address, high byte first.
  return IpAddress::Ipv4((std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                         (std::uint32_t{bytes[14]} << 8) | bytes[15]);
}

}  // namespace orvelta
