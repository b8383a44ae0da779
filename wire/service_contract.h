// What the app and its lookup service must agree on to talk at all: the two pages'
// paths, their query keys, the query the app's ping sends, and the byte that fills an
// echo's payload. The app builds its URLs from these names and the service reads its
// requests by them, so neither side can rename one alone. The words the pages hold
// are in wire/service_words.h.
//
// Header-only and free of any library, so that the probes, the web lookups and the
// service may all include it without depending on one another.
#pragma once

#include <cstdint>

namespace orvelta {

inline constexpr char kPingPath[] = "/co/Ping.vbs.asp";
inline constexpr char kWhoisPath[] = "/whois/whois.php";

// The ping page's query keys.
inline constexpr char kPingAddressKey[] = "addr";
inline constexpr char kPingCountKey[] = "count";
inline constexpr char kPingTimeoutKey[] = "timeout";  // ms
inline constexpr char kPingSizeKey[] = "size";        // payload bytes
inline constexpr char kPingTtlKey[] = "ttl";

// The whois page's query keys, and the one server the service takes.
inline constexpr char kWhoisQueryKey[] = "InputQuery";
inline constexpr char kWhoisServerKey[] = "InputServer";
inline constexpr char kAutomaticServer[] = "--automatic--";

// What one ping asks when a field is left out: one echo, 1000 ms for it, 32 bytes at
// TTL 255. The app asks for exactly these.
inline constexpr int kDefaultPingCount = 1;
inline constexpr int kDefaultPingTimeoutMs = 1000;
inline constexpr int kDefaultPingSize = 32;
inline constexpr int kDefaultPingTtl = 255;

// What the service's own ping form adds after the fields above (its button's
// coordinates); the service ignores it, and the app sends it as the form would.
inline constexpr char kPingFormTail[] = "&go.x=0&go.y=0";

// The byte every echo payload is made of, the app's trace and the service's ping
// alike: the letter "a".
inline constexpr std::uint8_t kPayloadByte = 0x61;

}  // namespace orvelta
