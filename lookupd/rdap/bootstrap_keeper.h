// The RDAP bootstrap the service uses, and how it stays current: read at start from a
// folder (local files, or the last good copy kept in the state directory), then, when a
// source is set, fetched anew (ipv4.json, ipv6.json, asn.json under it; IANA's by
// default) at start and every day. A fetch counts only when the address files all read
// as bootstrap files; the copy in use stays until then, and each good fetch is written
// to the state directory (each file through a temporary name, so that a crash never
// leaves half a file) to be read at the next start.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lookupd/rdap/rdap_fetcher.h"
#include "registry/rdap_bootstrap.h"

namespace orvelta {

inline constexpr char kIanaRdapBootstrap[] = "https://data.iana.org/rdap/";

class BootstrapKeeper : public std::enable_shared_from_this<BootstrapKeeper> {
 public:
  // `state_dir`: where good fetches are written; empty keeps them in memory only.
  explicit BootstrapKeeper(std::string state_dir) : state_dir_(std::move(state_dir)) {}

  // Reads ipv4.json, ipv6.json and asn.json from `dir`; false when no address file
  // there reads (nothing changes then).
  bool LoadFolder(const std::string& dir);

  // Fetches the three files under `source` with `fetcher`; `done(true)` once a good set
  // is in use. The keeper must be held by a shared_ptr.
  void Refresh(RdapFetcher& fetcher, const RdapUrl& source, std::function<void(bool)> done);

  // The bootstrap in use; null before any good one.
  std::shared_ptr<const RdapBootstrap> Current() const;

 private:
  struct Fetched;
  void Use(std::shared_ptr<const RdapBootstrap> bootstrap);

  std::string state_dir_;
  mutable std::mutex mutex_;
  std::shared_ptr<const RdapBootstrap> current_;
};

}  // namespace orvelta
