// Which registries serve an address, from IANA's RDAP bootstrap files (RFC 9224): each
// file is {"services": [[[entries...], [base URLs...]], ...]}, the entries being
// prefixes in ipv4.json and ipv6.json ("137.0.0.0/8", "2001:4200::/23") and numbers or
// ranges in asn.json ("36864-37887"). An address is served by the entry with the longest
// prefix that holds it.
//
// Only https base URLs are kept (RFC 9224 lets a file name plain http too; an answer
// over it could be changed on its way). The files are read up to kRdapBootstrapCap
// bytes and kRdapBootstrapEntryLimit entries; an unreadable file gives nullopt and the
// copy already held stays in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/address_block.h"
#include "registry/rdap_url.h"

namespace orvelta {

// IANA's files are 10 to 100 KiB; ten times that is room to grow.
inline constexpr std::size_t kRdapBootstrapCap = 2 * 1024 * 1024;
inline constexpr std::size_t kRdapBootstrapEntryLimit = 100'000;

class RdapBootstrap {
 public:
  enum class Kind { kAddresses, kAsNumbers };

  // Adds the services of one file (ipv4.json and ipv6.json read into one bootstrap);
  // false, with nothing added, when the file is not a bootstrap file of that kind.
  bool Read(std::string_view file, Kind kind);

  // The base URLs of the registry serving `address` (longest prefix), or none.
  std::vector<RdapUrl> ServersFor(const BlockAddress& address) const;
  std::vector<RdapUrl> ServersForAs(std::uint32_t as_number) const;

  // True when some entry names a base URL on this scheme, host and port: the only
  // places a redirect may lead.
  bool NamesServer(const RdapUrl& url) const;

  bool Empty() const { return prefixes_.empty() && as_ranges_.empty(); }

 private:
  struct PrefixEntry {
    AddressRange range;
    int length = 0;
    std::size_t service = 0;
  };
  struct AsEntry {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::size_t service = 0;
  };
  std::vector<std::vector<RdapUrl>> services_;
  std::vector<PrefixEntry> prefixes_;
  std::vector<AsEntry> as_ranges_;
};

}  // namespace orvelta
