/*
 * Turns a host name into the addresses a report checks, through a query that can be swapped out
 * and defaults to getaddrinfo. SystemNameQuery asks the resolver and maps its error codes onto
 * ResolverReply failures. ResolveHostName keeps only the family asked for, drops repeats, stops at
 * kMostAddressesPerName and turns an empty result into the reason a report shows.
 */
#include "cli/host_name_addresses.h"

#include <algorithm>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "probes/socket_address.h"

namespace orvelta::cli {
namespace {

int SocketFamily(NameFamily family) {
  switch (family) {
    case NameFamily::kIpv4Only:
      return AF_INET;
    case NameFamily::kIpv6Only:
      return AF_INET6;
    case NameFamily::kAny:
      break;
  }
  // kAny falls through to AF_UNSPEC, so getaddrinfo may answer with both families.
  return AF_UNSPEC;
}

ResolverReply::Failure FailureOf(int status) {
  switch (status) {
    case EAI_NONAME:
      return ResolverReply::Failure::kNoSuchName;
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    case EAI_NODATA:  // the name exists, with no address records
      return ResolverReply::Failure::kNoAddress;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:  // the name exists, with no address of the family asked
      return ResolverReply::Failure::kNoAddress;
#endif
    case EAI_AGAIN:
      return ResolverReply::Failure::kTimedOut;
    case EAI_FAIL:
      return ResolverReply::Failure::kServerFailure;
    default:
      return ResolverReply::Failure::kOther;
  }
}

std::string Describe(ResolverReply::Failure failure, NameFamily family) {
  switch (failure) {
    case ResolverReply::Failure::kNoSuchName:
      return "no such name";
    case ResolverReply::Failure::kNoAddress:
    // kNone arrives here when the resolver succeeded but nothing was kept, for example only IPv6
    // answers under -4, so it reads as no address of that family.
    case ResolverReply::Failure::kNone:
      if (family == NameFamily::kIpv4Only) return "no IPv4 address for this name";
      if (family == NameFamily::kIpv6Only) return "no IPv6 address for this name";
      return "no address for this name";
    case ResolverReply::Failure::kTimedOut:
      return "no answer in time from the name server";
    case ResolverReply::Failure::kServerFailure:
      return "a name server failure";
    case ResolverReply::Failure::kOther:
      break;
  }
  return "a resolver failure";
}

}  // namespace

ResolverReply SystemNameQuery(const std::string& name, NameFamily family) {
  addrinfo hints{};
  hints.ai_family = SocketFamily(family);
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address, not one per socket type
#ifdef AI_IDN
  hints.ai_flags |= AI_IDN;
#endif
  addrinfo* list = nullptr;
  const int status = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  // A failed call leaves `list` unfilled, so there is nothing for freeaddrinfo.
  if (status != 0) return {.addresses = {}, .failure = FailureOf(status)};
  ResolverReply reply;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (auto address =
            FromSocketAddress(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen))) {
      reply.addresses.push_back(std::move(*address));
    }
  }
  freeaddrinfo(list);
  return reply;
}

HostNameAddresses ResolveHostName(const std::string& name, NameFamily family,
                                  const NameQuery& query) {
  const ResolverReply reply = query(name, family);
  HostNameAddresses result;
  for (const IpAddress& address : reply.addresses) {
    // Under kIpv6Only the comparison is false == IsIpv4(), so an IPv4 answer is skipped.
    const bool wanted =
        family == NameFamily::kAny || (family == NameFamily::kIpv4Only) == address.IsIpv4();
    // A linear search is enough: the list never grows past kMostAddressesPerName.
    const bool seen = std::find(result.addresses.begin(), result.addresses.end(), address) !=
                      result.addresses.end();
    if (!wanted || seen) continue;
    result.addresses.push_back(address);
    if (result.addresses.size() == kMostAddressesPerName) break;
  }
  if (result.addresses.empty()) {
    // reply.failure is read only when no address was kept.
    result.failure = Describe(reply.failure, family);
  }
  return result;
}

}  // namespace orvelta::cli
