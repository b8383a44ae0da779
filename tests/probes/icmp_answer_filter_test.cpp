// The raw socket's kernel filter, run by the kernel itself: attached to one end of a
// datagram socket pair, it decides which hand-built packets reach the other end.
#include "probes/icmp_answer_filter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "probes/icmp_packet.h"
#include "tests/probes/packet_bytes.h"

namespace orvelta {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::IcmpHeader;

// The two identifiers differ only in the lowest bit, so passing ours and refusing theirs shows the
// whole value is compared.
constexpr std::uint16_t kOurs = 0xBEEF;
constexpr std::uint16_t kTheirs = 0xBEEE;

// An IPv4 header of `words` 32-bit words (5 to 15): options padded with NOPs.
Bytes IpHeaderOfWords(const char* source, const char* target, std::uint8_t words) {
  Bytes header = testing::IpHeader(source, target);
  // The high nibble holds version 4 and the low nibble the header length in words; 9 words, for
  // example, gives 0x49 and a 36-byte header.
  header[0] = static_cast<std::uint8_t>(0x40 | words);
  // Growing to words*4 bytes fills the options with 1, the IPv4 no-operation option; at 5 words
  // the 20-byte header is unchanged.
  header.resize(static_cast<std::size_t>(words) * 4, 1);
  return header;
}

// A router's error of `type` quoting an ICMP header (`quoted_icmp`) sent to 203.0.113.2,
// with both IP headers `outer_words` and `inner_words` long.
Bytes ErrorQuoting(std::uint8_t type, Bytes quoted_icmp, std::uint8_t outer_words = 5,
                   std::uint8_t inner_words = 5) {
  // The outer header runs from the router to us, then comes the ICMP error header with zero
  // identifier and sequence, then our original header to the target, then the quoted ICMP bytes.
  // Changing either header length moves the offset of the quoted identifier.
  return Concat({IpHeaderOfWords("198.51.100.1", "198.51.100.2", outer_words),
                 IcmpHeader(type, 0, 0),
                 IpHeaderOfWords("198.51.100.2", "203.0.113.2", inner_words), quoted_icmp});
}

// An echo reply from the target to us, with sequence 7 and a 32-byte payload of 'a'.
Bytes Reply(std::uint16_t identifier) {
  return Concat({IpHeaderOfWords("203.0.113.2", "198.51.100.2", 5),
                 IcmpHeader(kIcmpEchoReply, identifier, 7), Bytes(32, 'a')});
}

class FilteredPair {
 public:
  FilteredPair() {
    // On failure both descriptors stay -1, so the later Attach fails and the test's ASSERT reports
    // it.
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~FilteredPair() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  FilteredPair(const FilteredPair&) = delete;
  FilteredPair& operator=(const FilteredPair&) = delete;

  bool Attach(std::vector<sock_filter> program) {
    // The filter goes on the receiving end, fds_[1]; packets are written on fds_[0].
    return AttachFilterProgram(RealIcmpSystemCalls(), fds_[1], std::move(program));
  }

  // True when `packet` came through the filter whole.
  bool Passes(const Bytes& packet) {
    // A datagram socket pair keeps each send as one message, so the filter sees the packet exactly
    // as built.
    if (send(fds_[0], packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size()))
      return false;
    // One byte more than the packet, so a whole delivery shows as a size equal to the packet's,
    // not a cut at the buffer's end.
    Bytes received(packet.size() + 1);
    // MSG_DONTWAIT: a packet the filter dropped leaves nothing queued, so recv returns -1 at once
    // instead of blocking.
    const ssize_t size = recv(fds_[1], received.data(), received.size(), MSG_DONTWAIT);
    return size == static_cast<ssize_t>(packet.size()) &&
           std::equal(packet.begin(), packet.end(), received.begin());
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(IcmpAnswerFilterTest, PassesOnlyAnswersToOurOwnProbes) {
  const Bytes our_request = IcmpHeader(kIcmpEchoRequest, kOurs, 7);
  // Five bytes keep only the first byte of the identifier, which takes bytes 4 and 5 of an ICMP
  // header.
  const Bytes our_quote_cut_short = Bytes(our_request.begin(), our_request.begin() + 5);
  struct Case {
    const char* what;
    Bytes packet;
    bool passes;
  };
  // Header lengths of 6 and 9, 5 and 15, and 15 and 5 words reach the 60-byte maximum on either
  // side, so the filter must read each header's own length. A type-5 message and a looped-back
  // request both carry our identifier and still must fail on their type.
  const Case cases[] = {
      {"our echo reply", Reply(kOurs), true},
      {"another program's echo reply", Reply(kTheirs), false},
      {"Time Exceeded quoting our probe", ErrorQuoting(kIcmpTimeExceeded, our_request), true},
      {"Destination Unreachable quoting our probe",
       ErrorQuoting(kIcmpDestinationUnreachable, our_request), true},
      {"both IP headers carry options", ErrorQuoting(kIcmpTimeExceeded, our_request, 6, 9), true},
      {"the quoted header alone carries options",
       ErrorQuoting(kIcmpTimeExceeded, our_request, 5, 15), true},
      {"the outer header alone carries options",
       ErrorQuoting(kIcmpTimeExceeded, our_request, 15, 5), true},
      {"Time Exceeded quoting another identifier",
       ErrorQuoting(kIcmpTimeExceeded, IcmpHeader(kIcmpEchoRequest, kTheirs, 7)), false},
      {"an error quoting an echo reply with our identifier",
       ErrorQuoting(kIcmpTimeExceeded, IcmpHeader(kIcmpEchoReply, kOurs, 7)), false},
      {"a redirect quoting our probe", ErrorQuoting(5, our_request), false},
      {"our own echo request, looped back",
       Concat({testing::IpHeader("127.0.0.1", "127.0.0.1"), our_request}), false},
      {"a quote cut before the identifier", ErrorQuoting(kIcmpTimeExceeded, our_quote_cut_short),
       false},
      {"an IP header and nothing else", testing::IpHeader("203.0.113.2", "198.51.100.2"), false},
  };

  // One identifier, and a set holding ours among others (first, middle and last place).
  const std::uint16_t sets[][3] = {{kOurs, 1, 2}, {1, kOurs, 2}, {1, 2, kOurs}};
  // The first program is built for a single identifier, and the rest take a set with ours in each
  // position. Every case must get the same verdict under all four programs.
  std::vector<std::vector<sock_filter>> programs{EchoAnswerFilterProgram(kOurs)};
  for (const auto& set : sets) programs.push_back(EchoAnswerFilterProgram(std::span(set)));
  for (std::size_t p = 0; p < programs.size(); ++p) {
    // A fresh pair for each program, so no packet queued under one program is read under the next.
    FilteredPair pair;
    ASSERT_TRUE(pair.Attach(programs[p])) << "SO_ATTACH_FILTER refused: errno " << errno;
    for (const Case& c : cases) EXPECT_EQ(pair.Passes(c.packet), c.passes) << c.what << " " << p;
  }
}

// ICMPv6 as a raw ICMPv6 socket's filter sees it: the message without an IP header.
Bytes Icmp6Error(std::uint8_t type, Bytes quoted_icmp) {
  // A 40-byte IPv6 header with only the version byte (0x60) and the next-header byte at offset 6
  // set; the addresses stay zero.
  Bytes ipv6_header(40, 0);
  ipv6_header[0] = 0x60;
  ipv6_header[6] = icmp6::kNextHeader;
  // There is no outer IP header, so the quoted echo header starts at byte 48: 8 bytes of error
  // header plus 40 of IPv6 header.
  return Concat({IcmpHeader(type, 0, 0), ipv6_header, quoted_icmp});
}

TEST(IcmpAnswerFilterTest, PassesOnlyIcmp6AnswersCarryingOneOfOurIdentifiers) {
  // Ours sits in the middle of a set of three identifiers.
  const std::uint16_t ours[] = {0x1111, kOurs, 0x2222};
  const Bytes our_request = IcmpHeader(icmp6::kEchoRequest, kOurs, 7);
  struct Case {
    const char* what;
    Bytes packet;
    bool passes;
  };
  // An echo request and a type-135 message both carry our identifier, yet they fail; only echo
  // replies and the two error types that quote our echo request pass.
  const Case cases[] = {
      {"our echo reply", Concat({IcmpHeader(icmp6::kEchoReply, kOurs, 7), Bytes(32, 'a')}), true},
      {"another's echo reply", Concat({IcmpHeader(icmp6::kEchoReply, kTheirs, 7)}), false},
      {"an echo request to us", IcmpHeader(icmp6::kEchoRequest, kOurs, 7), false},
      {"a neighbour solicitation", IcmpHeader(135, kOurs, 7), false},
      {"Time Exceeded quoting our echo", Icmp6Error(icmp6::kTimeExceeded, our_request), true},
      {"Destination Unreachable quoting our echo",
       Icmp6Error(icmp6::kDestinationUnreachable, our_request), true},
      {"an error quoting another identifier",
       Icmp6Error(icmp6::kTimeExceeded, IcmpHeader(icmp6::kEchoRequest, kTheirs, 7)), false},
      {"an error quoting an echo reply",
       Icmp6Error(icmp6::kTimeExceeded, IcmpHeader(icmp6::kEchoReply, kOurs, 7)), false},
      {"an error cut before the quoted identifier",
       Icmp6Error(icmp6::kTimeExceeded, Bytes(our_request.begin(), our_request.begin() + 5)),
       false},
  };
  FilteredPair pair;
  // A single program covers all cases here, built from the three-identifier set.
  ASSERT_TRUE(pair.Attach(Echo6AnswerFilterProgram(ours))) << "errno " << errno;
  for (const Case& c : cases) EXPECT_EQ(pair.Passes(c.packet), c.passes) << c.what;
}

}  // namespace
}  // namespace orvelta
