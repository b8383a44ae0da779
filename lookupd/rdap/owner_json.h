// The /owner endpoint's answer, one JSON object (version 1):
//   {"version":1, "query":"<addr>", "source":"rdap"|"whois",
//    "asked":"<URL or whois host>", "registry":"<registry name>",
//    "block":{"start":"…","end":"…","cidrs":["…/…"]}, "handle":"…", "name":"…",
//    "holder":"…", "country":"ZA", "abuse_email":"…", "origin_as":64500|null,
//    "registered":"<ISO 8601>"|null, "last_changed":"<ISO 8601>"|null}
// Text fields are "" when the registry did not say them; dates are as the registry wrote
// them. An error is {"version":1, "query":"<addr>", "error":"<plain words>"} with HTTP
// 400 (no address), 404 (no registry holds it), 429 (Retry-After) or 502 (no registry
// could be read).
#pragma once

#include <string>

#include "registry/whois_owner.h"

namespace orvelta {

inline constexpr int kOwnerJsonVersion = 1;

struct OwnerRecord {
  std::string source;  // "rdap" or "whois"
  std::string asked;
  std::string handle;
  WhoisOwner owner;
};

std::string OwnerJson(const std::string& query, const OwnerRecord& record);
std::string OwnerErrorJson(const std::string& query, const std::string& error);

}  // namespace orvelta
