#include "probes/reverse_lookup.h"

#include "probes/address_text.h"

namespace orvelta {
namespace {
constexpr char kStartFailedText[] = "Sockets failed to initialize.";
}  // namespace

std::string LookUpHostName(std::string address_text, Resolver& resolver, SocketsPlatform& sockets,
                           ProbeBoard& board) {
  SocketsSession session(sockets, board);
  if (!session.Started()) {
    board.ShowNotice(Notice{kStartFailedText});
    return {};
  }
  const std::uint32_t address = InetAddr(address_text);
  if (address == kAddressNone) return {};

  std::string answer;
  const std::optional<std::string> name = resolver.OfficialName(address);
  // The name is measured up to its first zero byte, as the system hands it over.
  if (name.has_value() && !name->empty() && name->front() != '\0') {
    answer = AnsiPtrToText(name->c_str());
    board.Yield();
  }
  return answer;  // the session releases the library after the answer is formed
}

}  // namespace orvelta
