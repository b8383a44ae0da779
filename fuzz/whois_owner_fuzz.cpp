// The whois owner reader over any bytes: no fault, and whatever it reads is bounded,
// valid UTF-8 plain text, with a block that holds the address asked. scripts/fuzz-build.sh
// also runs it on inputs up to 256 KiB (the largest page the app takes) with a time
// limit per input, so that a page cannot make the reader slow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/address_block.h"
#include "registry/whois_owner.h"
#include "web/peer_text.h"

namespace {

void CheckField(const std::string& field) {
  if (field.size() > orvelta::kOwnerFieldBytes || !orvelta::IsValidUtf8(field)) std::abort();
  for (const char byte : field) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7f) std::abort();
  }
}

void CheckOwner(std::string_view page, std::string_view address) {
  const orvelta::WhoisOwner owner = orvelta::ReadWhoisOwner(page, address);
  for (const std::string* field :
       {&owner.network_name, &owner.organisation, &owner.country, &owner.registry,
        &owner.abuse_email, &owner.origin_as, &owner.registered, &owner.last_changed}) {
    CheckField(*field);
  }
  if (owner.block) {
    auto range = orvelta::ParseAddressRange(owner.block->first + " - " + owner.block->last);
    auto asked = orvelta::ParseBlockAddress(address);
    if (!range || owner.block->prefixes.empty() || owner.block->prefixes.size() > 256) {
      std::abort();
    }
    if (asked && !orvelta::RangeHolds(*range, *asked)) std::abort();
  }
  orvelta::OwnerLine(owner);
  orvelta::OwnerShort(owner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  CheckOwner(page, "203.0.113.7");
  CheckOwner(page, "2001:db8::7");
  CheckOwner(page, "");
  orvelta::FirstPeerLine(page, 200);
  return 0;
}
