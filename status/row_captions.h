// The five rows' captions, in the order the run checks them: what the window's caption
// labels show and what the report calls each row. One table, so that a row cannot be
// named one way on the board and another in a saved report.
#pragma once

#include <array>

namespace orvelta {

inline constexpr std::array<const char*, 5> kRowCaptions{"IP Format", "Resolvable", "Pingable",
                                                         "Tracert", "DNS Whois"};

}  // namespace orvelta
