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
#include <vector>

#include "probes/icmp_system_calls.h"

namespace orvelta {

// The program for echo identifier `identifier` (host byte order). It reads packets as a
// raw socket receives them: the IPv4 header (of any length) first.
std::vector<sock_filter> EchoAnswerFilterProgram(std::uint16_t identifier);

// Attaches the program to `fd`; false (errno set) when the kernel refuses it.
bool AttachEchoAnswerFilter(IcmpSystemCalls& calls, int fd, std::uint16_t identifier);

}  // namespace orvelta
