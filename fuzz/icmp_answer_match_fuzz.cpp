// The shared ICMP readings and the echo match over any bytes, in all four receive forms,
// with a cookie and a destination the input chooses: no read past the end, every span
// read stays inside the message, and a match only ever for a reply from the destination
// that gives the cookie back, or an error whose quote agrees with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "probes/icmp_answer_match.h"

namespace {

using orvelta::ReceivedIcmp;

void Check(const std::optional<ReceivedIcmp>& received, std::span<const std::uint8_t> message,
           const orvelta::SentEcho& sent, bool check_identifier) {
  if (!received) return;
  if (!received->data.empty() &&
      (received->data.data() < message.data() ||
       received->data.data() + received->data.size() > message.data() + message.size()))
    std::abort();
  if (!orvelta::AnswersEcho(*received, sent, check_identifier)) return;
  const std::size_t cookie = std::min(sent.payload_size, orvelta::kEchoCookieSize);
  if (received->identity.sequence != sent.identity.sequence) std::abort();
  if (received->kind == orvelta::IcmpAnswerKind::kEchoReply) {
    if (received->sender != sent.destination || received->data.size() < cookie ||
        !std::equal(sent.cookie.begin(), sent.cookie.begin() + cookie, received->data.begin()))
      std::abort();
  } else {
    const std::size_t quoted = std::min(cookie, received->data.size());
    if (!std::equal(sent.cookie.begin(), sent.cookie.begin() + quoted, received->data.begin()))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 4 bytes of identity, 1 of payload size, 16 of cookie, 16 of destination (IPv6; its
  // first 4 the IPv4 one); the rest is the message.
  constexpr std::size_t kHead = 4 + 1 + 16 + 16;
  if (size < kHead) return 0;
  orvelta::SentEcho sent;
  sent.identity = {static_cast<std::uint16_t>(data[0] << 8 | data[1]),
                   static_cast<std::uint16_t>(data[2] << 8 | data[3])};
  sent.payload_size = data[4];
  std::memcpy(sent.cookie.data(), data + 5, sent.cookie.size());
  orvelta::Ipv6Address six{};
  std::memcpy(six.data(), data + 21, six.size());
  std::uint32_t four = 0;
  std::memcpy(&four, data + 21, sizeof four);
  const std::span<const std::uint8_t> message(data + kHead, size - kHead);

  sent.destination = orvelta::WireAddress::Ipv4(four);
  Check(orvelta::ReadIpv4Packet(message), message, sent, true);
  std::optional<ReceivedIcmp> datagram = orvelta::ReadIcmpMessage(message);
  if (datagram) datagram->sender = sent.destination;  // as from the socket address
  Check(datagram, message, sent, false);
  Check(orvelta::ReadQueuedEcho(message, orvelta::AddressFamily::kIpv4,
                                orvelta::IcmpAnswerKind::kTimeExceeded),
        message, sent, false);

  sent.destination = orvelta::WireAddress::Ipv6(six);
  std::optional<ReceivedIcmp> six_message = orvelta::ReadIcmp6Message(message);
  if (six_message) six_message->sender = sent.destination;
  Check(six_message, message, sent, true);
  Check(orvelta::ReadQueuedEcho(message, orvelta::AddressFamily::kIpv6,
                                orvelta::IcmpAnswerKind::kDestinationUnreachable),
        message, sent, false);
  return 0;
}
