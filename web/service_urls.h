// The two request URLs of the web lookups: the ping service asked to ping an address
// once, and the whois service asked about it.
//
// The base (scheme, host, optional port) comes from the build; the path, query and tail
// are fixed here. The address text is typed by the user and can change during a run, so
// it is percent-encoded as a query component: whatever it holds, it stays the one value
// of its key and cannot add keys, end the query or change the path. A dotted quad passes
// through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

// `service_base` is like "http://127.0.0.1:8780"; one trailing slash is tolerated.
std::string PingUrl(std::string_view service_base, std::string_view address_text);
std::string WhoisUrl(std::string_view service_base, std::string_view address_text);

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, upper-case hex.
// Text is taken as UTF-8 bytes.
std::string PercentEncodeQueryValue(std::string_view text);

}  // namespace orvelta
