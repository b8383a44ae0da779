// The one gate between a text and the terminal. Addresses come from files and tickets,
// reasons quote services, and error messages echo input lines: none of them is trusted
// to hold only printable characters. A control character could move the cursor, set
// the window's title or clear the screen; a bidirectional control could make a line
// read as something other than what it holds. Each such character is written as a
// visible escape instead, so the reader sees that it was there.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace orvelta::cli {

// `text` with every C0 control (tab and line breaks included), DEL, C1 control
// (U+0080 to U+009F), bidirectional embedding, override and isolate (U+202A to U+202E,
// U+2066 to U+2069) written as "\u202E", and every byte that is not part of valid
// UTF-8 (such as a lone 0x9B, the one-byte CSI) written as "\x9B". All else is kept.
std::string TerminalText(std::string_view text);

// Writes "orvelta-check: MESSAGE" and a line break, the message made terminal-safe.
void WriteMessage(std::ostream& err, std::string_view message);

}  // namespace orvelta::cli
