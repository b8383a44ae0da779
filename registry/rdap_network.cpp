/*
 * Turns one RDAP answer into a RdapNetwork or a plain-words RdapReadError. ReadRdapNetwork
 * refuses, in order, an oversized answer, anything that is not a JSON object, an RFC 9083 error
 * object, an object of another class, a missing or reversed block, and a block that does not hold
 * the asked address. Only then does it fill the owner. The helpers in the anonymous namespace take
 * each field from the parsed tree. Each one yields an empty value rather than failing when a
 * member is missing or has the wrong JSON type, so a sparse answer still reads.
 */
#include "registry/rdap_network.h"

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>

#include "registry/address_block.h"
#include "registry/rdap_url.h"
#include "web/peer_text.h"

namespace orvelta {
namespace {

using Json = nlohmann::json;

// The string member `key` of `object`, or an empty view when it is missing or no string.
std::string_view Text(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

// The array member `key` of `object`, or nullptr when `object` is no object or the member is
// missing or not an array; callers test the pointer instead of the type.
const Json* Array(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_array() ? &*found : nullptr;
}

// Every text field of the owner passes through here, so each is made plain by PeerText and cut to
// kOwnerFieldBytes.
std::string Field(std::string_view value) { return PeerText(value, kOwnerFieldBytes); }

// True only when the entity's "roles" array holds `role` as an exact, case-sensitive string;
// non-string entries are skipped.
bool HasRole(const Json& entity, std::string_view role) {
  const Json* roles = Array(entity, "roles");
  if (!roles) return false;
  for (const Json& one : *roles) {
    if (one.is_string() && one.get_ref<const std::string&>() == role) return true;
  }
  return false;
}

// The first value of the vCard property `name` ("fn", "email"): a jCard (RFC 7095) is
// ["vcard", [[name, parameters, type, value], ...]].
std::string_view VcardValue(const Json& entity, std::string_view name) {
  const Json* card = Array(entity, "vcardArray");
  if (!card || card->size() < 2 || !(*card)[1].is_array()) return {};
  for (const Json& property : (*card)[1]) {
    // Properties that are not arrays of at least four items with a string name are skipped, so
    // index 3 is always in range; a property whose value is not a string does not end the search.
    if (!property.is_array() || property.size() < 4 || !property[0].is_string()) continue;
    if (property[0].get_ref<const std::string&>() != name) continue;
    if (property[3].is_string()) return property[3].get_ref<const std::string&>();
  }
  return {};
}

// The entities of the answer, breadth first (the shallowest holder of a role wins), at
// most kRdapEntityLimit of them and kRdapEntityDepth deep.
std::vector<const Json*> Entities(const Json& network) {
  std::vector<const Json*> found;
  std::deque<std::pair<const Json*, int>> open{{&network, 0}};
  // The queue pairs each holder with its depth: the answer itself is depth 0 and its direct
  // entities go in at depth 1, so entities are collected from holders at depths 0 to 3 only.
  while (!open.empty() && found.size() < kRdapEntityLimit) {
    auto [holder, depth] = open.front();
    open.pop_front();
    const Json* entities = Array(*holder, "entities");
    if (!entities || depth >= kRdapEntityDepth) continue;
    for (const Json& entity : *entities) {
      if (!entity.is_object()) continue;
      // Checked again inside the loop so one holder with many entities still stops at
      // kRdapEntityLimit.
      if (found.size() >= kRdapEntityLimit) break;
      found.push_back(&entity);
      open.emplace_back(&entity, depth + 1);
    }
  }
  return found;
}

// Walks entities in breadth-first order and returns the first non-empty value, so an entity that
// has the role but lacks the property does not hide a deeper one that has it.
std::string_view FirstWithRole(const std::vector<const Json*>& entities, std::string_view role,
                               std::string_view property) {
  for (const Json* entity : entities) {
    if (!HasRole(*entity, role)) continue;
    std::string_view value = VcardValue(*entity, property);
    if (!value.empty()) return value;
  }
  return {};
}

// The date of the first event whose eventAction matches exactly, or empty; a matching event
// without a string eventDate still ends the search with an empty view.
std::string_view EventDate(const Json& network, std::string_view action) {
  const Json* events = Array(network, "events");
  if (!events) return {};
  for (const Json& event : *events) {
    if (Text(event, "eventAction") == action) return Text(event, "eventDate");
  }
  return {};
}

// "whois.arin.net" gives "ARIN": the label before the top-level one.
std::string RegistryOfPort43(std::string_view server) {
  while (!server.empty() && server.back() == '.') server.remove_suffix(1);
  const auto last_dot = server.rfind('.');
  // A name with no dot, or whose only dot leads, has no registry label; testing zero also keeps
  // `last_dot - 1` from wrapping.
  if (last_dot == std::string_view::npos || last_dot == 0) return {};
  // Worked case "whois.arin.net.": the trailing dot is trimmed, last_dot is 10, before is 5, and
  // the label is the four bytes from 6, "arin".
  const auto before = server.rfind('.', last_dot - 1);
  const std::string_view label =
      server.substr(before == std::string_view::npos ? 0 : before + 1,
                    last_dot - (before == std::string_view::npos ? 0 : before + 1));
  std::string name;
  for (char c : label) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // Any byte other than a letter, digit or hyphen refuses the whole label rather than dropping
    // the byte.
    if (!letter && !digit && c != '-') return {};
    name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return name.size() <= kOwnerFieldBytes ? name : std::string{};
}

// The registry's own CIDR list (the cidr0 extension), kept only when every prefix is
// well formed and together they lie inside the block; else nullopt.
std::optional<std::vector<std::string>> Cidr0Prefixes(const Json& network,
                                                      const AddressRange& block) {
  const Json* cidrs = Array(network, "cidr0_cidrs");
  // An empty list or one of more than 256 entries is refused outright, which sends the caller to
  // prefixes computed from the block.
  if (!cidrs || cidrs->empty() || cidrs->size() > 256) return std::nullopt;
  std::vector<std::string> prefixes;
  for (const Json& cidr : *cidrs) {
    // The family of the block picks the member read, so a v4 entry in a v6 block makes `start`
    // empty and refuses the list.
    std::string_view start = Text(cidr, block.first.v6 ? "v6prefix" : "v4prefix");
    const auto length = cidr.is_object() ? cidr.find("length") : cidr.end();
    if (start.empty() || length == cidr.end() || !length->is_number_unsigned()) {
      return std::nullopt;
    }
    const auto bits = length->get<std::uint64_t>();
    if (bits > (block.first.v6 ? 128u : 32u)) return std::nullopt;
    const std::string prefix = std::string(start) + "/" + std::to_string(bits);
    const auto range = ParseAddressRange(prefix);
    // Both ends of each prefix must lie in the block; one prefix outside refuses the whole list,
    // not just that entry.
    if (!range || !RangeHolds(block, range->first) || !RangeHolds(block, range->last)) {
      return std::nullopt;
    }
    // The prefix is stored with its start written by BlockAddressText, the same way the block ends
    // are written.
    prefixes.push_back(BlockAddressText(range->first) + "/" + std::to_string(bits));
  }
  return prefixes;
}

std::vector<std::string> RelatedLinks(const Json& network) {
  std::vector<std::string> links;
  const Json* all = Array(network, "links");
  if (!all) return links;
  for (const Json& link : *all) {
    if (links.size() >= kRdapLinkLimit) break;
    if (Text(link, "rel") != "related") continue;
    // Only an https address that reads cleanly is kept: it may be asked next.
    if (auto url = ParseRdapUrl(Text(link, "href"))) links.push_back(RdapUrlText(*url));
  }
  return links;
}

}  // namespace

std::variant<RdapNetwork, RdapReadError> ReadRdapNetwork(std::string_view answer,
                                                         std::string_view address) {
  if (answer.size() > kRdapAnswerCap) return RdapReadError{"the answer is too large"};
  // With exceptions off, bad JSON gives a discarded value instead of throwing, which the next line
  // tests.
  const Json network = Json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (network.is_discarded()) return RdapReadError{"the answer is not JSON"};
  if (!network.is_object()) return RdapReadError{"the answer is not an RDAP object"};
  // Any object with an errorCode member is taken as an error; its title, when present, is added
  // after passing through Field.
  if (network.contains("errorCode")) {
    std::string reason = "the registry answered with an error";
    if (std::string_view title = Text(network, "title"); !title.empty()) {
      reason += ": " + Field(title);
    }
    return RdapReadError{std::move(reason)};
  }
  const std::string_view kind = Text(network, "objectClassName");
  // An answer without objectClassName is still read; only a different class is refused.
  if (!kind.empty() && kind != "ip network") {
    return RdapReadError{"the answer is not an IP network object"};
  }
  const auto first = ParseBlockAddress(Text(network, "startAddress"));
  const auto last = ParseBlockAddress(Text(network, "endAddress"));
  // Both ends must be of one family and in order; an unreadable end refuses the answer instead of
  // leaving the block half filled.
  if (!first || !last || first->v6 != last->v6 || first->value > last->value) {
    return RdapReadError{"the answer names no block"};
  }
  const AddressRange block{*first, *last};
  // When `address` does not parse, the block check is skipped and the answer is read.
  if (const auto asked = ParseBlockAddress(address); asked && !RangeHolds(block, *asked)) {
    return RdapReadError{"the registry answered for another block"};
  }

  RdapNetwork read;
  WhoisOwner& owner = read.owner;
  auto prefixes = Cidr0Prefixes(network, block);
  owner.block = OwnerBlock{BlockAddressText(*first), BlockAddressText(*last),
                           prefixes ? std::move(*prefixes) : CoveringPrefixes(block)};
  read.handle = Field(Text(network, "handle"));
  owner.network_name = Field(Text(network, "name"));
  owner.country = Field(Text(network, "country"));
  owner.registry = RegistryOfPort43(Text(network, "port43"));
  const std::vector<const Json*> entities = Entities(network);
  owner.organisation = Field(FirstWithRole(entities, "registrant", "fn"));
  owner.abuse_email = Field(FirstWithRole(entities, "abuse", "email"));
  if (const Json* origins = Array(network, "arin_originas0_originautnums")) {
    for (const Json& origin : *origins) {
      // The first unsigned origin that fits in 32 bits wins, for example 3356 gives "AS3356";
      // negative, fractional and larger values are passed over.
      if (origin.is_number_unsigned() && origin.get<std::uint64_t>() <= 0xffffffffu) {
        owner.origin_as = "AS" + std::to_string(origin.get<std::uint64_t>());
        break;
      }
    }
  }
  owner.registered = Field(EventDate(network, "registration"));
  owner.last_changed = Field(EventDate(network, "last changed"));
  read.related_links = RelatedLinks(network);
  return read;
}

}  // namespace orvelta
