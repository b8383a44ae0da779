// Case in the protocols' own text: whois keys, server names, URL schemes. Only ASCII
// letters fold, whatever the process's locale says, so a byte of a peer's UTF-8 is never
// changed and a comparison means the same on every machine.
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII letters in lower case.
std::string Lower(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace orvelta
