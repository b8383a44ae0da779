#include "lookupd/checked_address.h"

#include <arpa/inet.h>

#include "format/address_format.h"

namespace orvelta {

std::optional<std::uint32_t> CheckedAddress(const std::string& text) {
  std::string consumed = text;  // the format check eats its argument
  if (!CheckAddressFormat(consumed)) return std::nullopt;
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

}  // namespace orvelta
