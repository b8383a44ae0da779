// A piece of typed text shown inside an explanation: between double quotes, with every
// byte outside printable ASCII escaped (\n, \t, \x0B, ...) and the quote and backslash
// escaped too, cut after 16 bytes and marked "..." when cut. So a reason stays one bounded,
// printable line whatever was typed, and no piece can fake the closing quote.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvelta {

inline constexpr std::size_t kLongestQuote = 16;  // bytes of a piece a reason shows

std::string QuotePart(std::string_view part);

}  // namespace orvelta
