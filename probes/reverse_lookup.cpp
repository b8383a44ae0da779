#include "probes/reverse_lookup.h"

#include <optional>

#include "format/ip_address.h"
#include "probes/address_text.h"
#include "text/code_page.h"

namespace orvelta {
namespace {
constexpr char kStartFailedText[] = "Sockets failed to initialize.";
}  // namespace

ResolveError TryAgainError(std::chrono::steady_clock::duration waited) {
  // Half the shortest time-out, for a clock that starts a little late.
  return waited < std::chrono::milliseconds(500) ? ResolveError::kUnreachable
                                                 : ResolveError::kTimedOut;
}

std::string DescribeResolveError(ResolveError error) {
  switch (error) {
    case ResolveError::kNoRecord:
      return "no reverse record";
    case ResolveError::kTimedOut:
      return "no answer in time from the name server";
    case ResolveError::kUnreachable:
      return "no name server could be reached";
    case ResolveError::kServerFailure:
      return "a name server failure";
    case ResolveError::kOther:
      break;
  }
  return "a resolver failure";
}

HostLookup LookUpHostName(std::string address_text, Resolver& resolver, SocketsPlatform& sockets,
                          ProbeSink& sink) {
  SocketsSession session(sockets, sink);
  if (!session.Started()) {
    sink.ShowNotice(Notice{kStartFailedText});
    return {.failure = "the socket library did not start"};
  }
  // The all-ones IPv4 address is the broadcast, never a host with a name.
  const std::optional<IpAddress> address = ParseIpAddress(address_text);
  if (!address || (address->IsIpv4() && address->Ipv4Value() == 0xFFFFFFFFu)) {
    return {.failure = "not an address that can be looked up"};
  }

  // The session releases the library only after the answer below is formed.
  const ResolverAnswer answer = resolver.OfficialName(*address);
  if (!answer.name.has_value()) {
    return {.failure = DescribeResolveError(answer.error) + " for " + address_text};
  }
  // The name is measured up to its first zero byte, as the system hands it over.
  if (answer.name->empty() || answer.name->front() == '\0') {
    return {.failure = "an empty name from the resolver for " + address_text};
  }
  return {.name = AnsiPtrToText(answer.name->c_str())};
}

}  // namespace orvelta
