// The RDAP readers over any bytes: the network reader gives bounded, plain-text fields
// and a block that holds the address asked, or a reason; the bootstrap reader either
// takes a file whole or changes nothing, and answers look-ups from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "registry/address_block.h"
#include "registry/rdap_bootstrap.h"
#include "registry/rdap_network.h"
#include "web/peer_text.h"

namespace {

// Aborts when a field is longer than kOwnerFieldBytes, is not valid UTF-8, or holds a control byte
// (below 0x20, or 0x7f). Bytes from 0x80 up pass, as parts of multi-byte characters.
void CheckField(const std::string& field) {
  if (field.size() > orvelta::kOwnerFieldBytes || !orvelta::IsValidUtf8(field)) std::abort();
  for (const char byte : field) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7f) std::abort();
  }
}

void CheckNetwork(std::string_view answer, std::string_view address) {
  const auto read = orvelta::ReadRdapNetwork(answer, address);
  // When the reader gives a reason instead of a network, nothing more is checked, since refusing
  // any bytes is allowed.
  if (!std::holds_alternative<orvelta::RdapNetwork>(read)) return;
  const auto& network = std::get<orvelta::RdapNetwork>(read);
  const orvelta::WhoisOwner& owner = network.owner;
  for (const std::string* field :
       {&network.handle, &owner.network_name, &owner.organisation, &owner.country, &owner.registry,
        &owner.abuse_email, &owner.origin_as, &owner.registered, &owner.last_changed}) {
    CheckField(*field);
  }
  // An accepted network must always carry a block with between 1 and 256 prefixes.
  if (!owner.block || owner.block->prefixes.empty() || owner.block->prefixes.size() > 256) {
    std::abort();
  }
  // The block's ends are joined as "first - last" and must read back as a range. When the asked
  // text itself reads as an address, that range must hold it.
  const auto range = orvelta::ParseAddressRange(owner.block->first + " - " + owner.block->last);
  const auto asked = orvelta::ParseBlockAddress(address);
  if (!range || (asked && !orvelta::RangeHolds(*range, *asked))) std::abort();
  if (network.related_links.size() > orvelta::kRdapLinkLimit) std::abort();
  for (const auto& link : network.related_links) {
    if (!orvelta::ParseRdapUrl(link)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The same bytes are read against an IPv4 address, an IPv6 address and one that is not an
  // address, so each family's matching path is exercised.
  CheckNetwork(bytes, "203.0.113.7");
  CheckNetwork(bytes, "2001:db8::7");
  CheckNetwork(bytes, "");
  orvelta::RdapBootstrap bootstrap;
  for (auto kind :
       {orvelta::RdapBootstrap::Kind::kAddresses, orvelta::RdapBootstrap::Kind::kAsNumbers}) {
    // A failed read must leave the table empty. The bootstrap is reset after each kind, so each
    // read starts from nothing.
    const bool took = bootstrap.Read(bytes, kind);
    if (!took && !bootstrap.Empty()) std::abort();
    bootstrap = {};
  }
  bootstrap.Read(bytes, orvelta::RdapBootstrap::Kind::kAddresses);
  // Every server the table gives for a look-up must be one that the table itself names.
  for (const auto& url : bootstrap.ServersFor(*orvelta::ParseBlockAddress("203.0.113.7"))) {
    if (!bootstrap.NamesServer(url)) std::abort();
  }
  // A URL that parses must print to text that parses back to an equal URL.
  if (auto url = orvelta::ParseRdapUrl(bytes)) {
    if (orvelta::ParseRdapUrl(orvelta::RdapUrlText(*url)) != url) std::abort();
  }
  return 0;
}
