// Reading a request's target: the path and the decoded query the endpoints take, and,
// for a request refused before its header was whole, as much of its path as was read,
// for the log. Pure functions over text; they never fail on any input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lookupd/lookup_answer.h"

namespace orvelta {

struct RequestTarget {
  std::string path;    // only unreserved characters decoded; see ParseRequestTarget
  QueryParams params;  // every key=value pair, in order, decoded as a form is
};

// An origin-form target ("/path?query"). In the path, %XX is decoded only where it stands
// for an unreserved character (a letter, a digit, '-', '.', '_' or '~'), which means the
// same either way; every other %XX stays as sent, with its hex digits in upper case, so
// "/co%2FPing.vbs.asp" is not "/co/Ping.vbs.asp". In the query, '+' is a space and %XX a
// byte, as browsers and the app send them; a '%' not followed by two hex digits stays as
// it is. A pair without '=' is a key with an empty value. nullopt when the target does not
// start with '/'.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

// The path of the request line at the start of `head`, the raw bytes read of a request
// ("GET /path?query HTTP/1.1\r\n..."): everything after the method up to '?', a blank
// or the line's end, as far as it was read. Empty when no path was read.
std::string PathSeen(std::string_view head);

}  // namespace orvelta
