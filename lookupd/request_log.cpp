/*
 * Formats one request as a single log line: a UTC stamp, then the client, endpoint and address
 * passed through Escaped, the status, the outcome and the elapsed milliseconds. Escaped first cuts
 * the input to its limit, then writes quote, backslash and any byte outside printable ASCII as
 * \xNN, and appends "..." when it cut.
 */
#include "lookupd/request_log.h"

#include <cstdio>
#include <ctime>

namespace orvelta {
namespace {

std::string Escaped(std::string_view text, std::size_t limit) {
  std::string out;
  // The limit counts input bytes, not output: each escaped byte grows to four characters, so 128
  // bytes may log as up to 512 characters plus "...".
  bool cut = text.size() > limit;
  if (cut) text = text.substr(0, limit);
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    // Only printable ASCII passes: bytes of other encodings could hold a line or
    // paragraph separator, or a direction override that reorders what a reader sees.
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      char code[5];
      // Four characters plus the terminator fit in code[5]; a newline byte 0x0a is written as
      // \x0a.
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace

std::string FormatLogStamp(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string FormatLogLine(const RequestLogEntry& entry) {
  constexpr std::size_t kLoggedPathLimit = 128;
  // An empty endpoint or outcome logs as "-", so every line keeps the same run of space-separated
  // fields.
  return FormatLogStamp(entry.time) + " " + Escaped(entry.client, kLoggedAddressLimit) + " " +
         (entry.endpoint.empty() ? "-" : Escaped(entry.endpoint, kLoggedPathLimit)) + " addr=\"" +
         Escaped(entry.address, kLoggedAddressLimit) + "\" " + std::to_string(entry.status) + " " +
         (entry.outcome.empty() ? "-" : entry.outcome) + " " +
         std::to_string(entry.elapsed.count()) + "ms\n";
}

}  // namespace orvelta
