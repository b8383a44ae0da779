// The ping endpoint's query: its ranges and defaults, and the one-line reason a request
// outside them gets.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "format/ip_address.h"
#include "lookupd/lookup_answer.h"
#include "wire/service_contract.h"

namespace orvelta {

struct PingRequest {
  std::string address;  // as sent, for the page's heading
  // CheckedAddress(address): IPv4 or IPv6. Empty when it fails, which earns a page that
  // says "Bad destination.", not a 400.
  std::optional<IpAddress> destination;
  int count = kDefaultPingCount;                             // echoes, 1 to 4
  std::chrono::milliseconds timeout{kDefaultPingTimeoutMs};  // wait for each echo, 100 to 5000 ms
  int size = kDefaultPingSize;                               // payload bytes, 0 to 1024
  int ttl = kDefaultPingTtl;                                 // 1 to 255
};

struct PingRequestParse {
  std::optional<PingRequest> request;
  std::string error;  // one line, set when request is empty
};

// Reads addr, count, timeout, size and ttl; the go.x and go.y fields and any others are
// ignored. A present field must be a plain decimal number within its range.
PingRequestParse ParsePingRequest(const QueryParams& params);

// What a ping request costs against the rate limit: what it holds. One request per echo
// it may send, as each is traffic to a third party, and one per second it may wait
// (count × timeout), as a waiting ping holds a place among the outstanding pings and a
// connection for that long. So a client within its rate holds, on average, no more than a
// second of ping per request it may make. A malformed request, which sends nothing,
// costs 1.
int PingRateCharge(const QueryParams& params);

}  // namespace orvelta
