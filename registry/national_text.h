// Registry answers in the national encodings, made UTF-8. The Japanese registry answers
// in ISO-2022-JP (escape sequences switch between ASCII and JIS X 0208), the Korean one
// in EUC-KR; shown as they come, the first puts terminal escape sequences on a page and
// in a reason, the second is not text at all to a UTF-8 reader.
//
// A page that is valid UTF-8 without escape bytes (every other registry's) is returned as
// it is. Any escape byte left after decoding, and any other control byte but tab, line
// feed and carriage return, is written as U+FFFD, so that no raw terminal byte passes on.
// Uses the C library's iconv; Linux only.
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

// `server` is the whois server's name: EUC-KR is assumed only for the Korean registry's
// pages, since a page in another 8-bit encoding could read as valid EUC-KR.
std::string NationalTextToUtf8(std::string_view page, std::string_view server);

// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace orvelta
