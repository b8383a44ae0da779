#include "lookupd/ping/ping_service.h"

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lookupd/escaped_text.h"
#include "lookupd/ping/checked_address.h"
#include "lookupd/ping/public_address_filter.h"
#include "probes/address_text.h"
#include "probes/icmp_packet.h"
#include "wire/service_contract.h"

namespace orvelta {
std::string PingHeading(const std::string& address_text, int size) {
  // The text is the request's own, shown back to whoever reads the page: a terminal or a
  // text field must get no control bytes from it. An address that can be pinged is
  // printable ASCII, so its heading reads as it always has.
  return "Pinging " + EscapedText(address_text) + " with " + std::to_string(size) +
         " bytes of data:\n";
}

std::string EchoLine(IcmpAnswerKind kind, const std::string& sender, int round_trip_ms, int ttl,
                     int size) {
  // A router's report about the echo is not the destination's answer, so its line holds
  // "Timed out" as a silence would: the app passes any ping page without that text, and
  // an unreachable address must not pass.
  const std::string report_prefix = std::string(kTimedOutWord) + ". Report from " + sender + ": ";
  switch (kind) {
    case IcmpAnswerKind::kEchoReply:
      break;
    case IcmpAnswerKind::kTimeExceeded:
      return report_prefix + "TTL expired in transit.\n";
    case IcmpAnswerKind::kDestinationUnreachable:
      return report_prefix + "Destination unreachable.\n";
  }
  std::string time =
      round_trip_ms < 1 ? "time<1ms" : "time=" + std::to_string(round_trip_ms) + "ms";
  return "Reply from " + sender + ": bytes=" + std::to_string(size) + " " + time +
         " TTL=" + std::to_string(ttl) + "\n";
}

std::string EchoLine(const EchoReply& reply, int size) {
  const std::string sender = AddressToText(reply.address);
  if (reply.status != kIcmpEchoReply) {
    if (const std::optional<IcmpAnswerKind> kind =
            ErrorKind(static_cast<std::uint8_t>(reply.status));
        kind && reply.status <= 0xFF) {
      return EchoLine(*kind, sender, reply.round_trip_ms, reply.options.ttl, size);
    }
    return std::string(kTimedOutWord) + ". Report from " + sender + ": ICMP type " +
           std::to_string(reply.status) + ".\n";
  }
  return EchoLine(IcmpAnswerKind::kEchoReply, sender, reply.round_trip_ms, reply.options.ttl, size);
}

PingService::PingService(EchoProberSource& probers, PingSettings settings)
    : probers_(probers), settings_(std::move(settings)) {
  if (!settings_.pause) {
    settings_.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  }
}

PingPlan PingService::Plan(const QueryParams& params) const {
  PingPlan plan;
  PingRequestParse parse = ParsePingRequest(params);
  if (!parse.request) {
    plan.answer = ErrorAnswer(kHttpBadRequest, parse.error, "bad-request");
    return plan;
  }
  plan.request = std::move(*parse.request);
  const std::optional<IpAddress>& checked = plan.request.destination;
  plan.heading = PingHeading(plan.request.address, plan.request.size);
  if (!checked) {
    plan.answer = LookupAnswer{kHttpOk, plan.heading + kBadDestinationLine, "bad-destination"};
    return plan;
  }
  // The kernel sends no ICMPv6 to an IPv4-mapped address: its echoes go over IPv4 to the
  // address it carries, which answers from that address. So that address is what a
  // public service judges: the mapped form of a public address is pinged, and that of
  // the host's own IPv4 address is refused as that is.
  const IpAddress destination = Ipv4OfMapped(*checked).value_or(*checked);
  if (settings_.public_only && IsRefusedWhenPublic(destination, settings_.is_host_address)) {
    plan.answer = LookupAnswer{kHttpOk, plan.heading + kBadDestinationLine, "bad-destination"};
    return plan;
  }
  // An IPv6 address pinged is shown as the system prints it, as its reply lines are; an
  // IPv4 one passed the strict rule, so its text is that form already.
  if (!checked->IsIpv4()) plan.heading = PingHeading(checked->ToText(), plan.request.size);
  plan.destination = destination;
  return plan;
}

LookupAnswer PingService::Ping(const QueryParams& params) {
  PingPlan plan = Plan(params);
  if (plan.answer) return std::move(*plan.answer);
  const PingRequest& request = plan.request;
  // This prober sends IPv4 only; the service sends IPv6 echoes on its I/O threads.
  if (!plan.destination.IsIpv4()) {
    return ErrorAnswer(kHttpNotImplemented, "IPv6 echoes are not sent by this prober", "no-icmpv6");
  }
  const std::uint32_t destination = NetworkOrder(plan.destination);
  std::string page = std::move(plan.heading);

  std::unique_ptr<EchoProber> prober = probers_.OpenProber();
  if (!prober) {
    return ErrorAnswer(kHttpUnavailable, "no ICMP socket can be opened on this host", "no-icmp");
  }
  const std::vector<std::uint8_t> payload(static_cast<std::size_t>(request.size), kPayloadByte);
  EchoOptions options;
  options.ttl = static_cast<std::uint8_t>(request.ttl);
  bool any_reply = false;
  for (int echo = 0; echo < request.count; ++echo) {
    auto sent_at = std::chrono::steady_clock::now();
    EchoReply reply;
    if (prober->SendEcho(destination, payload, options, reply, request.timeout) == 1) {
      page += EchoLine(reply, request.size);
      any_reply = any_reply || reply.status == kIcmpEchoReply;
    } else {
      page += kTimedOutLine;
    }
    if (echo + 1 < request.count) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - sent_at);
      if (spent < settings_.interval) settings_.pause(settings_.interval - spent);
    }
  }
  return {kHttpOk, std::move(page), any_reply ? "reply" : "no-reply"};
}

}  // namespace orvelta
