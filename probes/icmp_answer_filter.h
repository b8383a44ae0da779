// A classic BPF program for the raw ICMP socket that lets through only answers to our
// own probes, so the kernel drops everyone else's ICMP before it reaches our queue.
//
// A raw ICMP socket receives every ICMP packet the host gets. Under a flood (another
// program's pings, a busy router) our one answer would wait behind thousands of others
// or be dropped when the queue is full. The program passes:
//   - an echo reply whose identifier is ours;
//   - a Time Exceeded or Destination Unreachable that quotes an echo request with
//     our identifier.
// Everything else is dropped in the kernel. The decoder still checks the sequence
// and the destination of whatever passes: the filter only thins the queue.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <span>
#include <vector>

#include "probes/icmp_system_calls.h"

namespace orvelta {

// The program for echo identifier `identifier` (host byte order). It reads packets as a
// raw socket receives them: the IPv4 header (of any length) first.
std::vector<sock_filter> EchoAnswerFilterProgram(std::uint16_t identifier);

// Attaches the program to `fd`; false (errno set) when the kernel refuses it.
bool AttachEchoAnswerFilter(IcmpSystemCalls& calls, int fd, std::uint16_t identifier);

// As above for a socket whose echoes carry any of `identifiers` (at most
// kMostFilteredIdentifiers): the program for a raw IPv4 socket, and the one for a raw
// ICMPv6 socket, which sees the ICMPv6 message without its IP header, and whose errors
// quote a fixed 40-byte IPv6 header. Both pass errors only when their quote reaches the
// identifier.
inline constexpr std::size_t kMostFilteredIdentifiers = 32;
std::vector<sock_filter> EchoAnswerFilterProgram(std::span<const std::uint16_t> identifiers);
std::vector<sock_filter> Echo6AnswerFilterProgram(std::span<const std::uint16_t> identifiers);
bool AttachFilterProgram(IcmpSystemCalls& calls, int fd, std::vector<sock_filter> program);

}  // namespace orvelta
