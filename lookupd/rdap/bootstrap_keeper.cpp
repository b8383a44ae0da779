/*
 * Holds the RDAP bootstrap in use behind a mutex and replaces it whole. LoadFolder and Refresh
 * each build a new RdapBootstrap from the three files and install it with Use only when the
 * address files read; Refresh also writes a good set to state_dir_. Current hands out a
 * shared_ptr, so a copy already in use is not changed by a replacement.
 */
#include "lookupd/rdap/bootstrap_keeper.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>

namespace orvelta {
namespace {

// The order is relied on: KindOf treats index 2, asn.json, as the AS-number file and the rest as
// address files.
constexpr std::array<const char*, 3> kFiles = {"ipv4.json", "ipv6.json", "asn.json"};

RdapBootstrap::Kind KindOf(std::size_t index) {
  return index == 2 ? RdapBootstrap::Kind::kAsNumbers : RdapBootstrap::Kind::kAddresses;
}

std::optional<std::string> ReadCapped(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // Reads at most cap + 1 bytes, so a file past the cap arrives one byte over it rather than
  // whole.
  std::string text(kRdapBootstrapCap + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

void WriteReplacing(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    // On a failed write the rename is skipped, so the file at path stays as it was.
    if (!file.flush()) return;
  }
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

struct BootstrapKeeper::Fetched {
  std::array<std::optional<std::string>, 3> files;
  std::atomic<std::size_t> pending{kFiles.size()};
  std::function<void(bool)> done;
};

bool BootstrapKeeper::LoadFolder(const std::string& dir) {
  auto bootstrap = std::make_shared<RdapBootstrap>();
  bool any = false;
  for (std::size_t i = 0; i < kFiles.size(); ++i) {
    auto text = ReadCapped(dir + "/" + kFiles[i]);
    const bool read = text && bootstrap->Read(*text, KindOf(i));
    if (KindOf(i) == RdapBootstrap::Kind::kAddresses) any = any || read;
  }
  if (!any) return false;
  Use(std::move(bootstrap));
  return true;
}

void BootstrapKeeper::Refresh(RdapFetcher& fetcher, const RdapUrl& source,
                              std::function<void(bool)> done) {
  auto fetched = std::make_shared<Fetched>();
  fetched->done = std::move(done);
  for (std::size_t i = 0; i < kFiles.size(); ++i) {
    RdapUrl url = source;
    if (url.path.empty() || url.path.back() != '/') url.path += '/';
    url.path += kFiles[i];
    // self keeps the keeper alive until the replies end.
    fetcher.Fetch(url, [self = shared_from_this(), fetched, i](RdapReply reply) {
      if (reply.status == RdapReply::Status::kAnswered && reply.http_status == 200) {
        fetched->files[i] = std::move(reply.body);
      }
      // The three answers may end on different I/O threads; the last one reads them all.
      if (fetched->pending.fetch_sub(1) != 1) return;
      // fetch_sub returns the count before the decrement, so only the callback that took it from 1
      // to 0 gets here, after the other files are stored.
      auto bootstrap = std::make_shared<RdapBootstrap>();
      bool good = true;
      for (std::size_t j = 0; j < kFiles.size(); ++j) {
        const bool read = fetched->files[j] && bootstrap->Read(*fetched->files[j], KindOf(j));
        // The AS file serves no /owner question; its loss does not hold back the others.
        if (!read && KindOf(j) == RdapBootstrap::Kind::kAddresses) good = false;
      }
      if (good) {
        self->Use(std::move(bootstrap));
        for (std::size_t j = 0; !self->state_dir_.empty() && j < kFiles.size(); ++j) {
          if (fetched->files[j]) {
            WriteReplacing(self->state_dir_ + "/" + kFiles[j], *fetched->files[j]);
          }
        }
      }
      // done runs once per Refresh, with false when either address file was missing or did not
      // read.
      fetched->done(good);
    });
  }
}

std::shared_ptr<const RdapBootstrap> BootstrapKeeper::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void BootstrapKeeper::Use(std::shared_ptr<const RdapBootstrap> bootstrap) {
  std::lock_guard lock(mutex_);
  current_ = std::move(bootstrap);
}

}  // namespace orvelta
