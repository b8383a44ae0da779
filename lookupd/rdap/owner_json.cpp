/*
 * Builds the /owner endpoint's JSON text, either from an OwnerRecord or from an error message, and
 * tags both with kOwnerJsonVersion and the query. Empty registry dates become null, and an origin
 * AS is kept only as a number. Both outputs pass through Dump, so each is compact JSON ending in a
 * newline.
 */
#include "lookupd/rdap/owner_json.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace orvelta {
namespace {

using Json = nlohmann::json;

// An empty date means the registry gave none, so it becomes JSON null instead of "".
Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

Json AsNumberOrNull(const std::string& origin) {
  // Only "AS" followed by text that parses wholly as a uint32 gives a number: "AS64500" gives
  // 64500, while "AS", "as64500", "AS64500x" and values past 2^32-1 give null.
  if (origin.size() < 3 || origin.compare(0, 2, "AS") != 0) return nullptr;
  std::uint32_t number = 0;
  const char* end = origin.data() + origin.size();
  const auto [stop, error] = std::from_chars(origin.data() + 2, end, number);
  if (error != std::errc{} || stop != end) return nullptr;
  return number;
}

// Peer text may hold bytes that are not UTF-8 only before PeerText; replace keeps the
// dump from throwing whatever reaches it.
std::string Dump(const Json& json) {
  // Indent -1 gives one line with no spaces between tokens, and ensure_ascii false leaves UTF-8 as
  // it is.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string OwnerJson(const std::string& query, const OwnerRecord& record) {
  const WhoisOwner& owner = record.owner;
  Json block = Json::object();
  // Without a known block, "block" is still sent, as an empty object.
  if (owner.block) {
    block["start"] = owner.block->first;
    block["end"] = owner.block->last;
    block["cidrs"] = owner.block->prefixes;
  }
  Json answer = {{"version", kOwnerJsonVersion},
                 {"query", query},
                 {"source", record.source},
                 {"asked", record.asked},
                 {"registry", owner.registry},
                 {"block", block},
                 {"handle", record.handle},
                 {"name", owner.network_name},
                 {"holder", owner.organisation},
                 {"country", owner.country},
                 {"abuse_email", owner.abuse_email},
                 {"origin_as", AsNumberOrNull(owner.origin_as)},
                 {"registered", TextOrNull(owner.registered)},
                 {"last_changed", TextOrNull(owner.last_changed)}};
  return Dump(answer);
}

std::string OwnerErrorJson(const std::string& query, const std::string& error) {
  return Dump(Json{{"version", kOwnerJsonVersion}, {"query", query}, {"error", error}});
}

}  // namespace orvelta
