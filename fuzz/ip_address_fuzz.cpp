// The address parser over any bytes: it reads an IPv6 text exactly when the system's
// inet_pton does, to the same sixteen bytes, and every address it reads prints a
// canonical form that reads back to the same address and prints the same again.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "format/ip_address.h"

namespace {

void HoldsTheRoundTrip(const orvelta::IpAddress& address) {
  const std::string printed = address.ToText();
  const auto again = orvelta::ParseIpAddress(printed);
  if (!again || !(*again == address) || again->ToText() != printed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = orvelta::ParseIpv6Address(text);
  const auto* address = std::get_if<orvelta::IpAddress>(&parsed);
  if (address != nullptr) HoldsTheRoundTrip(*address);
  if (const auto either = orvelta::ParseIpAddress(text)) HoldsTheRoundTrip(*either);

  // inet_pton reads up to the first NUL and knows no zones: compare only where it can.
  if (text.find('\0') != std::string::npos || text.find('%') != std::string::npos) return 0;
  unsigned char system[16];
  const bool system_reads = inet_pton(AF_INET6, text.c_str(), system) == 1;
  if (system_reads != (address != nullptr)) std::abort();
  if (system_reads && std::memcmp(system, address->Ipv6Value().data(), sizeof system) != 0) {
    std::abort();
  }
  return 0;
}
