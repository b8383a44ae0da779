#include "probes/address_text.h"

#include <array>

#include "probes/inet_headers.h"

namespace orvelta {

std::uint32_t InetAddr(const std::string& text) {
  in_addr address{};
  // inet_pton stops at no embedded zero of its own; text with one is not an address.
  if (text.find('\0') != std::string::npos) return kAddressNone;
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return kAddressNone;
  return address.s_addr;
}

std::string AddressToText(const std::uint32_t& address) {
  in_addr numeric{};
  numeric.s_addr = address;
  std::array<char, INET_ADDRSTRLEN> buffer{};
  if (inet_ntop(AF_INET, &numeric, buffer.data(), buffer.size()) == nullptr) return {};
  return AnsiPtrToText(buffer.data());
}

}  // namespace orvelta
