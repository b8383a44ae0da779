#include "probes/icmp_answer_filter.h"

#include <sys/socket.h>

#include <algorithm>

#include "probes/icmp_packet.h"

namespace orvelta {
namespace {

// Offsets in bytes, from the start of the ICMP message (the X register holds the IP
// header's length when they are used).
constexpr std::uint32_t kIcmpTypeAt = 0;
constexpr std::uint32_t kIcmpIdentifierAt = 4;
// An error quotes the offending IP header right after its own 8-byte ICMP header.
constexpr std::uint32_t kQuotedIpAt = kIcmpHeaderSize;
// Once X holds both IP headers' lengths, the quoted ICMP header starts 8 bytes on.
constexpr std::uint32_t kQuotedIcmpTypeAt = kIcmpHeaderSize + kIcmpTypeAt;
constexpr std::uint32_t kQuotedIdentifierAt = kIcmpHeaderSize + kIcmpIdentifierAt;

// Whole packet: the return value is how many bytes to keep.
constexpr std::uint32_t kAccept = 0xFFFFFFFFu;
constexpr std::uint32_t kDrop = 0;

constexpr sock_filter Statement(std::uint16_t code, std::uint32_t k) {
  return sock_filter{code, 0, 0, k};
}
// Jump offsets count the instructions skipped after this one.
constexpr sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true,
                           std::uint8_t if_false) {
  return sock_filter{code, if_true, if_false, k};
}

}  // namespace

std::vector<sock_filter> EchoAnswerFilterProgram(std::uint16_t identifier) {
  // The instruction numbers in the comments are the jump targets.
  return {
      // 0: X = the IP header's length, 4 * (first byte & 0xf).
      Statement(BPF_LDX | BPF_B | BPF_MSH, 0),
      // 1: A = ICMP type.
      Statement(BPF_LD | BPF_B | BPF_IND, kIcmpTypeAt),
      // 2: an echo reply goes to 3, anything else to 5.
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpEchoReply, 0, 2),
      // 3-4: an echo reply carrying our identifier is accepted (16), others dropped (17).
      Statement(BPF_LD | BPF_H | BPF_IND, kIcmpIdentifierAt),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, identifier, 11, 12),
      // 5-6: Destination Unreachable or Time Exceeded go on to 7; the rest is dropped.
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpDestinationUnreachable, 1, 0),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpTimeExceeded, 0, 10),
      // 7-11: X += the quoted IP header's length, which varies like the outer one.
      Statement(BPF_LD | BPF_B | BPF_IND, kQuotedIpAt),
      Statement(BPF_ALU | BPF_AND | BPF_K, 0x0F),
      Statement(BPF_ALU | BPF_LSH | BPF_K, 2),
      Statement(BPF_ALU | BPF_ADD | BPF_X, 0),
      Statement(BPF_MISC | BPF_TAX, 0),
      // 12-13: the quoted message must be an echo request...
      Statement(BPF_LD | BPF_B | BPF_IND, kQuotedIcmpTypeAt),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpEchoRequest, 0, 3),
      // 14-15: ...with our identifier. A quote too short to hold it ends the program
      // at the load, which drops the packet.
      Statement(BPF_LD | BPF_H | BPF_IND, kQuotedIdentifierAt),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
      // 16
      Statement(BPF_RET | BPF_K, kAccept),
      // 17
      Statement(BPF_RET | BPF_K, kDrop),
  };
}

namespace {

// The common tail of both set programs: A holds an identifier; accept it when it is one
// of `identifiers`. Each test jumps forward to the accepting return, past the rest.
void AppendIdentifierTest(std::vector<sock_filter>& program,
                          std::span<const std::uint16_t> identifiers) {
  const std::size_t count = std::min(identifiers.size(), kMostFilteredIdentifiers);
  for (std::size_t i = 0; i < count; ++i) {
    // Skips the remaining tests and the dropping return to reach the accepting one.
    const auto to_accept = static_cast<std::uint8_t>(count - 1 - i + 1);
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, identifiers[i], to_accept, 0));
  }
  program.push_back(Statement(BPF_RET | BPF_K, kDrop));
  program.push_back(Statement(BPF_RET | BPF_K, kAccept));
}

}  // namespace

std::vector<sock_filter> EchoAnswerFilterProgram(std::span<const std::uint16_t> identifiers) {
  std::vector<sock_filter> program{
      // 0: X = the IP header's length, 4 * (first byte & 0xf).
      Statement(BPF_LDX | BPF_B | BPF_MSH, 0),
      // 1: A = ICMP type.
      Statement(BPF_LD | BPF_B | BPF_IND, kIcmpTypeAt),
      // 2: an echo reply goes to 3, anything else to 5.
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpEchoReply, 0, 2),
      // 3-4: an echo reply's identifier goes on to the tests from 17.
      Statement(BPF_LD | BPF_H | BPF_IND, kIcmpIdentifierAt),
      Statement(BPF_JMP | BPF_JA, 12),
      // 5-6: Destination Unreachable or Time Exceeded go on to 7; the rest is dropped
      // (16).
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpDestinationUnreachable, 1, 0),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpTimeExceeded, 0, 9),
      // 7-11: X += the quoted IP header's length.
      Statement(BPF_LD | BPF_B | BPF_IND, kQuotedIpAt),
      Statement(BPF_ALU | BPF_AND | BPF_K, 0x0F),
      Statement(BPF_ALU | BPF_LSH | BPF_K, 2),
      Statement(BPF_ALU | BPF_ADD | BPF_X, 0),
      Statement(BPF_MISC | BPF_TAX, 0),
      // 12-13: the quoted message must be an echo request (else 16, drop)...
      Statement(BPF_LD | BPF_B | BPF_IND, kQuotedIcmpTypeAt),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpEchoRequest, 0, 2),
      // 14-15: ...whose identifier goes on to the tests from 17; a quote cut before it ends
      // the program at the load, which drops the packet.
      Statement(BPF_LD | BPF_H | BPF_IND, kQuotedIdentifierAt),
      Statement(BPF_JMP | BPF_JA, 1),
      // 16
      Statement(BPF_RET | BPF_K, kDrop),
  };
  // The ja at 15 lands past this return, on the first identifier test.
  AppendIdentifierTest(program, identifiers);
  return program;
}

std::vector<sock_filter> Echo6AnswerFilterProgram(std::span<const std::uint16_t> identifiers) {
  // A raw ICMPv6 socket's filter sees the ICMPv6 message: no IP header before it.
  constexpr std::uint32_t kQuotedEchoAt = kIcmpHeaderSize + icmp6::kIpv6HeaderSize;
  std::vector<sock_filter> program{
      // 0: A = ICMPv6 type.
      Statement(BPF_LD | BPF_B | BPF_ABS, kIcmpTypeAt),
      // 1: an echo reply goes to 2, anything else to 4.
      Jump(BPF_JMP | BPF_JEQ | BPF_K, icmp6::kEchoReply, 0, 2),
      // 2-3: an echo reply's identifier goes on to the tests from 11.
      Statement(BPF_LD | BPF_H | BPF_ABS, kIcmpIdentifierAt),
      Statement(BPF_JMP | BPF_JA, 7),
      // 4-5: Destination Unreachable or Time Exceeded go on to 6; the rest is dropped (10).
      Jump(BPF_JMP | BPF_JEQ | BPF_K, icmp6::kDestinationUnreachable, 1, 0),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, icmp6::kTimeExceeded, 0, 4),
      // 6-7: the quoted message after our IPv6 header must be an echo request...
      Statement(BPF_LD | BPF_B | BPF_ABS, kQuotedEchoAt + kIcmpTypeAt),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, icmp6::kEchoRequest, 0, 2),
      // 8-9: ...whose identifier goes on to the tests from 11.
      Statement(BPF_LD | BPF_H | BPF_ABS, kQuotedEchoAt + kIcmpIdentifierAt),
      Statement(BPF_JMP | BPF_JA, 1),
      // 10
      Statement(BPF_RET | BPF_K, kDrop),
  };
  AppendIdentifierTest(program, identifiers);
  return program;
}

bool AttachEchoAnswerFilter(IcmpSystemCalls& calls, int fd, std::uint16_t identifier) {
  return AttachFilterProgram(calls, fd, EchoAnswerFilterProgram(identifier));
}

bool AttachFilterProgram(IcmpSystemCalls& calls, int fd, std::vector<sock_filter> program) {
  sock_fprog attached{};
  attached.len = static_cast<unsigned short>(program.size());
  attached.filter = program.data();
  return calls.SetSockOpt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached) == 0;
}

}  // namespace orvelta
