// The IP Format rule as it reads a text: it cuts one part off at each of the first three
// dots and judges the rest as the fourth part. Kept apart from address_format.h because
// only the rule itself and its tests should see what is left over after a cut; everyone
// else asks CheckAddressFormat, which leaves the text alone.
#pragma once

#include <string>

namespace orvelta {

// True when `text` passes. On return `text` holds what was left after the parts cut off
// so far: the check stops cutting at the first part that fails.
bool ConsumeAddressFormat(std::string& text);

}  // namespace orvelta
