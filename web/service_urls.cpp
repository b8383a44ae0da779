/*
 * Builds the ping and whois request URLs as base, path, "?key=", the percent-encoded address, then
 * a fixed tail of further keys. Each tail is built once, in a function-local static, on the first
 * call.
 */
#include "web/service_urls.h"

#include <string>
#include <string_view>
#include <utility>

#include "wire/service_contract.h"

namespace orvelta {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// base + path + "?" + key + "=" + the encoded address + the rest of the query.
std::string BuildUrl(std::string_view base, std::string_view path, std::string_view key,
                     std::string_view address, std::string_view tail) {
  if (base.ends_with('/')) base.remove_suffix(1);
  std::string url;
  // Worst case: each address byte becomes three bytes as %XX, plus two for "?" and "=".
  url.reserve(base.size() + path.size() + key.size() + 2 + 3 * address.size() + tail.size());
  url.append(base).append(path).append("?").append(key).append("=");
  url.append(PercentEncodeQueryValue(address)).append(tail);
  return url;
}

}  // namespace

std::string PercentEncodeQueryValue(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (IsUnreserved(byte)) {
      encoded.push_back(ch);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHexDigits[byte >> 4]);
      encoded.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return encoded;
}

namespace {

// The rest of the ping query after the address: the service's defaults, each under its
// own key, then the form's tail.
std::string DefaultPingQuery() {
  std::string query;
  // The defaults are appended in this order, each as "&key=value".
  for (const auto& [key, value] :
       {std::pair{kPingCountKey, kDefaultPingCount},
        std::pair{kPingTimeoutKey, kDefaultPingTimeoutMs},
        std::pair{kPingSizeKey, kDefaultPingSize}, std::pair{kPingTtlKey, kDefaultPingTtl}}) {
    query.append("&").append(key).append("=").append(std::to_string(value));
  }
  return query.append(kPingFormTail);
}

}  // namespace

std::string PingUrl(std::string_view service_base, std::string_view address_text) {
  // Computed on the first call only; static initialisation is thread-safe, so calls made at the
  // same time build it once.
  static const std::string tail = DefaultPingQuery();
  return BuildUrl(service_base, kPingPath, kPingAddressKey, address_text, tail);
}

std::string WhoisUrl(std::string_view service_base, std::string_view address_text) {
  static const std::string tail = std::string("&") + kWhoisServerKey + "=" + kAutomaticServer;
  return BuildUrl(service_base, kWhoisPath, kWhoisQueryKey, address_text, tail);
}

}  // namespace orvelta
