// ICMP echo probes on Linux, behind the EchoProber interface.
//
// A probe sends one echo request with the asked TTL and waits, until its deadline, for
// the one answer that quotes it: the destination's echo reply, or a router's Time
// Exceeded or Destination Unreachable. Everything else on the socket is skipped, and a
// matching answer returns at once.
//
// A prober serves the family of its socket. Over IPv6 the hop limit stands for the TTL
// and the answers are ICMPv6's, reported in the IPv4 numbering (see EchoReply).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "probes/echo_prober.h"
#include "probes/icmp_packet.h"
#include "probes/icmp_socket.h"
#include "probes/icmp_system_calls.h"

namespace orvelta {

class LinuxEchoProber final : public EchoProber {
 public:
  // Where a prober's socket goes when the prober closes, with the sequence its next
  // probe would have carried, so that a socket kept for reuse never repeats a sequence
  // whose late answer may still come.
  using GiveBack = std::function<void(IcmpSocket, std::uint16_t next_sequence)>;

  explicit LinuxEchoProber(IcmpSocket socket, GiveBack give_back = {},
                           std::uint16_t first_sequence = 0);
  ~LinuxEchoProber() override;
  LinuxEchoProber(const LinuxEchoProber&) = delete;
  LinuxEchoProber& operator=(const LinuxEchoProber&) = delete;

  // Fills `reply` with the answer's sender (address), its round trip in ms, its ICMP
  // type (status: 0 echo reply, 11 Time Exceeded, 3 Destination Unreachable) and, for
  // an echo reply, the echoed data.
  int SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
               const EchoOptions& options, EchoReply& reply,
               std::chrono::milliseconds timeout) override;
  int SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                 const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                 std::chrono::milliseconds timeout) override;

  IcmpSocketKind kind() const { return socket_.kind(); }
  AddressFamily family() const { return socket_.family(); }

 private:
  // Where a probe goes: the field of the socket's family is the one that counts.
  struct Target {
    std::uint32_t ipv4 = 0;  // network byte order
    Ipv6Address ipv6{};
    std::uint32_t scope = 0;  // the interface of a link-local IPv6 destination
  };
  struct Answer {
    IcmpAnswer icmp;
    Ipv6Address sender6{};  // who answered, for IPv6 (icmp.sender is IPv4's)
    std::span<const std::uint8_t> echoed_data;
  };

  // Sends one probe to `target` and waits for its answer; on one, fills `reply` and
  // `answer`.
  int Exchange(const Target& target, std::span<const std::uint8_t> payload,
               const EchoOptions& options, EchoReply& reply, Answer& answer,
               std::chrono::milliseconds timeout);
  bool SendRequest(const Target& target, const std::vector<std::uint8_t>& request);
  // Empties the error queue: a pending error would make the next send fail.
  void DrainErrors();
  // One message from the normal queue, or from the error queue; nullopt when it is not
  // this probe's answer to `target` (or nothing was there).
  std::optional<Answer> ReadAnswer(EchoIdentity probe, const Target& target);
  std::optional<Answer> ReadError(EchoIdentity probe, bool& queue_empty);

  IcmpSocket socket_;
  GiveBack give_back_;
  std::uint16_t sequence_ = 0;
  std::vector<std::uint8_t> buffer_;
};

class LinuxEchoProberSource final : public EchoProberSource {
 public:
  explicit LinuxEchoProberSource(
      IcmpSocketPreference preference = IcmpSocketPreference::kDatagramFirst,
      IcmpSystemCalls& calls = RealIcmpSystemCalls())
      : preference_(preference), calls_(calls) {}

  std::unique_ptr<EchoProber> OpenProber() override { return OpenLinuxProber(); }
  std::unique_ptr<EchoProber> OpenProberFor(AddressFamily family) override {
    return OpenLinuxProber(family);
  }
  std::unique_ptr<LinuxEchoProber> OpenLinuxProber(AddressFamily family = AddressFamily::kIpv4);

  // Opens up to `count` sockets of `family` now and keeps them: each prober takes one and
  // gives it back when it closes. For a program about to give up the privilege that
  // opens raw sockets, which it cannot open afterwards. Answers how many were opened.
  int KeepSockets(AddressFamily family, int count);

  // The kind of the socket opened last (either family), nullopt before any (or after a
  // failed open).
  std::optional<IcmpSocketKind> LastOpenedKind() const;

 private:
  static constexpr int kNoneOpened = -1;
  IcmpSocketPreference preference_;
  IcmpSystemCalls& calls_;
  std::atomic<int> last_kind_{kNoneOpened};
  struct Kept {
    IcmpSocket socket;
    std::uint16_t next_sequence = 0;
  };
  // Shared with the probers' give-back, which runs on their threads and may come after the
  // source is gone.
  struct Pool {
    std::mutex lock;
    std::vector<Kept> ipv4;
    std::vector<Kept> ipv6;
    std::vector<Kept>& For(AddressFamily family) {
      return family == AddressFamily::kIpv4 ? ipv4 : ipv6;
    }
  };
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

}  // namespace orvelta
