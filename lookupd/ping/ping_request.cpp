#include "lookupd/ping/ping_request.h"

#include <algorithm>
#include <charconv>

#include "lookupd/ping/checked_address.h"
#include "wire/service_contract.h"

namespace orvelta {
namespace {

struct FieldRange {
  const char* key;
  int lowest;
  int highest;
};

constexpr FieldRange kCount{kPingCountKey, 1, 4};
constexpr FieldRange kTimeoutMs{kPingTimeoutKey, 100, 5000};
constexpr FieldRange kSize{kPingSizeKey, 0, 1024};
constexpr FieldRange kTtl{kPingTtlKey, 1, 255};

// Replaces `value` with the field's number when present; false with `error` set when the
// field is present but not a decimal number in range.
bool ReadField(const QueryParams& params, const FieldRange& range, int& value, std::string& error) {
  const std::string* text = FirstParam(params, range.key);
  if (!text) return true;
  int number = 0;
  const char* end = text->data() + text->size();
  auto [stop, failure] = std::from_chars(text->data(), end, number);
  if (text->empty() || failure != std::errc{} || stop != end || number < range.lowest ||
      number > range.highest) {
    error = std::string(range.key) + " must be a whole number from " +
            std::to_string(range.lowest) + " to " + std::to_string(range.highest);
    return false;
  }
  value = number;
  return true;
}

}  // namespace

PingRequestParse ParsePingRequest(const QueryParams& params) {
  PingRequestParse parse;
  PingRequest request;
  if (const std::string* address = FirstParam(params, kPingAddressKey)) request.address = *address;
  request.destination = CheckedAddress(request.address);
  int timeout_ms = static_cast<int>(request.timeout.count());
  if (!ReadField(params, kCount, request.count, parse.error) ||
      !ReadField(params, kTimeoutMs, timeout_ms, parse.error) ||
      !ReadField(params, kSize, request.size, parse.error) ||
      !ReadField(params, kTtl, request.ttl, parse.error)) {
    return parse;
  }
  request.timeout = std::chrono::milliseconds(timeout_ms);
  parse.request = std::move(request);
  return parse;
}

int PingRateCharge(const QueryParams& params) {
  const PingRequestParse parse = ParsePingRequest(params);
  if (!parse.request) return 1;
  const int count = std::max(1, parse.request->count);
  const auto held = std::chrono::ceil<std::chrono::seconds>(count * parse.request->timeout);
  return count + static_cast<int>(held.count());
}

}  // namespace orvelta
