// ICMP echo probes on Windows, through the ICMP helper API (IcmpCreateFile and
// IcmpSendEcho2 in iphlpapi), behind the EchoProber interface.
//
// The system matches replies to requests itself: one call sends one request with the
// asked TTL and waits, up to its time-out, for the destination's echo reply or a
// router's error about this very request. A reply whose status is
// IP_TTL_EXPIRED_TRANSIT carries the router's address, which is what a trace needs.
// The API's calls go through a seam (IcmpApi) so that tests can play routers' replies,
// which no loopback peer sends.
//
// IPv6 goes the same way through Icmp6CreateFile and Icmp6SendEcho2: the TTL is the hop
// limit, and the reply names its sender as an IPv6 address with the system's IPv6
// statuses (IP_HOP_LIMIT_EXCEEDED, IP_DEST_NO_ROUTE, ...).
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <cstdint>
#include <memory>
#include <vector>

#include "probes/echo_prober.h"

namespace orvelta {

class IcmpApi {
 public:
  virtual ~IcmpApi() = default;
  // Each member behaves like the call it is named after.
  virtual HANDLE IcmpCreateFile() = 0;
  virtual BOOL IcmpCloseHandle(HANDLE handle) = 0;
  // IcmpSendEcho2 without event or APC: blocks until a reply or the time-out.
  virtual DWORD IcmpSendEcho2(HANDLE handle, IPAddr destination, LPVOID request_data,
                              WORD request_size, PIP_OPTION_INFORMATION options,
                              LPVOID reply_buffer, DWORD reply_size, DWORD timeout_ms) = 0;
  virtual HANDLE Icmp6CreateFile() = 0;
  // Icmp6SendEcho2 without event or APC, from the source address the system picks.
  virtual DWORD Icmp6SendEcho2(HANDLE handle, sockaddr_in6* destination, LPVOID request_data,
                               WORD request_size, PIP_OPTION_INFORMATION options,
                               LPVOID reply_buffer, DWORD reply_size, DWORD timeout_ms) = 0;
  virtual DWORD GetLastError() = 0;
};

// The head of an IPv6 reply in the reply buffer, laid out as the system writes it: the
// sender packed (26 bytes, no padding), then the status and the round trip in ms. The
// echoed data follows it. Declared here because not every toolchain's headers have it.
#pragma pack(push, 1)
struct Icmp6EchoReplyHead {
  USHORT sender_port;
  ULONG sender_flow_info;
  std::uint8_t sender[16];  // network order
  ULONG sender_scope_id;
  ULONG status;
  ULONG round_trip_ms;
};
#pragma pack(pop)
static_assert(sizeof(Icmp6EchoReplyHead) == 34);

// The system's own calls.
IcmpApi& RealIcmpApi();

class WindowsEchoProber final : public EchoProber {
 public:
  // Takes over `handle` (from IcmpCreateFile, or Icmp6CreateFile for IPv6) and closes it
  // when destroyed.
  WindowsEchoProber(HANDLE handle, IcmpApi& api, AddressFamily family = AddressFamily::kIpv4);
  ~WindowsEchoProber() override;
  WindowsEchoProber(const WindowsEchoProber&) = delete;
  WindowsEchoProber& operator=(const WindowsEchoProber&) = delete;

  // Fills `reply` with the answer's sender (address), its round trip in ms, the
  // system's IP_STATUS (status: IP_SUCCESS for the destination's echo reply,
  // IP_TTL_EXPIRED_TRANSIT for a router on the way, ...), the reply's IP options and
  // the echoed data.
  int SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
               const EchoOptions& options, EchoReply& reply,
               std::chrono::milliseconds timeout) override;
  // IPv4 as SendEcho; IPv6 through Icmp6SendEcho2, with `reply.address` left 0.
  int SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                 const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                 std::chrono::milliseconds timeout) override;

 private:
  HANDLE handle_;
  IcmpApi& api_;
  AddressFamily family_;
  std::vector<std::uint8_t> buffer_;
};

class WindowsEchoProberSource final : public EchoProberSource {
 public:
  explicit WindowsEchoProberSource(IcmpApi& api = RealIcmpApi()) : api_(api) {}
  // nullptr when the system gives no ICMP handle.
  std::unique_ptr<EchoProber> OpenProber() override;
  std::unique_ptr<EchoProber> OpenProberFor(AddressFamily family) override;

 private:
  IcmpApi& api_;
};

}  // namespace orvelta
