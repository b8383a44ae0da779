// The ICMP decoders over any bytes, in both receive forms: no read past the end, and an
// answer only ever for the probe and destination asked about.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "probes/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  // The first eight bytes choose the probe and the destination; the rest is the packet.
  const orvelta::EchoIdentity probe{static_cast<std::uint16_t>(data[0] << 8 | data[1]),
                                    static_cast<std::uint16_t>(data[2] << 8 | data[3])};
  std::uint32_t destination = 0;
  __builtin_memcpy(&destination, data + 4, sizeof destination);
  const std::span<const std::uint8_t> packet(data + 8, size - 8);

  orvelta::ReadEchoRequest(packet);
  orvelta::DecodeIcmpMessage(packet, probe);
  if (auto answer = orvelta::DecodeIpPacket(packet, probe, destination)) {
    if (answer->kind == orvelta::IcmpAnswerKind::kEchoReply && answer->sender != destination) {
      std::abort();
    }
  }
  return 0;
}
