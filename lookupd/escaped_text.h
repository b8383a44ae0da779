// Text a request carried, made fit to show in a log line or a page: printable ASCII stays
// as it is, and every other byte, the double quote and the backslash are written as \xNN.
// Bytes of other encodings could hold a line or paragraph separator, a terminal's escape
// sequence or a direction override that reorders what a reader sees; the quote and the
// backslash are escaped so that no text can fake a closing quote or an escape of its own.
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

std::string EscapedText(std::string_view text);

}  // namespace orvelta
