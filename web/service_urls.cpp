#include "web/service_urls.h"

#include <string>
#include <string_view>

namespace orvelta {
namespace {

constexpr std::string_view kPingPath = "/co/Ping.vbs.asp?addr=";
// One ping, a time-out of 1000 and 32 bytes at TTL 255; the go fields are the service's
// own form fields.
constexpr std::string_view kPingTail = "&count=1&timeout=1000&size=32&ttl=255&go.x=0&go.y=0";
constexpr std::string_view kWhoisPath = "/whois/whois.php?InputQuery=";
constexpr std::string_view kWhoisTail = "&InputServer=--automatic--";

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string BuildUrl(std::string_view base, std::string_view path, std::string_view address,
                     std::string_view tail) {
  if (base.ends_with('/')) base.remove_suffix(1);
  std::string url;
  url.reserve(base.size() + path.size() + 3 * address.size() + tail.size());
  url.append(base).append(path).append(PercentEncodeQueryValue(address)).append(tail);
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

std::string PingUrl(std::string_view service_base, std::string_view address_text) {
  return BuildUrl(service_base, kPingPath, address_text, kPingTail);
}

std::string WhoisUrl(std::string_view service_base, std::string_view address_text) {
  return BuildUrl(service_base, kWhoisPath, address_text, kWhoisTail);
}

}  // namespace orvelta
