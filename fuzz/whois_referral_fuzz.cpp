// The whois referral rules and the server list parsers over any text: no fault, and a
// referral found is never empty and never carries a port or a scheme.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lookupd/whois/whois_reply.h"
#include "lookupd/whois/whois_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto referral = orvelta::FindReferral(text)) {
    if (referral->empty() || referral->starts_with("whois://")) std::abort();
  }
  if (auto onward = orvelta::FindRegistryReferral(text)) {
    if (auto name = orvelta::WhoisReferralName(*onward)) {
      if (name->empty() || name->find_first_of(":/") != std::string::npos) std::abort();
    }
  }
  orvelta::SaysNoRecord(text);
  if (auto server = orvelta::ParseWhoisServer(text)) {
    orvelta::WhoisQueryLine(*server, "198.51.100.7");
    orvelta::DescribeWhoisServer(*server);
  }
  orvelta::ParseWhoisServerList(text);
  return 0;
}
