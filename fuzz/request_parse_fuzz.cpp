// What a client sends, over any bytes: the HTTP header parser under the service's own
// limits, then the target, query and ping field readers on whatever it accepts, and
// the path the log takes from a refused request. No fault, no unbounded growth.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lookupd/http/lookup_server.h"
#include "lookupd/http/request_target.h"
#include "lookupd/logging/request_log.h"
#include "lookupd/ping/ping_request.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orvelta::PathSeen(bytes);

  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(orvelta::kMaxHeaderBytes));
  parser.body_limit(0);
  boost::beast::error_code error;
  parser.eager(false);
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  const auto& target = parser.get().target();
  if (auto parsed = orvelta::ParseRequestTarget(std::string_view(target.data(), target.size()))) {
    orvelta::ParsePingRequest(parsed->params);
    orvelta::PingRateCharge(parsed->params);
    orvelta::RequestLogEntry entry;
    entry.endpoint = parsed->path;
    if (const std::string* address = orvelta::FirstParam(parsed->params, "addr")) {
      entry.address = *address;
    }
    orvelta::FormatLogLine(entry);
  }
  // The target alone, as a query string reader sees it.
  orvelta::ParseRequestTarget(bytes);
  return 0;
}
