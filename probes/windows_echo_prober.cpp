#include "probes/windows_echo_prober.h"

#include <netioapi.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace orvelta {
namespace {

// Room the system wants beyond the reply itself: the 8 bytes of an ICMP error, and the
// status block IcmpSendEcho2 keeps at the end of the buffer.
constexpr std::size_t kReplySlack = 8 + 64;

class SystemIcmpApi final : public IcmpApi {
 public:
  HANDLE IcmpCreateFile() override { return ::IcmpCreateFile(); }
  BOOL IcmpCloseHandle(HANDLE handle) override { return ::IcmpCloseHandle(handle); }
  DWORD IcmpSendEcho2(HANDLE handle, IPAddr destination, LPVOID request_data, WORD request_size,
                      PIP_OPTION_INFORMATION options, LPVOID reply_buffer, DWORD reply_size,
                      DWORD timeout_ms) override {
    return ::IcmpSendEcho2(handle, nullptr, nullptr, nullptr, destination, request_data,
                           request_size, options, reply_buffer, reply_size, timeout_ms);
  }
  HANDLE Icmp6CreateFile() override { return ::Icmp6CreateFile(); }
  DWORD Icmp6SendEcho2(HANDLE handle, sockaddr_in6* destination, LPVOID request_data,
                       WORD request_size, PIP_OPTION_INFORMATION options, LPVOID reply_buffer,
                       DWORD reply_size, DWORD timeout_ms) override {
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;  // the unspecified address: the system picks
    return ::Icmp6SendEcho2(handle, nullptr, nullptr, nullptr, &source, destination, request_data,
                            request_size, options, reply_buffer, reply_size, timeout_ms);
  }
  DWORD GetLastError() override { return ::GetLastError(); }
};

// Statuses of a reply sent by a router on the way rather than by the destination.
bool IsRouterStatus(IP_STATUS status) {
  switch (status) {
    case IP_TTL_EXPIRED_TRANSIT:
    case IP_TTL_EXPIRED_REASSEM:
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_PROT_UNREACHABLE:
    case IP_DEST_PORT_UNREACHABLE:
    // IPv6's own: the generic Destination Unreachable and Time Exceeded, and a
    // destination beyond the source's scope.
    case IP_DEST_UNREACHABLE:
    case IP_TIME_EXCEEDED:
    case IP_DEST_SCOPE_MISMATCH:
      return true;
    default:
      return false;
  }
}

}  // namespace

IcmpApi& RealIcmpApi() {
  static SystemIcmpApi api;
  return api;
}

// The wait in ms the API takes, from a duration.
static DWORD WaitMs(std::chrono::milliseconds timeout) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
      timeout.count(), 0, std::numeric_limits<DWORD>::max()));
}

WindowsEchoProber::WindowsEchoProber(HANDLE handle, IcmpApi& api, AddressFamily family)
    : handle_(handle), api_(api), family_(family) {}

WindowsEchoProber::~WindowsEchoProber() { api_.IcmpCloseHandle(handle_); }

int WindowsEchoProber::SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                                const EchoOptions& options, EchoReply& reply,
                                std::chrono::milliseconds timeout) {
  if (family_ != AddressFamily::kIpv4) return 0;
  if (payload.size() > std::numeric_limits<WORD>::max()) return 0;
  // A fresh, zeroed buffer each time: a reply left from an earlier probe must never be
  // read as this one's.
  buffer_.assign(sizeof(ICMP_ECHO_REPLY) + payload.size() + kReplySlack, 0);
  std::vector<std::uint8_t> request(payload.begin(), payload.end());
  IP_OPTION_INFORMATION ip_options{};
  ip_options.Ttl = options.ttl;
  ip_options.Tos = options.type_of_service;
  ip_options.Flags = options.flags;
  const DWORD wait_ms = WaitMs(timeout);

  DWORD count = api_.IcmpSendEcho2(handle_, destination, request.empty() ? nullptr : request.data(),
                                   static_cast<WORD>(request.size()), &ip_options, buffer_.data(),
                                   static_cast<DWORD>(buffer_.size()), wait_ms);
  const auto* answer = reinterpret_cast<const ICMP_ECHO_REPLY*>(buffer_.data());
  if (count == 0) {
    // Some versions of the API answer a router's error with 0 and its status as the last
    // error, the reply still filled in; that reply is an answer all the same.
    const DWORD error = api_.GetLastError();
    if (!IsRouterStatus(error) || answer->Status != error || answer->Address == 0) return 0;
    count = 1;
  }

  reply.address = answer->Address;
  reply.status = answer->Status;
  reply.round_trip_ms = static_cast<std::int32_t>(
      std::min<ULONG>(answer->RoundTripTime, std::numeric_limits<std::int32_t>::max()));
  reply.options.ttl = answer->Options.Ttl;
  reply.options.type_of_service = answer->Options.Tos;
  reply.options.flags = answer->Options.Flags;
  reply.options.options_size = answer->Options.OptionsSize;
  reply.options.options_data = 0;
  // The echoed data sits inside our buffer; anything pointing elsewhere is not copied.
  const auto* data = static_cast<const std::uint8_t*>(answer->Data);
  const std::uint8_t* buffer_end = buffer_.data() + buffer_.size();
  std::size_t data_size = answer->DataSize;
  if (data == nullptr || data < buffer_.data() || data > buffer_end ||
      data_size > static_cast<std::size_t>(buffer_end - data)) {
    data_size = 0;
  }
  data_size = std::min(data_size, reply.data.size());
  if (data_size > 0) std::memcpy(reply.data.data(), data, data_size);
  reply.data_size = static_cast<std::uint16_t>(data_size);
  reply.data_offset = 0;
  return static_cast<int>(count);
}

int WindowsEchoProber::SendEchoTo(const IpAddress& destination,
                                  std::span<const std::uint8_t> payload, const EchoOptions& options,
                                  EchoReply& reply, IpAddress& sender,
                                  std::chrono::milliseconds timeout) {
  if (destination.Family() != family_) return 0;
  if (destination.IsIpv4())
    return EchoProber::SendEchoTo(destination, payload, options, reply, sender, timeout);
  if (payload.size() > std::numeric_limits<WORD>::max()) return 0;
  // A fresh, zeroed buffer each time, as for IPv4.
  buffer_.assign(sizeof(Icmp6EchoReplyHead) + payload.size() + kReplySlack, 0);
  std::vector<std::uint8_t> request(payload.begin(), payload.end());
  IP_OPTION_INFORMATION ip_options{};
  ip_options.Ttl = options.ttl;
  ip_options.Tos = options.type_of_service;
  ip_options.Flags = options.flags;
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  std::memcpy(&target.sin6_addr, destination.Ipv6Value().data(), 16);
  if (!destination.Zone().empty()) {
    // A link-local destination's interface: its index, or the index of its name.
    const std::string& zone = destination.Zone();
    target.sin6_scope_id =
        zone.find_first_not_of("0123456789") == std::string::npos && zone.size() <= 9
            ? static_cast<ULONG>(std::stoul(zone))
            : if_nametoindex(zone.c_str());
  }

  DWORD count = api_.Icmp6SendEcho2(handle_, &target, request.empty() ? nullptr : request.data(),
                                    static_cast<WORD>(request.size()), &ip_options, buffer_.data(),
                                    static_cast<DWORD>(buffer_.size()), WaitMs(timeout));
  Icmp6EchoReplyHead answer{};
  std::memcpy(&answer, buffer_.data(), sizeof answer);
  Ipv6Bytes from{};
  std::memcpy(from.data(), answer.sender, from.size());
  if (count == 0) {
    // As for IPv4: a router's error may come as a failed call with the reply filled in.
    const DWORD error = api_.GetLastError();
    if (!IsRouterStatus(error) || answer.status != error || from == Ipv6Bytes{}) return 0;
    count = 1;
  }

  sender = IpAddress::Ipv6(from);
  reply.address = 0;
  reply.status = answer.status;
  reply.round_trip_ms = static_cast<std::int32_t>(
      std::min<ULONG>(answer.round_trip_ms, std::numeric_limits<std::int32_t>::max()));
  reply.options = options;
  // Only an echo reply carries our data back, right after the head; it has no size of
  // its own, so it is as long as what was sent.
  const std::size_t data_size =
      answer.status == IP_SUCCESS ? std::min(payload.size(), reply.data.size()) : 0;
  if (data_size > 0)
    std::memcpy(reply.data.data(), buffer_.data() + sizeof(Icmp6EchoReplyHead), data_size);
  reply.data_size = static_cast<std::uint16_t>(data_size);
  reply.data_offset = 0;
  return static_cast<int>(count);
}

std::unique_ptr<EchoProber> WindowsEchoProberSource::OpenProberFor(AddressFamily family) {
  if (family == AddressFamily::kIpv4) return OpenProber();
  HANDLE handle = api_.Icmp6CreateFile();
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  return std::make_unique<WindowsEchoProber>(handle, api_, AddressFamily::kIpv6);
}

std::unique_ptr<EchoProber> WindowsEchoProberSource::OpenProber() {
  HANDLE handle = api_.IcmpCreateFile();
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  return std::make_unique<WindowsEchoProber>(handle, api_);
}

}  // namespace orvelta
