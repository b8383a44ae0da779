#include "registry/whois_owner.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "format/ascii_case.h"
#include "registry/address_block.h"
#include "web/peer_text.h"
#include "wire/service_words.h"

namespace orvelta {
namespace {

// Views into the page: a page of tiny lines makes as many attributes as it has lines.
struct Attribute {
  std::string_view key;    // as written; keys are compared without regard to case
  std::string_view value;  // trimmed, undecoded
};

// An object of this many lines or more is looked up through an index of its keys.
constexpr std::size_t kIndexedFrom = 64;

struct WhoisObject {
  std::vector<Attribute> attributes;

  std::string_view Class() const { return attributes.front().key; }
  bool Is(std::string_view key) const { return EqualsNoCase(Class(), key); }
  // The first non-empty value of `key` (lower case).
  std::string_view Value(std::string_view key) const {
    if (attributes.size() >= kIndexedFrom) {
      if (!first_values) {
        first_values.emplace();
        for (const auto& attribute : attributes) {
          if (!attribute.value.empty())
            first_values->try_emplace(Lower(attribute.key), attribute.value);
        }
      }
      const auto found = first_values->find(std::string(key));
      return found == first_values->end() ? std::string_view{} : found->second;
    }
    for (const auto& attribute : attributes) {
      if (!attribute.value.empty() && EqualsNoCase(attribute.key, key)) return attribute.value;
    }
    return {};
  }

  // The last non-empty value of `key` (lower case): for keys a registry appends to, such
  // as the old "changed" lines, each later than the one before.
  std::string_view LastValue(std::string_view key) const {
    for (auto attribute = attributes.rbegin(); attribute != attributes.rend(); ++attribute) {
      if (!attribute->value.empty() && EqualsNoCase(attribute->key, key)) return attribute->value;
    }
    return {};
  }

  // The first non-empty value of each key (lower case), made at the first look-up of a
  // large object: a page may be one object of tens of thousands of lines, and a score of
  // keys is looked up in a block.
  mutable std::optional<std::unordered_map<std::string, std::string_view>> first_values;
};

// "% Abuse contact for 'RANGE' is 'MAILBOX'".
struct AbuseNote {
  std::string_view range;
  std::string_view mailbox;
};

// The keys that open an object; any other first key continues the object before it.
constexpr std::array<std::string_view, 15> kClassKeys = {
    "inetnum", "inet6num", "netrange", "cidr",  "route",   "route6", "organisation", "role",
    "person",  "irt",      "nic-hdl",  "refer", "aut-num", "mntner", "domain"};
constexpr std::array<std::string_view, 4> kBlockKeys = {"inetnum", "inet6num", "netrange", "cidr"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](std::string_view one) { return EqualsNoCase(key, one); });
}

// The next line of `page` without its break (LF, CRLF or a lone CR).
std::string_view NextLine(std::string_view& page) {
  const auto end = FindLineBreak(page);
  std::string_view line = page.substr(0, end);
  if (end == std::string_view::npos) {
    page = {};
  } else {
    const bool crlf = page[end] == '\r' && end + 1 < page.size() && page[end + 1] == '\n';
    page.remove_prefix(end + (crlf ? 2 : 1));
  }
  return line;
}

std::optional<AbuseNote> ReadAbuseNote(std::string_view comment) {
  constexpr std::string_view kOpen = "Abuse contact for '";
  constexpr std::string_view kMiddle = "' is '";
  auto open = comment.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  comment.remove_prefix(open + kOpen.size());
  auto middle = comment.find(kMiddle);
  if (middle == std::string_view::npos) return std::nullopt;
  AbuseNote note{comment.substr(0, middle), {}};
  comment.remove_prefix(middle + kMiddle.size());
  auto close = comment.find('\'');
  if (close == std::string_view::npos) return std::nullopt;
  note.mailbox = Trim(comment.substr(0, close));
  return note;
}

// The keys of the Japanese and Korean national registries' English answers, as the
// RPSL key that holds the same field. They are written "a. [Network Number]  VALUE" and
// "IPv4 Address       : VALUE"; only these English keys are read, and the same answers'
// keys in the national scripts are passed over.
struct NationalKey {
  std::string_view written;
  std::string_view rpsl;
};
constexpr std::array<NationalKey, 10> kNationalKeys = {{
    {"Network Number", "inetnum"},
    {"Network Name", "netname"},
    {"Organization", "org-name"},
    {"Assigned Date", "created"},
    {"Last Update", "last-modified"},
    {"IPv4 Address", "inetnum"},
    {"IPv6 Address", "inet6num"},
    {"Organization Name", "org-name"},
    {"Service Name", "netname"},
    {"Registration Date", "created"},
}};

std::optional<std::string_view> NationalRpslKey(std::string_view written) {
  for (const NationalKey& key : kNationalKeys) {
    if (EqualsNoCase(key.written, written)) return key.rpsl;
  }
  return std::nullopt;
}

// A national answer's line as the RPSL attribute it stands for; nullopt for any other
// line. The Korean block is followed by its prefix length, "211.104.0.0 - 211.119.255.255
// (/12)", which the range does not need.
std::optional<Attribute> NationalAttribute(std::string_view line) {
  std::string_view key;
  std::string_view value;
  std::string_view rest = Trim(line);
  // "a. " lettering before the bracketed key.
  if (rest.size() > 2 && rest[0] >= 'a' && rest[0] <= 'z' && rest[1] == '.') {
    rest = Trim(rest.substr(2));
  }
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    key = Trim(rest.substr(1, close - 1));
    value = Trim(rest.substr(close + 1));
  } else {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    key = Trim(line.substr(0, colon));
    // A key without blanks is an ordinary one, read as the registries' pages write it.
    if (std::none_of(key.begin(), key.end(), IsBlank)) return std::nullopt;
    value = Trim(line.substr(colon + 1));
  }
  auto rpsl = NationalRpslKey(key);
  if (!rpsl) return std::nullopt;
  if (*rpsl == "inetnum" || *rpsl == "inet6num") value = Trim(value.substr(0, value.find('(')));
  return Attribute{*rpsl, value};
}

struct ParsedPage {
  std::vector<WhoisObject> objects;
  std::vector<AbuseNote> abuse_notes;
  std::string_view answered_by;  // the server the lookup service names last, if any
};

ParsedPage ParsePage(std::string_view page) {
  ParsedPage parsed;
  bool in_paragraph = false;
  while (!page.empty()) {
    std::string_view line = NextLine(page);
    if (Trim(line).empty()) {
      in_paragraph = false;
      continue;
    }
    if (line.front() == '%' || line.front() == '#') {
      if (auto note = ReadAbuseNote(line)) parsed.abuse_notes.push_back(*note);
      // The service's own note closes the page, after anything a registry wrote.
      if (line.starts_with(kAnsweredByNote)) {
        parsed.answered_by = Trim(line.substr(kAnsweredByNote.size()));
      }
      continue;
    }
    // Continuation lines ("+" or a leading blank) only lengthen a value the summary
    // reads by its first line.
    if (line.front() == '+' || IsBlank(line.front())) continue;
    auto attribute = NationalAttribute(line);
    // A national answer's block opens an object of its own wherever it stands: those
    // answers put a heading, not a blank line, before each block.
    const bool national_block = attribute && OneOf(kBlockKeys, attribute->key);
    if (!attribute) {
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) continue;
      std::string_view key = line.substr(0, colon);
      if (std::any_of(key.begin(), key.end(), IsBlank)) continue;
      attribute = Attribute{key, Trim(line.substr(colon + 1))};
    }
    const bool opens =
        national_block ||
        (!in_paragraph && (OneOf(kClassKeys, attribute->key) || parsed.objects.empty()));
    if (opens) parsed.objects.emplace_back();
    in_paragraph = true;
    parsed.objects.back().attributes.push_back(*attribute);
  }
  return parsed;
}

std::string Field(std::string_view value) { return PeerText(value, kOwnerFieldBytes); }

// The range an object stands for: its class value, or the first prefix of an American
// section's CIDR list when its NetRange is unreadable.
std::optional<AddressRange> ObjectRange(const WhoisObject& object) {
  if (auto range = ParseAddressRange(object.attributes.front().value)) return range;
  std::string_view cidr = object.Value("cidr");
  return ParseAddressRange(cidr.substr(0, cidr.find(',')));
}

// The object of class `classes` whose handle key `handle_key` is `handle`.
const WhoisObject* FindByHandle(const ParsedPage& page, std::string_view handle_key,
                                std::string_view handle) {
  if (handle.empty()) return nullptr;
  for (const auto& object : page.objects) {
    std::string_view own = object.Value(handle_key);
    if (!own.empty() && EqualsNoCase(own, handle)) return &object;
  }
  return nullptr;
}

// The object of the most specific range holding `address` among those `wanted` admits;
// without an address, the most specific of all. A later object wins a tie, as the
// American pages list the wider network first.
template <typename Wanted>
const WhoisObject* MostSpecific(const ParsedPage& page, const std::optional<BlockAddress>& address,
                                Wanted wanted, std::optional<AddressRange>* range_out) {
  const WhoisObject* best = nullptr;
  for (const auto& object : page.objects) {
    if (!wanted(object)) continue;
    auto range = ObjectRange(object);
    if (!range || (address && !RangeHolds(*range, *address))) continue;
    if (!best || RangeSpan(*range) <= RangeSpan(**range_out)) {
      best = &object;
      *range_out = range;
    }
  }
  return best;
}

bool LooksLikeAs(std::string_view value) {
  return value.size() > 2 && EqualsNoCase(value.substr(0, 2), "as") && value[2] >= '0' &&
         value[2] <= '9';
}

std::string_view FirstOf(const WhoisObject& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto value = object.Value(key); !value.empty()) return value;
  }
  return {};
}

// The mailbox of the contact object a handle names.
std::string_view ContactMailbox(const ParsedPage& page, std::string_view handle) {
  for (std::string_view key : {"nic-hdl", "irt"}) {
    if (const WhoisObject* contact = FindByHandle(page, key, handle)) {
      if (auto mailbox = FirstOf(*contact, {"abuse-mailbox", "e-mail"}); !mailbox.empty()) {
        return mailbox;
      }
    }
  }
  return {};
}

std::string_view AbuseMailbox(const ParsedPage& page, const WhoisObject& block,
                              const AddressRange& range, const WhoisObject* organisation) {
  // The registry's own statement for exactly this block comes first.
  for (const auto& note : page.abuse_notes) {
    auto noted = ParseAddressRange(note.range);
    if (noted && *noted == range && !note.mailbox.empty()) return note.mailbox;
  }
  if (auto own = FirstOf(block, {"abuse-mailbox", "orgabuseemail", "rabuseemail"}); !own.empty()) {
    return own;
  }
  for (std::string_view key : {"abuse-c", "mnt-irt"}) {
    if (auto mailbox = ContactMailbox(page, block.Value(key)); !mailbox.empty()) return mailbox;
  }
  if (organisation) return ContactMailbox(page, organisation->Value("abuse-c"));
  return {};
}

std::string OriginAs(const ParsedPage& page, const WhoisObject& block, const AddressRange& range,
                     const std::optional<BlockAddress>& address) {
  std::optional<AddressRange> route_range;
  const WhoisObject* route = MostSpecific(
      page, address ? address : std::optional<BlockAddress>(range.first),
      [](const WhoisObject& object) { return object.Is("route") || object.Is("route6"); },
      &route_range);
  if (route && LooksLikeAs(route->Value("origin"))) return Field(route->Value("origin"));
  for (std::string_view key : {"originas", "origin", "aut-num"}) {
    if (auto value = block.Value(key); LooksLikeAs(value)) return Field(value);
  }
  return {};
}

// The registry a server name stands for, as the registries name themselves in their
// source: lines; a server not among them is named as it is.
std::string RegistryOfServer(std::string_view server) {
  struct Known {
    std::string_view server;
    std::string_view registry;
  };
  constexpr std::array<Known, 6> kKnown = {{{"whois.afrinic.net", "AFRINIC"},
                                            {"whois.apnic.net", "APNIC"},
                                            {"whois.arin.net", "ARIN"},
                                            {"whois.iana.org", "IANA"},
                                            {"whois.lacnic.net", "LACNIC"},
                                            {"whois.ripe.net", "RIPE"}}};
  for (const Known& known : kKnown) {
    if (EqualsNoCase(known.server, server)) return std::string(known.registry);
  }
  return Field(server);
}

// An old RPSL "changed" value is "mailbox date"; the date is the last word.
std::string_view ChangedDate(std::string_view value) {
  if (value.find('@') == std::string_view::npos) return value;
  auto blank = value.find_last_of(" \t");
  return blank == std::string_view::npos ? std::string_view{} : value.substr(blank + 1);
}

}  // namespace

WhoisOwner ReadWhoisOwner(std::string_view page_text, std::string_view address_text) {
  const ParsedPage page = ParsePage(page_text);
  const std::optional<BlockAddress> address = ParseBlockAddress(Trim(address_text));
  std::optional<AddressRange> range;
  const WhoisObject* block = MostSpecific(
      page, address, [](const WhoisObject& object) { return OneOf(kBlockKeys, object.Class()); },
      &range);
  WhoisOwner owner;
  if (!block) return owner;
  owner.block = OwnerBlock{BlockAddressText(range->first), BlockAddressText(range->last),
                           CoveringPrefixes(*range)};
  owner.network_name = Field(block->Value("netname"));
  const WhoisObject* organisation = FindByHandle(page, "organisation", block->Value("org"));
  std::string_view organisation_name =
      organisation ? organisation->Value("org-name") : std::string_view{};
  if (organisation_name.empty()) {
    organisation_name = FirstOf(*block, {"org-name", "orgname", "custname", "owner", "organisation",
                                         "organization", "descr"});
  }
  owner.organisation = Field(organisation_name);
  owner.country = Field(block->Value("country"));
  std::string_view source = block->Value("source");
  owner.registry = Field(source.substr(0, source.find_first_of(" \t#")));
  // The American and Latin-American pages name no source; the server that answered does.
  if (owner.registry.empty()) owner.registry = RegistryOfServer(page.answered_by);
  owner.abuse_email = Field(AbuseMailbox(page, *block, *range, organisation));
  owner.origin_as = OriginAs(page, *block, *range, address);
  owner.registered = Field(FirstOf(*block, {"created", "regdate"}));
  std::string_view changed = FirstOf(*block, {"last-modified", "updated"});
  if (changed.empty()) changed = ChangedDate(block->LastValue("changed"));
  owner.last_changed = Field(changed);
  return owner;
}

std::string OwnerLine(const WhoisOwner& owner) {
  if (!owner.block) return {};
  const OwnerBlock& block = *owner.block;
  std::string line =
      block.prefixes.size() == 1 ? block.prefixes.front() : block.first + " - " + block.last;
  std::string who = owner.network_name;
  if (!owner.organisation.empty()) who += (who.empty() ? "" : ", ") + owner.organisation;
  if (!owner.country.empty()) who += (who.empty() ? "(" : " (") + owner.country + ")";
  if (!who.empty()) line += " " + who;
  if (!owner.abuse_email.empty()) line += ", abuse " + owner.abuse_email;
  return line;
}

std::string OwnerShort(const WhoisOwner& owner) {
  if (!owner.block) return {};
  std::string text = owner.network_name.empty() ? owner.organisation : owner.network_name;
  if (!owner.country.empty()) text += (text.empty() ? "(" : " (") + owner.country + ")";
  return text;
}

}  // namespace orvelta
