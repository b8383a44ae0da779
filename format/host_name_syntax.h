// Whether a text is written like a host name: labels of letters, digits and hyphens
// (or UTF-8 letters, for a name typed in its own script) separated by dots, each 1 to 63
// bytes, not starting or ending with a hyphen, at most 253 bytes in all with an optional
// final dot, and a last label that is not all digits, so that "1.2.3" and "1234" stay
// numbers. It judges the writing only: whether the name exists is for a resolver.
#pragma once

#include <string_view>

namespace orvelta {

bool LooksLikeHostName(std::string_view text);

}  // namespace orvelta
