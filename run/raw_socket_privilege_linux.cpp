/*
 * Reads and clears CAP_NET_RAW in this process's capability sets through libcap. Each public call
 * works on its own copy of the state from cap_get_proc, held by ProcessCapabilities, which frees
 * it on every return. The drop clears the capability in that copy and then applies the copy with
 * cap_set_proc. A failure comes back as the failing call's name and errno's message.
 */
#include <sys/capability.h>

#include <cerrno>
#include <cstring>

#include "run/raw_socket_privilege.h"

namespace orvelta {
namespace {

// The process's capability state, freed on every path.
class ProcessCapabilities {
 public:
  ProcessCapabilities() : state_(cap_get_proc()) {}
  ~ProcessCapabilities() {
    if (state_ != nullptr) cap_free(state_);
  }
  ProcessCapabilities(const ProcessCapabilities&) = delete;
  ProcessCapabilities& operator=(const ProcessCapabilities&) = delete;
  cap_t get() const { return state_; }

 private:
  cap_t state_;
};

bool Has(cap_t state, cap_flag_t set) {
  cap_flag_value_t value = CAP_CLEAR;
  // A failed cap_get_flag counts as not held, the same as a clear flag.
  return cap_get_flag(state, CAP_NET_RAW, set, &value) == 0 && value == CAP_SET;
}

}  // namespace

bool HoldsRawSocketPrivilege() {
  const ProcessCapabilities capabilities;
  if (capabilities.get() == nullptr) return false;
  return Has(capabilities.get(), CAP_EFFECTIVE) || Has(capabilities.get(), CAP_PERMITTED);
}

std::string DropRawSocketPrivilege() {
  const ProcessCapabilities capabilities;
  if (capabilities.get() == nullptr) return std::string("cap_get_proc: ") + std::strerror(errno);
  // Clear in all three sets already: the function returns empty without calling cap_set_proc.
  if (!Has(capabilities.get(), CAP_EFFECTIVE) && !Has(capabilities.get(), CAP_PERMITTED) &&
      !Has(capabilities.get(), CAP_INHERITABLE))
    return {};
  const cap_value_t raw[] = {CAP_NET_RAW};
  for (const cap_flag_t set : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE}) {
    // Only the copy changes here; the process is untouched until cap_set_proc.
    if (cap_set_flag(capabilities.get(), set, 1, raw, CAP_CLEAR) != 0)
      return std::string("cap_set_flag: ") + std::strerror(errno);
  }
  if (cap_set_proc(capabilities.get()) != 0)
    return std::string("cap_set_proc: ") + std::strerror(errno);
  return {};
}

}  // namespace orvelta
