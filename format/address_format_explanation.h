// Why an address text fails the IP Format check, in one short English line that a report
// can show to a person: which part broke which rule, such as
//   part 2 "256" is above 255
//   part 1 "01" has a leading zero
//   3 parts, not 4
//   a blank before part 1
//
// Before the parts, it says what the text is when it is something else a person holds:
//   an IPv6 address: this window checks IPv4 addresses; orvelta-check checks IPv6 too
//   a host name, not an address
// or names the characters nobody sees around a pasted address, such as
//   a line break after 127.0.0.1
//   2 blanks before and a blank after 198.51.100.7
//
// It judges exactly what CheckAddressFormat judges, so it gives no line exactly when that
// check passes. Parts are counted by every dot, so a text with too many or too few dots is
// told by its number of parts before any part is looked at; parts are numbered from 1.
// A quoted part is shown as typed, except that bytes outside printable ASCII (and the
// quote and backslash) are escaped and a long part is cut short, so the line stays one
// bounded, printable line whatever was typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvelta {

// The reason `text` fails the format check, or nullopt when it passes. Only reads `text`.
std::optional<std::string> ExplainAddressFormat(std::string_view text);

}  // namespace orvelta
