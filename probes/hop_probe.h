// One probe of a trace: send an echo request with the options' TTL and, when exactly
// one reply comes, record its sender and write its hop line.
#pragma once

#include <cstdint>
#include <string>

#include "probes/echo_prober.h"
#include "probes/probe_board.h"
#include "wire/service_contract.h"

namespace orvelta {

// Answers 0 when the probe got exactly one reply and 1 otherwise. On an answer,
// `host_text` becomes the sender's dotted address and its hop line is appended;
// otherwise nothing changes. `size` is the payload length in bytes (a negative size
// sends an empty payload).
std::int16_t SendHopProbe(EchoProber& prober, std::uint32_t destination, std::int32_t size,
                          std::string& host_text, EchoReply& reply, EchoOptions& options,
                          ProbeBoard& board);

}  // namespace orvelta
