/*
 * Builds each log line from the entry's fields, escaping request text and cutting it to set
 * lengths, and formats the leading UTC timestamp.
 */
#include "lookupd/logging/request_log.h"

#include <cstdio>
#include <ctime>

#include "lookupd/escaped_text.h"

namespace orvelta {
namespace {

std::string Escaped(std::string_view text, std::size_t limit) {
  // The cut is made on raw bytes before escaping, and "..." marks it.
  if (text.size() <= limit) return EscapedText(text);
  return EscapedText(text.substr(0, limit)) + "...";
}

}  // namespace

std::string FormatLogStamp(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // The stamp is in UTC and drops fractions of a second.
  gmtime_r(&seconds, &parts);
  // The stamp takes 20 characters plus the terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string FormatLogLine(const RequestLogEntry& entry) {
  constexpr std::size_t kLoggedPathLimit = 128;
  // An empty endpoint or outcome is written as "-", so every line has the same number of fields.
  return FormatLogStamp(entry.time) + " " + Escaped(entry.client, kLoggedAddressLimit) + " " +
         (entry.endpoint.empty() ? "-" : Escaped(entry.endpoint, kLoggedPathLimit)) + " addr=\"" +
         Escaped(entry.address, kLoggedAddressLimit) + "\" " + std::to_string(entry.status) + " " +
         (entry.outcome.empty() ? "-" : entry.outcome) + " " +
         std::to_string(entry.elapsed.count()) + "ms\n";
}

}  // namespace orvelta
