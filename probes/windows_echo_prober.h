// ICMP echo probes on Windows, through the ICMP helper API (IcmpCreateFile and
// IcmpSendEcho2 in iphlpapi), behind the EchoProber interface.
//
// The system matches replies to requests itself: one call sends one request with the
// asked TTL and waits, up to its time-out, for the destination's echo reply or a
// router's error about this very request. A reply whose status is
// IP_TTL_EXPIRED_TRANSIT carries the router's address, which is what a trace needs.
// The API's calls go through a seam (IcmpApi) so that tests can play routers' replies,
// which no loopback peer sends.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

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
                              WORD request_size, PIP_OPTION_INFORMATION options, LPVOID reply_buffer,
                              DWORD reply_size, DWORD timeout_ms) = 0;
  virtual DWORD GetLastError() = 0;
};

// The system's own calls.
IcmpApi& RealIcmpApi();

class WindowsEchoProber final : public EchoProber {
 public:
  // Takes over `handle` (from IcmpCreateFile) and closes it when destroyed.
  WindowsEchoProber(HANDLE handle, IcmpApi& api);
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

 private:
  HANDLE handle_;
  IcmpApi& api_;
  std::vector<std::uint8_t> buffer_;
};

class WindowsEchoProberSource final : public EchoProberSource {
 public:
  explicit WindowsEchoProberSource(IcmpApi& api = RealIcmpApi()) : api_(api) {}
  // nullptr when the system gives no ICMP handle.
  std::unique_ptr<EchoProber> OpenProber() override;

 private:
  IcmpApi& api_;
};

}  // namespace orvelta
