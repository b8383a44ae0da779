// The request log: one line per request on stderr, with the time (UTC), the client,
// the endpoint, the address asked about, the HTTP status with its outcome, and the time
// taken in ms.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvelta {

// The longest address text written to the log; requests carry what they like.
inline constexpr std::size_t kLoggedAddressLimit = 64;

struct RequestLogEntry {
  std::chrono::system_clock::time_point time;
  std::string client;
  std::string endpoint;
  std::string address;
  int status = 0;
  std::string outcome;
  std::chrono::milliseconds elapsed{0};
};

// One line, ended by "\n". Text from the request is escaped (every byte outside printable
// ASCII, '"' and '\' as \xNN) and the address cut at kLoggedAddressLimit, so a request
// cannot forge, split or visually reorder log lines. For a request refused before it was
// whole, `endpoint` holds as much of its path as was read, and "-" when none was.
std::string FormatLogLine(const RequestLogEntry& entry);

// The time as each line starts: "2026-12-13T06:00:00Z".
std::string FormatLogStamp(std::chrono::system_clock::time_point time);

}  // namespace orvelta
