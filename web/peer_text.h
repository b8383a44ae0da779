// Text a peer wrote (a whois page, a service's error body) made safe to show as plain
// text on one line. The bytes carry no declared encoding: they are read as UTF-8 when
// they are valid UTF-8, and otherwise as Latin-1 (every byte one character), which is
// what the older registries still write. Control characters, C1 controls and the
// bidirectional overrides are dropped (a tab becomes a blank), so nothing a peer sends
// can move the cursor, colour a terminal or reorder the line around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvelta {

// True when `bytes` are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// The bytes as UTF-8 plain text on one line (line breaks are controls and dropped),
// runs of blanks made one and trimmed at both ends, and cut to at most `max_bytes` bytes at a
// character boundary.
std::string PeerText(std::string_view bytes, std::size_t max_bytes);

// Where the first line break (CR or LF) at or after `from` is; npos when there is none.
// A page may be a megabyte: this looks for the breaks with memchr, where find_first_of
// looks each byte up in the set of breaks with a call of its own.
std::size_t FindLineBreak(std::string_view text, std::size_t from = 0);

// The first line of `bytes` that holds more than blanks, as PeerText.
std::string FirstPeerLine(std::string_view bytes, std::size_t max_bytes);

}  // namespace orvelta
