// The IP Format check: is the typed text a dotted quad whose four parts each obey the
// length-by-value rule (one character 0-9, two characters 10-99, three 100-255)?
//
// Only the ASCII digits 0 to 9 make a number here. Exponent forms such as 1e2, other
// scripts' digits and full-width digits all fail, so a part passes exactly when it is
// written the way a person writes an octet without leading zeros.
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

// True when `text` passes. Only reads `text`.
bool CheckAddressFormat(std::string_view text);

// True when one part passes. Only reads `part`.
bool CheckOctet(const std::string& part);

}  // namespace orvelta
