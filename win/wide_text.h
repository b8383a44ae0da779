// UTF-8, the text of the run and the board, to and from the UTF-16 of Win32 calls.
// Invalid UTF-8 becomes U+FFFD rather than failing, so every text can be shown.
#pragma once

#include <string>
#include <string_view>

namespace orvelta::win {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

}  // namespace orvelta::win
