// The IP Format check and the service's address gate over any bytes: no fault, and an
// IPv4 address the gate lets through always passes the format check too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/address_format.h"
#include "lookupd/ping/checked_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool format_passes = orvelta::CheckAddressFormat(text);
  orvelta::CheckOctet(text);
  // The service takes IPv6 too; what it takes as IPv4 always passes the rule.
  const auto checked = orvelta::CheckedAddress(text);
  if (checked && checked->IsIpv4() && !format_passes) std::abort();
  return 0;
}
